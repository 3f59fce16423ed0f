// The ECharts page kit: script-safe literals, Python-style lists, assets and
// atomic page writes.
#include "host/echarts_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace bx::echarts {
namespace {

namespace fs = std::filesystem;

// Each call removes any leftover folder of the same name first, so a file count sees only what
// that test wrote; the process id keeps concurrent runs apart.
fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("bx_page_kit_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Invalid bytes \xff and \xfe each become U+FFFD, written in UTF-8 as EF BF BD; NaN becomes null
// and 10.0 keeps its decimal point.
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

TEST(ToJs, CodeValuesAreWrittenAsCode) {
  // The formatter's <, > and && stay as written because code is copied raw, while the text <b> is
  // escaped.
  Json o = {{"formatter", js_code("function (p) { return p.value < 1 && p.value > 0; }")}, {"text", "<b>"}};
  EXPECT_EQ(to_js(o), R"({"formatter":function (p) { return p.value < 1 && p.value > 0; },"text":"\u003cb\u003e"})");
  EXPECT_TRUE(is_js_code(o["formatter"]));
  EXPECT_FALSE(is_js_code(o["text"]));
}

TEST(CellJson, Kinds) {
  EXPECT_EQ(cell_json(Value()), Json(nullptr));
  EXPECT_EQ(cell_json(Value(2.5)), Json(2.5));
  EXPECT_EQ(cell_json(Value("x")), Json("x"));
  EXPECT_EQ(cell_json(Value::date(45292)), Json("2024-01-01"));
  EXPECT_EQ(cell_json(Value::date(45292.5)), Json("2024-01-01 12:00:00"));
  EXPECT_EQ(cell_json(Value::error(ErrorCode::kNA)), Json(nullptr));
}

// A fake node_modules holding only the core library and one GeoJSON map, each containing a literal
// "</script>" that must not end up closing an element.
struct Assets {
  fs::path npm;
  Assets() : npm(fresh_dir("npm")) {
    fs::create_directories(npm / "echarts/dist");
    fs::create_directories(npm / "echarts4/map/json");
    std::ofstream(npm / "echarts/dist/echarts.min.js") << "var echarts = {s: '</script>'};";
    std::ofstream(npm / "echarts4/map/json/m.json") << R"({"type": "FeatureCollection", "x": "</script>"})";
  }
};

TEST(RenderHtml, InlinesLibrariesAndMapsSafely) {
  Assets a;
  Page page;
  page.charts.push_back({"main_chart", "100%", "100vh", "#FFFFFF", "canvas", {{"title", {{"text", "</script>"}}}}});
  page.maps.push_back({"my</script>map", "maps/json/m.json"});
  page.pre_scripts.push_back("var barData = [];");
  auto html = render_html(page, {a.npm, AssetMode::kInline});
  ASSERT_TRUE(html.ok()) << html.status().message();
  const std::string& h = html.value();
  // The only closing script tags are the page's own.
  std::size_t tags = 0;
  for (std::size_t i = 0; (i = h.find("</script>", i)) != std::string::npos; ++i) ++tags;
  std::size_t opens = 0;
  for (std::size_t i = 0; (i = h.find("<script", i)) != std::string::npos; ++i) ++opens;
  EXPECT_EQ(tags, opens);
  EXPECT_NE(h.find("echarts.registerMap(\"my\\u003c/script\\u003emap\""), std::string::npos);
  EXPECT_NE(h.find("id=\"main_chart\""), std::string::npos);
  // The chart's default #FFFFFF background was added to an option that had none.
  EXPECT_NE(h.find("\"backgroundColor\":\"#FFFFFF\""), std::string::npos);
  EXPECT_LT(h.find("var barData"), h.find("echarts.init"));
}

TEST(RenderHtml, MissingAssetFailsAndLinkModeReferencesFiles) {
  Assets a;
  Page page;
  page.gl = true;  // echarts-gl is not in the fake folder
  auto html = render_html(page, {a.npm, AssetMode::kInline});
  ASSERT_FALSE(html.ok());
  EXPECT_NE(html.status().message().find("echarts-gl.min.js"), std::string::npos);
  auto linked = render_html(page, {a.npm, AssetMode::kLink});
  ASSERT_TRUE(linked.ok());
  EXPECT_NE(linked.value().find("<script src=\"file://"), std::string::npos);
  EXPECT_EQ(linked.value().find("var echarts = {"), std::string::npos);
}

TEST(WritePageAtomic, ReplacesWholeFilesAndKeepsTheOldOneOnFailure) {
  const fs::path dir = fresh_dir("write");
  const fs::path page = dir / "chart.html";
  ASSERT_TRUE(write_page_atomic(page, "first").ok());
  ASSERT_TRUE(write_page_atomic(page, "second").ok());
  EXPECT_EQ(slurp(page), "second");
  if (::geteuid() != 0) {  // root ignores folder permissions
    ::chmod(dir.c_str(), 0555);
    // With the folder read-only the temporary file cannot be created, so the write fails and the
    // earlier page stays.
    Status st = write_page_atomic(page, "third");
    ::chmod(dir.c_str(), 0755);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(slurp(page), "second");
  }
  // A target folder that does not exist must fail too, creating nothing.
  Status missing = write_page_atomic(dir / "no/such/folder/x.html", "x");
  EXPECT_FALSE(missing.ok());
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

}  // namespace
}  // namespace bx::echarts
