// The page kit: script-safe literals, Python-style lists, assets by library
// name and atomic page writes.
#include "host/page/page_kit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "core/value.h"
#include "host/testing/files.h"

namespace bx::page {
namespace {

namespace fs = std::filesystem;

using bx::testing::read_file;
using bx::testing::TempDir;

TEST(ToJs, TextsCannotEndTheScriptOrTheString) {
  struct {
    Json in;
    std::string out;
  } cases[] = {
      {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"a&b \"q\" \\", R"("a\u0026b \"q\" \\")"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
      {"tab\tnl\n\x01", R"("tab\tnl\n\u0001")"},
      {"广州", "\"广州\""},
      {std::string("bad\xff\xfe"), "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {Json::array({1, 2.5, nullptr, true}), "[1,2.5,null,true]"},
      {Json(std::nan("")), "null"},
      {Json(10.0), "10.0"},
      {Json({{"<k>", 1}}), R"({"\u003ck\u003e":1})"},
  };
  for (const auto& c : cases) {
    // The trace names the expected text, since the input may be a whole tree.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(to_js(c.in), c.out);
  }
}

TEST(ToJs, PythonStyleMatchesJsonDumpsWithScriptEscapes) {
  struct {
    Json in;
    std::string out;
  } cases[] = {
      {Json::array({{{"name", "广州"}, {"value", 1.0}}}), R"([{"name": "\u5e7f\u5dde", "value": 1.0}])"},
      {Json::array({std::nan(""), 1e16, 0.0001, -0.0}), "[NaN, 1e+16, 0.0001, -0.0]"},
      {"😀", R"("\ud83d\ude00")"},
      {"a<b", R"("a\u003cb")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(to_js(c.in, {.python = true}), c.out);
  }
}

// Every number must read exactly as py_float_repr gives it. The fixed values cover edge cases: the
// smallest subnormal 5e-324, the largest double, both zeros and the 1e15/1e16 switch to exponent
// form. Each of 2000 rounds then adds random values.
TEST(ToJs, NumbersAreWrittenAsPythonReprsThem) {
  std::vector<double> values = {1.0, -2.5, 0.1, 1e16, 1e15, 123456789012345678.0, 1e-5, 0.0001, 5e-324,
                                1.7976931348623157e308, -0.0, 0.0, 100.0, 1234.5678, 2.0 / 3, -1e-7};
  // The fixed seed 7 gives the same values on every run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    double d;
    // A random 64-bit pattern copied into a double reaches every exponent; NaN and infinities are
    // skipped, as only finite values are compared here.
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    // A second value per round is an integer below 100000 scaled by 2^-40 up to 2^39 (rng() % 80 -
    // 40 ranges over -40..39).
    values.push_back(std::ldexp(static_cast<double>(rng() % 100000), static_cast<int>(rng() % 80) - 40));
  }
  for (double d : values) {
    SCOPED_TRACE(d);
    EXPECT_EQ(to_js(Json(d)), py_float_repr(d));
  }
}

// There are 300 records, each with a CJK name holding "</script>" and a js_code value holding one.
// They go through a 64-byte buffer, so spills fall inside strings, escapes and code.
TEST(PageWriter, StreamsTheSameTextThroughASmallBuffer) {
  Json tree = Json::array();
  for (int i = 0; i < 300; ++i)
    tree.push_back({{"name", "节点" + std::to_string(i) + "</script>"}, {"value", i * 0.5}, {"f", js_code("x</script>")}});
  std::string whole, pieces;
  std::size_t calls = 0;
  PageWriter w(
      [&](std::string_view s) {
        pieces += s;
        ++calls;
        return Status::Ok();
      },
      64);
  w << "var o = ";
  w.write_js(tree);
  w << ";";
  ASSERT_TRUE(w.finish().ok());
  // The joined pieces must equal the whole literal made script-safe, so spilling in the middle of
  // a token changes no byte.
  EXPECT_GT(calls, 100u);  // written as it goes, not held whole
  whole = "var o = " + script_safe(to_js(tree)) + ";";
  EXPECT_EQ(pieces, whole);

  // The first failing write ends the page; finish() reports it.
  std::size_t accepted = 0;
  // The sink accepts two spills and fails on the third. Because accepted ends at 3, the writer
  // never called the sink again after the failure, and finish() returns that first message.
  PageWriter failing(
      [&](std::string_view) {
        return ++accepted < 3 ? Status::Ok() : Status::IOError("disk full");
      },
      64);
  failing.write_js(tree);
  Status st = failing.finish();
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "disk full");
  EXPECT_EQ(accepted, 3u);
}

TEST(PageWriter, TokensAndPartsWriteWhatTheTreeWouldWrite) {
  // The same records as a tree and as tokens written by a part, in both
  // styles, through a small buffer: the bytes must not differ.
  const std::vector<std::string> texts = {"节点</script>", "a&b \"q\"", "line\u2028", std::string("bad\xff"), "😀", "", "x>y", "广州"};
  const std::vector<double> numbers = {1.0, -2.5, 1e16, 5e-324, std::nan(""), -INFINITY, 0.8, -0.0};
  for (const bool python : {false, true}) {
    SCOPED_TRACE(python);
    const JsonStyle style{.python = python};
    Json records = Json::array();
    for (std::size_t i = 0; i < texts.size(); ++i)
      records.push_back({{"name", texts[i]}, {"value", numbers[i]}, {"n", -static_cast<std::int64_t>(i) * 1000000007}, {"b", i % 2 == 0}});
    const Json tree = {{"title", "t"}, {"data", records}, {"more", Json::array({1, 2})}};
    // Part 1 sits at "data" and part 0 at "more": parts are found by their index, not by their
    // order in the tree.
    const Json with_part = {{"title", "t"}, {"data", json_part(1)}, {"more", json_part(0)}};
    // A part marker must not be taken for raw code, or it would be written as code text instead of
    // being replaced.
    EXPECT_FALSE(is_js_code(with_part["data"]));
    EXPECT_TRUE(is_json_part(with_part["data"]));
    // Part 0 writes the small array by hand and part 1 writes the records token by token, with the
    // separators of the chosen style. Together they must give the bytes that to_js gives for the
    // plain tree.
    const std::vector<JsonPart> parts = {
        [&](PageWriter& w) { w << (python ? "[1, 2]" : "[1,2]"); },
        [&](PageWriter& w) {
          const std::string sep = python ? ", " : ",", colon = python ? ": " : ":";
          w << "[";
          for (std::size_t i = 0; i < texts.size(); ++i) {
            w << (i ? sep : "") << "{\"name\"" << colon;
            w.write_string(texts[i], style);
            w << sep << "\"value\"" << colon;
            w.write_number(numbers[i], style);
            w << sep << "\"n\"" << colon;
            w.write_integer(-static_cast<std::int64_t>(i) * 1000000007);
            w << sep << "\"b\"" << colon;
            w.write_bool(i % 2 == 0);
            w << "}";
          }
          w << "]";
        }};
    std::string pieces;
    // A 16-byte buffer makes nearly every token cross a spill.
    PageWriter w([&](std::string_view s) { pieces += s; return Status::Ok(); }, 16);
    w.write_js(with_part, style, parts);
    ASSERT_TRUE(w.finish().ok());
    const std::string expected = to_js(tree, style);
    EXPECT_EQ(pieces, expected);
    // This check runs only in the compact style, because the Python style writes NaN and
    // -Infinity, which Json::parse rejects.
    if (!python) {
      EXPECT_EQ(with_parts(with_part, parts), Json::parse(expected));
    }
    // A part that is not there is written as null, also outside a writer.
    EXPECT_EQ(to_js(with_part, style), python ? R"({"title": "t", "data": null, "more": null})"
                                              : R"({"title":"t","data":null,"more":null})");
  }
}

TEST(ToJs, CodeValuesAreWrittenAsCode) {
  Json o = {{"formatter", js_code("function (p) { return p.value < 1 && p.value > 0; }")}, {"text", "<b>"}};
  EXPECT_EQ(to_js(o), R"({"formatter":function (p) { return p.value < 1 && p.value > 0; },"text":"\u003cb\u003e"})");
  EXPECT_TRUE(is_js_code(o["formatter"]));
  EXPECT_FALSE(is_js_code(o["text"]));
}

// "-", "_", ".", "~" and "/" stay as they are. A space, "#", "?", "%" and each UTF-8 byte of a
// non-ASCII character become %XX. A relative path is made absolute against the current folder.
TEST(FileUrl, AbsoluteAndPercentEncodedButForSlashes) {
  struct {
    std::string path;
    std::string url;
  } cases[] = {
      {"/tmp/a-b_c.d~e/page.html", "file:///tmp/a-b_c.d~e/page.html"},
      {"/tmp/two words/#1?.html", "file:///tmp/two%20words/%231%3F.html"},
      {"/tmp/图表.html", "file:///tmp/%E5%9B%BE%E8%A1%A8.html"},
      {"/tmp/100%.html", "file:///tmp/100%25.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
  EXPECT_EQ(file_url("page.html"), file_url(fs::current_path() / "page.html"));
}

// The fake plotly file holds an upper-case "</SCRIPT>", so the slash must be escaped whatever the
// case. Link mode reads no file, so the nonexistent "a b" folder still gives a URL, with the space
// as %20.
TEST(Assets, LibrariesByNameInlinedSafelyOrLinked) {
  const TempDir tmp("page_kit_npm");
  const fs::path npm = tmp.path();
  fs::create_directories(npm / "plotly.js-dist-min");
  std::ofstream(npm / "plotly.js-dist-min/plotly.min.js") << "var Plotly = {s: '</SCRIPT>'};";
  auto inlined = library_script("plotly", {npm, AssetMode::kInline});
  ASSERT_TRUE(inlined.ok()) << inlined.status().message();
  EXPECT_EQ(inlined.value(), "<script>\nvar Plotly = {s: '<\\/SCRIPT>'};\n</script>\n");
  auto linked = library_script("plotly", {npm / "a b", AssetMode::kLink});
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked.value().rfind("<script src=\"file://", 0), 0u);
  EXPECT_NE(linked.value().find("/a%20b/plotly.js-dist-min/plotly.min.js"), std::string::npos);
  // No echarts file was created, so inlining fails with a message naming the file it looked for.
  auto missing = library_script("echarts", {npm, AssetMode::kInline});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("echarts.min.js"), std::string::npos);
  EXPECT_EQ(asset_path(npm, "maps/js/china.js"), npm / "echarts4/map/js/china.js");
}

// Every library name that asset_path maps specially must have its file in the bundled
// node_modules.
TEST(Assets, ShippedLibrariesArePresent) {
  const fs::path npm = BRIVEX_SOURCE_DIR "/deps/npm/node_modules";
  for (const char* name : {"echarts", "echarts-gl", "echarts-wordcloud", "plotly"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(asset_path(npm, name)));
  }
}

// The title goes through HTML escaping ("<t>" becomes &lt;t&gt;), and the full-window style is
// present. Head HTML lands before </head> and body HTML after <body>. No libraries are listed, so
// no asset is read.
TEST(RenderDocument, SkeletonFillsTheWindow) {
  Document doc;
  doc.title = "<t>";
  doc.head = "<meta name=\"x\">\n";
  doc.body = "<div id=\"plot\"></div>\n";
  auto html = render_document(doc, {});
  ASSERT_TRUE(html.ok());
  const std::string& h = html.value();
  EXPECT_NE(h.find("<title>&lt;t&gt;</title>"), std::string::npos);
  EXPECT_NE(h.find(kFullWindowStyle), std::string::npos);
  EXPECT_LT(h.find("<meta name=\"x\">"), h.find("</head>"));
  EXPECT_GT(h.find("<div id=\"plot\">"), h.find("<body>"));
}

// Each successful publish replaces the page and hands the bare file name to the launcher. Every
// failure throws CallError, keeps "second" and opens nothing.
TEST(Publish, ReplacesWholeFilesAndKeepsTheOldOneOnFailure) {
  const TempDir tmp("page_kit_write");
  const fs::path dir = tmp.path();
  PageTarget t;
  t.dir = dir;
  std::vector<std::string> opened;
  t.open = [&](const std::string& f) { opened.push_back(f); };
  // text(s) makes a render function that returns the fixed page s.
  auto text = [](std::string s) { return [s] { return Result<std::string>(s); }; };
  publish(t, "chart.html", {}, text("first"));
  publish(t, "chart.html", {}, text("second"));
  EXPECT_EQ(read_file(dir / "chart.html"), "second");
  EXPECT_EQ(opened, (std::vector<std::string>{"chart.html", "chart.html"}));
  EXPECT_THROW(publish(t, "chart.html", {}, [] { return Result<std::string>(Status::IOError("no asset")); }),
               CallError);
  // Mode 0555 makes writing into the folder fail after rendering succeeded; the mode is put back
  // right after the check.
  if (::geteuid() != 0) {  // root ignores folder permissions
    ::chmod(dir.c_str(), 0555);
    EXPECT_THROW(publish(t, "chart.html", {}, text("third")), CallError);
    ::chmod(dir.c_str(), 0755);
  }
  EXPECT_EQ(read_file(dir / "chart.html"), "second");
  t.dir = dir / "no/such/folder";
  EXPECT_THROW(publish(t, "x.html", {}, text("x")), CallError);
  // Only the two successful publishes opened a page.
  EXPECT_EQ(opened.size(), 2u);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

// 3 << 20 is 3 MiB, larger than PageWriter's default 1 MiB buffer, so with that buffer part of it
// is written out before the failure is returned. The old page must still stand, nothing is opened
// and no temporary file remains.
TEST(Publish, StreamedPagesAreWholeOrNotAtAll) {
  const TempDir tmp("page_kit_stream");
  PageTarget t;
  t.dir = tmp.path();
  std::vector<std::string> opened;
  t.open = [&](const std::string& f) { opened.push_back(f); };
  publish_stream(t, "chart.html", {}, [](PageWriter& w) {
    w << "first";
    return Status::Ok();
  });
  // A failure half-way leaves the old page and no temporary file.
  EXPECT_THROW(publish_stream(t, "chart.html", {},
                              [](PageWriter& w) {
                                w << std::string(3 << 20, 'x');
                                return Status::IOError("cannot read chart asset x.js");
                              }),
               CallError);
  EXPECT_EQ(read_file(t.dir / "chart.html"), "first");
  EXPECT_EQ(opened, std::vector<std::string>{"chart.html"});
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(t.dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace bx::page
