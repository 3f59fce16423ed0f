// The figure builder against reference figures made by python3-plotly's
// express builders (testdata/plotly/figures.json, made by make_fixtures.py):
// every trace and layout key that affects the drawing, numbers within 1e-12.
// Then what the fixtures cannot show: the tile-map kinds, option errors, the
// trail animation, the income Sankey figure and show_or_save.
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "charts/plotly_figure.h"
#include "charts/plotly_pages.h"
#include "charts/test_support.h"
#include "host/calc/context.h"
#include "host/testing/files.h"

namespace bx::charts {
namespace {

using plotly::Json;
using testing::table;

// Turns a fixture's rows (JSON arrays of cells) into cell rows in the same order and hands them to
// table, as the literal tables below are built.
DataTable table_of(const Json& rows) {
  std::vector<std::vector<Value>> out;
  for (const auto& r : rows) {
    std::vector<Value> row;
    for (const auto& c : r) {
      // Texts stay texts, and any JSON number, integers included, becomes a double (2021 ->
      // 2021.0). Booleans stay booleans. Null and anything else (an object or array cell) becomes
      // an empty Value.
      if (c.is_string())
        row.emplace_back(c.get<std::string>());
      else if (c.is_number())
        row.emplace_back(c.get<double>());  // sheet numbers are doubles
      else if (c.is_boolean())
        row.emplace_back(c.get<bool>());
      else
        row.emplace_back();
    }
    // A row is kept even when it has no cells, so row positions match the fixture.
    out.push_back(row);
  }
  return table(out);
}

// Differences between two JSON trees, as "path: ours vs theirs" lines.
void diff(const Json& a, const Json& b, const std::string& path, std::vector<std::string>& out) {
  // Numbers are compared with a tolerance of 1e-12 times the larger of 1 and the reference's
  // magnitude. For theirs = 1e6 a gap up to 1e-6 passes. For theirs = 0.3 the limit stays at the
  // absolute 1e-12.
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    if (std::fabs(x - y) > 1e-12 * std::max(1.0, std::fabs(y))) out.push_back(path + ": " + a.dump() + " vs " + b.dump());
    return;
  }
  // Object key order does not matter. Keys of theirs that ours lacks are reported first, in
  // theirs' order, and shared keys are descended into. Keys only ours has come after. Value
  // previews are cut to 80 characters.
  if (a.is_object() && b.is_object()) {
    for (const auto& [k, v] : b.items())
      if (!a.contains(k)) out.push_back(path + "/" + k + ": missing (theirs " + v.dump().substr(0, 80) + ")");
      else diff(a[k], v, path + "/" + k, out);
    for (const auto& [k, v] : a.items())
      if (!b.contains(k)) out.push_back(path + "/" + k + ": extra " + v.dump().substr(0, 80));
    return;
  }
  if (a.is_array() && b.is_array()) {
    // Arrays of unequal length give one line with both previews cut to 120 characters and are not
    // descended into, so a single shifted element does not produce a line per index.
    if (a.size() != b.size()) {
      out.push_back(path + ": size " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " " +
                    a.dump().substr(0, 120) + " vs " + b.dump().substr(0, 120));
      return;
    }
    // Element paths carry the index, e.g. "/data/0/x/3", which is what the known-difference
    // prefixes match against.
    for (std::size_t i = 0; i < a.size(); ++i) diff(a[i], b[i], path + "/" + std::to_string(i), out);
    return;
  }
  // Whatever remains (strings, booleans, nulls, or two values of different JSON types such as a
  // number against a text) must be exactly equal.
  if (a != b) out.push_back(path + ": " + a.dump() + " vs " + b.dump());
}

// Hierarchy traces from path columns: nodes are matched by id (the
// reference orders them by its colour column's rows, which draws the same),
// and discrete node colours are compared by which nodes share a colour.
void align_hierarchy(Json& ours, Json& theirs) {
  // Traces are paired by position, up to the shorter of the two data lists.
  if (!ours.contains("data") || !theirs.contains("data")) return;
  for (std::size_t i = 0; i < ours["data"].size() && i < theirs["data"].size(); ++i) {
    Json& a = ours["data"][i];
    Json& b = theirs["data"][i];
    // A pair where either side lacks ids, or the id counts differ, is left untouched so that diff
    // reports it as is.
    if (!a.contains("ids") || !b.contains("ids") || a["ids"].size() != b["ids"].size()) continue;
    std::map<std::string, std::size_t> at;
    // The map from each reference id (its JSON dump, so a text id and a numeric id stay distinct)
    // to its position is built once, before any array is moved. If an id repeats, its last
    // position wins.
    for (std::size_t n = 0; n < b["ids"].size(); ++n) at[b["ids"][n].dump()] = n;
    // Rewrites one reference array into ours' id order. It gives up and leaves the array as it was
    // when the length differs from ours' ids or any of ours' ids is absent from theirs. diff then
    // shows the mismatch.
    auto reorder = [&](Json& arr) {
      if (!arr.is_array() || arr.size() != a["ids"].size()) return;
      Json out = Json::array();
      for (const auto& id : a["ids"]) {
        auto it = at.find(id.dump());
        if (it == at.end()) return;
        out.push_back(arr[it->second]);
      }
      arr = out;
    };
    // Every per-node array, and ids itself, is permuted through the same precomputed map, so their
    // order among these calls does not matter.
    for (const char* k : {"labels", "parents", "values", "customdata", "hovertext"})
      if (b.contains(k)) reorder(b[k]);
    if (b.contains("marker") && b["marker"].contains("colors")) reorder(b["marker"]["colors"]);
    reorder(b["ids"]);
    // On both sides, text colours are renamed "colour 0", "colour 1", … in order of first
    // appearance. ["red","blue","red"] and ["#aaa","#bbb","#aaa"] both become colour 0, colour 1,
    // colour 0. Only the grouping is compared, not the palette. Numeric colour arrays (shading)
    // are skipped and compared as numbers.
    for (Json* t : {&a, &b}) {
      if (!t->contains("marker") || !(*t)["marker"].contains("colors")) continue;
      Json& colors = (*t)["marker"]["colors"];
      if (colors.empty() || !colors[0].is_string()) continue;
      std::map<std::string, std::string> names;
      for (auto& c : colors) {
        const std::string key = c.get<std::string>();
        if (!names.count(key)) names[key] = "colour " + std::to_string(names.size());
        c = names[key];
      }
    }
  }
}

// Where we knowingly differ from the reference, and why.
struct KnownDifference {
  // The fixture case's "name" the entry applies to.
  std::string case_name;
  std::string path;  // a diff line starting with this path is expected
};
// A diff line is dropped only when both the case name matches and the line starts with the path
// followed directly by ':'. So an entry matches exactly that key, not keys nested below it.
const std::vector<KnownDifference> kKnownDifferences = {
    // A histogram summing without a column to sum: the reference titles the
    // axis "sum of None"; the bars count rows, so ours says "count".
    {"histogram_sum_only_x", "/data/0/hovertemplate"},
    {"histogram_sum_only_x", "/layout/yaxis/title/text"},
};

// BRIVEX_SOURCE_DIR is a compile-time string literal joined to the relative path. A missing or
// malformed file leaves the stream empty or bad, and Json::parse throws, failing the test that
// loads it.
Json load_fixtures() {
  std::ifstream in(BRIVEX_SOURCE_DIR "/charts/testdata/plotly/figures.json");
  return Json::parse(in);
}

// Each fixture case is built from its kind, table and options and compared key by key with the
// reference figure. SCOPED_TRACE tags every failure with the case name.
TEST(FigureBuilder, MatchesReferenceFigures) {
  const Json all = load_fixtures();
  // A floor of 100 cases catches a truncated or emptied fixture file, which would otherwise pass
  // with nothing compared.
  ASSERT_GE(all["cases"].size(), 100u);
  std::set<std::string> kinds_seen;
  for (const auto& c : all["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    kinds_seen.insert(c["kind"].get<std::string>());
    Json ours;
    // A build that throws is recorded as a failure, and the loop moves on so the remaining cases
    // are still checked.
    try {
      ours = plotly::build_figure(c["kind"], table_of(c["table"]), c["options"]);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    Json theirs = c["figure"];
    // Only path-built hierarchies are realigned. With names/parents, nodes come one per row, so
    // both sides keep row order.
    if (c["options"].contains("path")) align_hierarchy(ours, theirs);
    std::vector<std::string> d;
    diff(ours, theirs, "", d);
    // Known differences are removed before the verdict, so only unexpected lines fail the case.
    std::erase_if(d, [&](const std::string& line) {
      for (const auto& k : kKnownDifferences)
        if (k.case_name == c["name"] && line.rfind(k.path + ":", 0) == 0) return true;
      return false;
    });
    std::string text;
    for (const auto& line : d) text += line + "\n";
    // All remaining lines go into one failure message, one per line, so a case shows every
    // difference at once.
    EXPECT_TRUE(d.empty()) << text;
  }
  // Every kind but the two tile-map ones has reference figures.
  for (const auto& k : plotly::kinds())
    if (k != "scatter_map" && k != "line_map") EXPECT_TRUE(kinds_seen.count(k)) << k;
}

// Colour groups follow first appearance (A's rows, then B's), giving two traces. The hover
// template leads with the hover_name column in bold, then the colour column, then lat and lon. The
// centre latitude is the plain mean of all four points.
TEST(FigureBuilder, TileMapKinds) {
  auto df = table({{"城市", "纬度", "经度", "线路"}, {"北京", 39.9, 116.4, "A"}, {"天津", 39.1, 117.2, "A"},
                   {"上海", 31.2, 121.5, "B"}, {"杭州", 30.3, 120.2, "B"}});
  const Json s = plotly::build_figure("scatter_map", df, {{"lat", "纬度"}, {"lon", "经度"}, {"hover_name", "城市"},
                                                          {"color", "线路"}, {"map_style", "white-bg"}});
  ASSERT_EQ(s["data"].size(), 2u);
  EXPECT_EQ(s["data"][0]["type"], "scattermapbox");
  EXPECT_EQ(s["data"][0]["lat"], Json({39.9, 39.1}));
  EXPECT_EQ(s["data"][1]["lon"], Json({121.5, 120.2}));
  EXPECT_EQ(s["data"][1]["name"], "B");
  EXPECT_EQ(s["data"][0]["hovertemplate"], "<b>%{hovertext}</b><br><br>线路=A<br>纬度=%{lat}<br>经度=%{lon}<extra></extra>");
  EXPECT_NEAR(s["layout"]["mapbox"]["center"]["lat"].get<double>(), (39.9 + 39.1 + 31.2 + 30.3) / 4, 1e-12);
  EXPECT_EQ(s["layout"]["mapbox"]["style"], "white-bg");
  EXPECT_EQ(s["layout"]["legend"]["title"]["text"], "线路");

  // With only line_group, the two lines have no legend entries, and the map style falls back to
  // its default.
  const Json l = plotly::build_figure("line_map", df, {{"lat", "纬度"}, {"lon", "经度"}, {"line_group", "线路"}});
  ASSERT_EQ(l["data"].size(), 2u);
  EXPECT_EQ(l["data"][0]["mode"], "lines");
  EXPECT_EQ(l["data"][0]["showlegend"], false);
  EXPECT_EQ(l["layout"]["mapbox"]["style"], "open-street-map");
  // Zoomed to show every point (9.6 degrees of latitude: zoom 4).
  EXPECT_EQ(l["layout"]["mapbox"]["zoom"], 4.0);
}

// Each case must throw CallError whose message contains the expected text. Matching is by
// substring, so the missing-column case only checks that the column's name appears. The last case
// passes an array where a mapping of options is required.
TEST(FigureBuilder, RefusesWhatItDoesNotTake) {
  auto df = table({{"a", "b"}, {1.0, 2.0}});
  struct Case {
    std::string kind;
    Json options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"scatter", {{"x", "a"}, {"y", "b"}, {"colour", "a"}}, "scatter() got an unexpected keyword argument 'colour'"},
      {"pie", {{"names", "a"}, {"x", "a"}}, "pie() got an unexpected keyword argument 'x'"},
      {"treemap", {{"path", {"a"}}, {"size", "b"}}, "treemap() got an unexpected keyword argument 'size'"},
      {"bar", {{"x", "a"}, {"y", "无此列"}}, "无此列"},
      {"line", {{"title", "t"}}, "line() needs the option 'x' or 'y'"},
      {"box", Json::object(), "box() needs the option 'x' or 'y'"},
      {"bar", {{"x", "a"}, {"orientation", "left"}}, "orientation must be 'v' or 'h'"},
      {"histogram", {{"y", "a"}, {"orientation", "v"}}, "histogram() drawn with orientation 'v' needs the option 'x'"},
      {"ecdf", {{"x", "a"}, {"y", "b"}}, "ecdf() takes 'x' or 'y', not both"},
      {"scatter_3d", {{"x", "a"}, {"y", "b"}}, "scatter_3d() needs the option 'z'"},
      {"sunburst", {{"values", "b"}}, "sunburst() needs the option 'path' or 'names'"},
      {"treemap", {{"path", {"a"}}, {"names", "a"}, {"parents", "b"}}, "either 'path' or 'names' and 'parents'"},
      {"scatter", Json::array(), "scatter() options must be a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.options.dump());
    try {
      plotly::build_figure(c.kind, df, c.options);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Path a then b, values from v. The first two cases must raise with the given text. The last two
// must draw. In the messages the header counts as row 1, so "row 3" is the second data row.
TEST(FigureBuilder, HierarchyTakesRaggedBranchesButNoHoles) {
  struct Case {
    std::string what;
    DataTable df;
    std::string error;  // empty: drawn
  };
  const std::vector<Case> cases = {
      {"an empty cell beside filled siblings", table({{"a", "b", "v"}, {"x", "p", 1.0}, {"x", Value(), 2.0}}),
       "row 3 ends at 'x' while other rows go on below it"},
      {"an empty cell above a filled one", table({{"a", "b", "v"}, {"x", "p", 1.0}, {Value(), "q", 2.0}}),
       "path column 'a' is empty in row 3 above a filled 'b'"},
      {"a branch without its lower level", table({{"a", "b", "v"}, {"x", "p", 1.0}, {"y", Value(), 2.0}}), ""},
      {"a whole row empty", table({{"a", "b", "v"}, {"x", "p", 1.0}, {Value(), Value(), Value()}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // When no error is expected, reaching the next line means success. When one is expected, the
      // catch below checks its text, and a missing throw fails through c.error not being empty.
      const Json fig = plotly::build_figure("treemap", c.df, {{"path", {"a", "b"}}, {"values", "v"}});
      EXPECT_TRUE(c.error.empty()) << "no error";
      if (c.what == "a branch without its lower level") {
        // Leaves come before their parents: "x/p", then "x", then "y". "x" sums its single leaf
        // (1), and "y", a branch ending at level a, is its own leaf with 2.
        EXPECT_EQ(fig["data"][0]["ids"], Json({"x/p", "x", "y"}));
        EXPECT_EQ(fig["data"][0]["values"], Json({1.0, 1.0, 2.0}));
      }
    } catch (const CallError& e) {
      EXPECT_FALSE(c.error.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// ---- Trails -----------------------------------------------------------------------

DataTable trail_table() {
  // No row for B in 2002; frame values as numbers.
  return table({{"年", "国家", "x", "y"},
                {2001.0, "A", 10.0, 0.0},
                {2001.0, "B", 12.0, 40.0},
                {2002.0, "A", 20.0, 50.0},
                {2003.0, "A", 30.0, 100.0},
                {2003.0, "B", 25.0, 60.0}});
}

// Frames follow the 年 values, named as the sheet shows them ("2001" to "2003"). In each frame,
// every 国家 group draws its points up to that frame. The first label carries the group and year
// ("A,2001"), later ones only the frame. B has no 2002 row, so its y holds null there and the line
// breaks at the gap.
TEST(LineTrails, EveryGroupDrawsItsPathUpToTheFrame) {
  const Json opts = {{"x", "x"}, {"y", "y"}, {"color", "国家"}, {"animation_frame", "年"}, {"animation_group", "国家"},
                     {"trial", true}};
  const Json fig = line_trails(trail_table(), opts);
  const Json& frames = fig["frames"];
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["name"], "2001");
  EXPECT_EQ(frames[2]["name"], "2003");
  const Json& last = frames[2]["data"];
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0]["name"], "A");
  EXPECT_EQ(last[0]["text"], Json({"A,2001", "2002", "2003"}));
  EXPECT_EQ(last[0]["x"], Json({10.0, 20.0, 30.0}));
  EXPECT_EQ(last[1]["text"], Json({"B,2001", "2002", "2003"}));
  EXPECT_EQ(last[1]["y"], Json({40.0, nullptr, 60.0}));  // the gap of 2002
  EXPECT_EQ(last[1]["type"], "scatter");
  EXPECT_EQ(frames[1]["data"][0]["x"], Json({10.0, 20.0}));
  // "traces" ties the frame's two lines to figure traces 0 and 1 in order.
  EXPECT_EQ(frames[2]["traces"], Json({0, 1}));
  // x 10..30 -> (9, 31); y 0..100 -> (-5, 105).
  EXPECT_EQ(fig["layout"]["xaxis"]["range"], Json({9.0, 31.0}));
  EXPECT_EQ(fig["layout"]["yaxis"]["range"], Json({-5.0, 105.0}));
  EXPECT_EQ(fig["layout"]["sliders"][0]["steps"].size(), 3u);
}

// One line per animation_group value whether colour is absent or comes from 洲. Here 洲 is the same
// for both countries, yet A and B still get separate lines.
TEST(LineTrails, FollowTheGroupsWithoutAColourOrWithAnother) {
  struct Case {
    std::string what;
    Json extra;
    std::size_t lines;  // per frame
  };
  const std::vector<Case> cases = {
      {"no colour", Json::object(), 2},
      {"colour by another column", {{"color", "洲"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto df = table({{"年", "国家", "洲", "x", "y"},
                     {2001.0, "A", "亚", 10.0, 0.0},
                     {2001.0, "B", "亚", 12.0, 40.0},
                     {2002.0, "A", "亚", 20.0, 50.0},
                     {2002.0, "B", "亚", 22.0, 45.0}});
    Json opts = {{"x", "x"}, {"y", "y"}, {"animation_frame", "年"}, {"animation_group", "国家"}};
    opts.update(c.extra);
    const Json fig = line_trails(df, opts);
    const Json& last = fig["frames"][1]["data"];
    ASSERT_EQ(last.size(), c.lines);
    EXPECT_EQ(last[0]["text"], Json({"A,2001", "2002"}));
    EXPECT_EQ(last[0]["x"], Json({10.0, 20.0}));
    EXPECT_EQ(last[1]["text"], Json({"B,2001", "2002"}));
    EXPECT_EQ(last[1]["y"], Json({40.0, 45.0}));
    // In the first frame, B's trail holds only its 2001 point.
    EXPECT_EQ(fig["frames"][0]["data"][1]["x"], Json({12.0}));
    EXPECT_FALSE(last[0].contains("ids"));
    EXPECT_FALSE(fig["data"][0].contains("ids"));
  }
}

// Numeric frame values 1.2 and 1.5 stay two frames, named "1.2" and "1.5". Text frames keep their
// order too.
TEST(LineTrails, FramesStayDistinctUnlessWholeAndErrorsAreClear) {
  {
    auto df = table({{"f", "g", "x", "y"}, {1.2, "A", 1.0, 1.0}, {1.5, "A", 2.0, 2.0}});
    const Json fig = line_trails(df, {{"x", "x"}, {"y", "y"}, {"color", "g"}, {"animation_frame", "f"},
                                      {"animation_group", "g"}});
    ASSERT_EQ(fig["frames"].size(), 2u);
    EXPECT_EQ(fig["frames"][0]["name"], "1.2");
    EXPECT_EQ(fig["frames"][1]["name"], "1.5");
  }
  {
    auto df = table({{"f", "g", "x", "y"}, {"Q1", "A", 1.0, 1.0}, {"Q2", "A", 7.0, 2.0}, {"Q2", "B", 7.0, 3.0}});
    const Json fig = line_trails(df, {{"x", "x"}, {"y", "y"}, {"color", "g"}, {"animation_frame", "f"},
                                      {"animation_group", "g"}});
    EXPECT_EQ(fig["frames"][1]["name"], "Q2");
    // x spans 1..7, so 5% of the span of 6 is 0.3 of padding on each side, giving (0.7, 7.3).
    EXPECT_EQ(fig["layout"]["xaxis"]["range"], Json({1.0 - 0.3, 7.0 + 0.3}));
  }
  struct Bad {
    std::string what;
    DataTable df;
    Json opts;
    std::string message;
  };
  const Json base = {{"x", "x"}, {"y", "y"}, {"color", "g"}, {"animation_frame", "f"}, {"animation_group", "g"}};
  // Copies base with one option removed, so each missing-option case differs from a valid call in
  // that key alone.
  auto without = [&](const char* k) { Json o = base; o.erase(k); return o; };
  // Each bad input must throw CallError naming its cause: a group twice in one frame, a missing
  // group or frame option, a numeric group value, and text in x (the message mentions "str").
  const std::vector<Bad> bad = {
      {"duplicate", table({{"f", "g", "x", "y"}, {1.0, "A", 1.0, 1.0}, {1.0, "A", 2.0, 2.0}}), base,
       "two rows for group A in frame 1"},
      {"no group", trail_table(), without("animation_group"), "animation_group"},
      {"no frame", trail_table(), without("animation_frame"), "animation_frame"},
      {"group not text", table({{"f", "g", "x", "y"}, {1.0, 5.0, 1.0, 1.0}}), base, "group values must be texts"},
      {"x texts", table({{"f", "g", "x", "y"}, {1.0, "A", "a", 1.0}}), base, "str"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    try {
      line_trails(b.df, b.opts);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

// ---- Finishing, saving, the family and the income Sankey -------------------------

struct FigureCapture {
  // Capture supplies the temporary folder, the page target and the list of opened paths.
  testing::Capture cap;
  FigureTarget target;
  std::vector<Json> figures;
  // The page hook captures this, so a FigureCapture must stay where it was built. The hook casts
  // each page's payload to a const Json* (std::any_cast throws on any other type) and copies the
  // figure. The clock is fixed at 1765560000, so names taken from the time are predictable.
  explicit FigureCapture(const std::string& name) : cap(name) {
    target.page = cap.target;
    target.page.on_page = [this](const std::string&, const std::any& m) {
      figures.push_back(*std::any_cast<const Json*>(m));
    };
    target.show_dir = cap.dir / "shown";
    std::filesystem::create_directories(target.show_dir);
    target.save_dir = cap.dir / "book";
    std::filesystem::create_directories(target.save_dir);
    target.now = [] { return std::int64_t{1765560000}; };
  }
};

// Showing returns the browser marker text, opens one page at an absolute, existing path, leaves
// the save folder empty, and leaves the options object unchanged.
TEST(ShowOrSave, ShowsAlwaysSavesWhenAskedUnderASafeName) {
  FigureCapture f("figure_save");
  auto df = table({{"类", "值"}, {"甲", 1.0}, {"乙", 2.0}});
  const Json kwargs = {{"names", "类"}, {"values", "值"}, {"title", "销售"}};
  const Json before = kwargs;
  EXPECT_EQ(plot(f.target, "pie", df, false, kwargs), "输出到浏览器");
  ASSERT_EQ(f.cap.opened.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(f.cap.opened[0])) << f.cap.opened[0];
  EXPECT_TRUE(std::filesystem::path(f.cap.opened[0]).is_absolute());
  EXPECT_TRUE(std::filesystem::is_empty(f.target.save_dir));
  EXPECT_EQ(kwargs, before);

  // Saving names the file after the title inside save_dir. The finished figure carries the colour
  // order and a centred title block.
  const std::string path = plot(f.target, "pie", df, true, kwargs);
  EXPECT_EQ(path, (f.target.save_dir / "销售.html").string());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(f.cap.opened.size(), 2u);  // shown before saving, the saved page is not opened
  const Json& fig = f.figures.back();
  EXPECT_EQ(fig["layout"]["colorway"][0], "#1F77B4");
  EXPECT_EQ(fig["layout"]["title"], Json({{"text", "销售"}, {"x", 0.5}, {"y", 0.95}, {"xanchor", "center"}, {"yanchor", "top"}}));

  // No title: the Unix time; a workbook never saved: the bare name in the current folder.
  FigureTarget unsaved = f.target;
  // With no save folder, the file goes to the current folder. The test switches to the capture
  // folder for this one call and switches back right after.
  unsaved.save_dir.clear();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(f.cap.dir);
  const std::string bare = plot(unsaved, "pie", df, true, Json{{"names", "类"}});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(bare, "1765560000.html");
  EXPECT_TRUE(std::filesystem::exists(f.cap.dir / bare));

  // A null Json is not a mapping of options and must be refused.
  EXPECT_THROW(plot(f.target, "pie", df, false, Json()), CallError);  // not a mapping
}

TEST(ShowOrSave, TitlesNeverLeaveTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"销售", "销售"},
      {"../../etc/passwd", "____etc_passwd"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"..", "_"},
      {".", "_"},
      {"tab\there\n", "tab_here_"},
      {"结尾. ", "结尾._"},
      {std::string(300, 'x'), std::string(200, 'x')},
  };
  // Separators, reserved characters, control characters and a trailing space each become '_'. "."
  // and ".." become "_". A 300-character name is cut to 200 bytes.
  for (const auto& [title, name] : cases) EXPECT_EQ(safe_file_name(title), name) << title;
  // A long CJK title is cut at a character boundary.
  std::string cjk;
  // "图" takes 3 bytes in UTF-8, so 100 of them make 300 bytes. A cut at a character boundary
  // within 200 bytes leaves a multiple of 3, at most 198.
  for (int i = 0; i < 100; ++i) cjk += "图";
  const std::string cut = safe_file_name(cjk);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 3, 0u);

  // A title climbing out of the folder still saves inside save_dir, as "__逃逸.html".
  FigureCapture f("figure_escape");
  auto df = table({{"类", "值"}, {"甲", 1.0}});
  const std::string path = plot(f.target, "pie", df, true, Json{{"names", "类"}, {"title", "../逃逸"}});
  EXPECT_EQ(std::filesystem::path(path).parent_path(), f.target.save_dir);
  EXPECT_TRUE(std::filesystem::exists(f.target.save_dir / "__逃逸.html"));
}

// Figures saved without a title in one calculation, in the same second: the
// time for the first, then "-2", "-3", each cell its own file holding its own
// figure; figures with one title replace each other.
TEST(ShowOrSave, UntitledFiguresOfOneCalculationKeepTheirOwnFiles) {
  // Each cell's target routes save_path through the one CalcRecord with that cell's name. The
  // lambda holds calculation by reference, so the targets must not outlive it.
  FigureCapture f("figure_names");
  CalcRecord calculation;
  auto cell = [&](const std::string& who) {
    FigureTarget t = f.target;
    t.save_path = [&calculation, who](const std::string& path, bool made_up) {
      return calculation.save_path(who, path, made_up);
    };
    return t;
  };
  auto first = table({{"类", "值"}, {"first", 1.0}});
  auto second = table({{"类", "值"}, {"second", 2.0}});
  // "third" in the node labels is what marks the third file as holding the Sankey figure.
  auto nodes = table({{"label", "color"}, {"third", "blue"}, {"成本", "red"}});
  auto links = table({{"sourceRownum", "rownum", "value", "color"}, {0.0, 1.0, 5.0, "pink"}});
  const Json names = {{"names", "类"}, {"values", "值"}};
  const std::vector<std::string> paths = {plot(cell("A1"), "pie", first, true, names),
                                          plot(cell("A2"), "pie", second, true, names),
                                          sankey_income(cell("A3"), nodes, links, "")};
  const std::vector<std::string> files = {"1765560000.html", "1765560000-2.html", "1765560000-3.html"};
  const std::vector<std::string> marks = {"first", "second", "third"};
  // Untitled saves in the same second get the time, then "-2", then "-3", in call order, and each
  // file contains its own figure's marker text.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(paths[i], (f.target.save_dir / files[i]).string());
    EXPECT_NE(bx::testing::read_file(paths[i]).find(marks[i]), std::string::npos) << paths[i];
  }
  // The same title: one file, the last figure's.
  Json titled = names;
  titled["title"] = "销售";
  // B1 and B2 share a title, so they get one path. The file ends up holding B2's figure
  // ("second").
  const std::string earlier = plot(cell("B1"), "pie", first, true, titled);
  EXPECT_EQ(plot(cell("B2"), "pie", second, true, titled), earlier);
  EXPECT_NE(bx::testing::read_file(f.target.save_dir / "销售.html").find("second"), std::string::npos);
  // Outside a calculation: the time, as always.
  EXPECT_EQ(plot(f.target, "pie", first, true, names), (f.target.save_dir / files[0]).string());
}

// Node labels are bolded, node colours pass through as given, node outlines are transparent, and
// links take source and target from sourceRownum and rownum. The extra 备注 column does not stop the
// figure.
TEST(IncomeSankey, FigureAndSavedPage) {
  FigureCapture f("income_sankey");
  auto nodes = table({{"label", "color"}, {"营业收入", "#1f77b4"}, {"营业成本", "red"}, {"毛利", "rgba(0,128,0,0.8)"}});
  auto links = table({{"sourceRownum", "rownum", "value", "color", "备注"}, {0.0, 1.0, 60.0, "pink", "x"},
                      {0.0, 2.0, 40.0, "lightgreen", "y"}});
  const std::string path = sankey_income(f.target, nodes, links, "收入表", "亿");
  EXPECT_EQ(path, (f.target.save_dir / "收入表.html").string());
  EXPECT_TRUE(std::filesystem::exists(path));
  const Json& fig = f.figures.back();
  const Json& tr = fig["data"][0];
  EXPECT_EQ(tr["type"], "sankey");
  EXPECT_EQ(tr["arrangement"], "perpendicular");
  EXPECT_EQ(tr["node"]["label"][0], "<b>营业收入</b>");
  EXPECT_EQ(tr["node"]["color"][2], "rgba(0,128,0,0.8)");
  EXPECT_EQ(tr["node"]["line"]["color"], "rgba(0,0,0,0)");
  EXPECT_EQ(tr["link"]["source"], Json({0.0, 0.0}));
  EXPECT_EQ(tr["link"]["target"], Json({1.0, 2.0}));
  EXPECT_EQ(tr["link"]["value"], Json({60.0, 40.0}));
  EXPECT_EQ(tr["valuesuffix"], "亿");
  const Json& note = fig["layout"]["annotations"][0];
  EXPECT_EQ(note["text"], "制图工具：brivexpy插件(https://brivexpy.github.io/docs/)");
  EXPECT_EQ(note["y"], -0.1);
  EXPECT_EQ(note["showarrow"], false);
  // Without a title: the time-based name; a table without its column: KeyError.
  EXPECT_EQ(sankey_income(f.target, nodes, links, ""), (f.target.save_dir / "1765560000.html").string());
  auto no_value = table({{"sourceRownum", "rownum", "color"}, {0.0, 1.0, "red"}});
  try {
    sankey_income(f.target, nodes, no_value, "t");
    ADD_FAILURE() << "no error";
  } catch (const CallError& e) {
    EXPECT_EQ(e.kind(), CallError::Kind::kKey);
  }
}

// The rendered page names both CJK fonts. A cell text containing "</script><b>x" must not appear
// verbatim in the page, so the embedded figure cannot end the script element early.
TEST(FigurePage, CarriesTheTemplateFontAndEscapesCellText) {
  testing::Capture cap("figure_page");
  auto df = table({{"类", "值"}, {"</script><b>x", 1.0}});
  Json fig = plotly::build_figure("pie", df, {{"names", "类"}, {"values", "值"}});
  auto html = render_figure_page(fig, cap.target);
  ASSERT_TRUE(html.ok());
  EXPECT_NE(html.value().find("Microsoft YaHei"), std::string::npos);
  EXPECT_NE(html.value().find("Noto Sans CJK SC"), std::string::npos);
  EXPECT_EQ(html.value().find("</script><b>x"), std::string::npos);
  EXPECT_NE(html.value().find("plotly"), std::string::npos);
}

}  // namespace
}  // namespace bx::charts
