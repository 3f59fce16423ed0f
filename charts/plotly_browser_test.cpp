// Every figure kind, the trail animation and the income Sankey figure, loaded
// in headless Chromium: no error, the expected traces drawn, the template's
// font, frames where animated, cell text such as "</script>" kept as text.
#include <gtest/gtest.h>

#include "charts/plotly_pages.h"
#include "charts/test_support.h"
#include "host/testing/browser_check.h"

namespace bx::charts {
namespace {

using plotly::Json;
using testing::table;

struct FigureCase {
  std::string name;
  std::string kind;  // "" for the special figures below
  Json options;
  std::size_t traces;
  std::function<void(const nlohmann::json&)> check;
};

DataTable sales() {
  return table({{"月份", "销量", "利润", "地区", "备注", "纬度", "经度"},
                {"2024-01", 100.0, 12.5, "华东", "</script><b>x", 31.2, 121.5},
                {"2024-02", 120.0, 13.0, "华东", "样本B", 30.3, 120.2},
                {"2024-03", 140.0, 9.5, "华东", "样本C", 32.1, 118.8},
                {"2024-01", 80.0, 7.25, "华南", "样本D", 23.1, 113.3},
                {"2024-02", 90.0, 11.0, "华南", "样本E", 22.5, 114.1},
                {"2024-03", 95.0, 6.0, "华南", "样本F", 24.5, 118.1}});
}

std::vector<FigureCase> cases() {
  const Json xy = {{"x", "月份"}, {"y", "销量"}, {"color", "地区"}, {"title", "图"}};
  return {
      {"scatter", "scatter", {{"x", "销量"}, {"y", "利润"}, {"color", "地区"}, {"size", "利润"}, {"hover_data", {"备注"}}}, 2, nullptr},
      {"scatter_3d", "scatter_3d", {{"x", "销量"}, {"y", "利润"}, {"z", "纬度"}, {"color", "地区"}}, 2, nullptr},
      {"scatter_polar", "scatter_polar", {{"r", "销量"}, {"theta", "利润"}, {"color", "地区"}}, 2, nullptr},
      {"scatter_map", "scatter_map", {{"lat", "纬度"}, {"lon", "经度"}, {"color", "地区"}, {"map_style", "white-bg"}}, 2, nullptr},
      {"line", "line", xy, 2, nullptr},
      {"line_3d", "line_3d", {{"x", "销量"}, {"y", "利润"}, {"z", "纬度"}}, 1, nullptr},
      {"line_map", "line_map", {{"lat", "纬度"}, {"lon", "经度"}, {"line_group", "地区"}, {"map_style", "white-bg"}}, 2, nullptr},
      {"area", "area", xy, 2, nullptr},
      {"bar", "bar", xy, 2, nullptr},
      {"violin", "violin", {{"x", "地区"}, {"y", "利润"}}, 1, nullptr},
      {"box", "box", {{"x", "地区"}, {"y", "利润"}}, 1, nullptr},
      {"ecdf", "ecdf", {{"x", "利润"}, {"color", "地区"}}, 2, nullptr},
      {"strip", "strip", {{"x", "地区"}, {"y", "利润"}}, 1, nullptr},
      {"histogram", "histogram", {{"x", "利润"}}, 1, nullptr},
      {"pie", "pie", {{"names", "备注"}, {"values", "销量"}, {"title", "占比"}}, 1,
       [](const nlohmann::json& f) {
         EXPECT_EQ(f["title"], "占比");
         EXPECT_EQ(f["points"][0], 6);
       }},
      {"treemap", "treemap", {{"path", {"地区", "月份"}}, {"values", "销量"}}, 1,
       [](const nlohmann::json& f) { EXPECT_EQ(f["points"][0], 8); }},
      {"sunburst", "sunburst", {{"path", {"地区", "备注"}}, {"values", "销量"}}, 1, nullptr},
      // Lying, single-axis, colour-bar and text-coloured forms.
      {"bar lying, colour bar", "bar", {{"x", "销量"}, {"y", "地区"}, {"color", "利润"}}, 1, nullptr},
      {"box lying", "box", {{"x", "利润"}, {"y", "地区"}, {"color", "地区"}}, 2, nullptr},
      {"violin x only", "violin", {{"x", "利润"}}, 1, nullptr},
      {"histogram y only", "histogram", {{"y", "地区"}, {"histfunc", "count"}}, 1, nullptr},
      {"scatter x only", "scatter", {{"x", "销量"}, {"color", "销量"}}, 1, nullptr},
      {"treemap text colour", "treemap", {{"path", {"地区", "月份"}}, {"values", "销量"}, {"color", "备注"},
                                           {"hover_name", "备注"}}, 1, nullptr},
      {"trails", "", Json(), 2,
       [](const nlohmann::json& f) {
         EXPECT_EQ(f["frames"], 3);
         EXPECT_EQ(f["lastFrameTraces"], 2);
       }},
      {"income_sankey", "", Json(), 1,
       [](const nlohmann::json& f) {
         EXPECT_EQ(f["types"][0], "sankey");
         ASSERT_EQ(f["annotations"].size(), 1u);
         EXPECT_NE(f["annotations"][0].get<std::string>().find("制图工具"), std::string::npos);
       }},
      {"pie_color", "pie", {{"names", "备注"}, {"values", "销量"}, {"color", "地区"}}, 1, nullptr},
      {"sunburst_names", "", Json(), 1, [](const nlohmann::json& f) { EXPECT_EQ(f["points"][0], 5); }},
  };
}

// What every figure page must show: no error, one figure of `traces`
// traces in the template's font filling the window, and data marks (a
// figure of axes alone is blank), unless it is drawn in WebGL (3-D, maps)
// or animated (a line's first frame may hold one point, drawn as it plays).
void check_figure_page(const nlohmann::json& r, std::size_t traces,
                       const std::function<void(const nlohmann::json&)>& check) {
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
  ASSERT_EQ(r["figures"].size(), 1u) << r.dump().substr(0, 400);
  const auto& f = r["figures"][0];
  EXPECT_EQ(f["traces"], traces) << f.dump();
  EXPECT_NE(f["font"].get<std::string>().find("Microsoft YaHei"), std::string::npos);
  bool webgl = false;
  for (const auto& type : f["types"]) {
    const std::string t = type;
    webgl = webgl || t.find("3d") != std::string::npos || t.find("map") != std::string::npos;
  }
  if (!webgl && f["frames"] == 0) EXPECT_GT(f["marks"].get<int>(), 0) << "a figure drew no data: " << f.dump();
  if (check) check(f);
  // The figure fills its window without a scrollbar.
  const auto& l = r["layout"];
  EXPECT_EQ(l["scrollHeight"], l["innerHeight"]);
  EXPECT_EQ(l["scrollWidth"], l["innerWidth"]);
  EXPECT_EQ(f["box"]["h"], l["innerHeight"]);
}

// A target showing figures, their libraries inlined, into the capture's
// folder (the capture records each page shown).
FigureTarget shown_in(const testing::Capture& cap) {
  FigureTarget t;
  t.page = cap.target;
  t.page.assets.mode = page::AssetMode::kInline;
  t.page.on_page = nullptr;
  t.show_dir = cap.dir;
  return t;
}

TEST(FigurePagesInChromium, RenderWithoutErrors) {
  if (bx::testing::chromium_path().empty()) GTEST_SKIP() << "no chromium";
  testing::Capture cap("plotly_browser");
  FigureTarget t = shown_in(cap);
  const auto all = cases();
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    if (c.name == "trails") {
      auto df = table({{"年", "国家", "x", "y"}, {2001.0, "A", 1.0, 10.0}, {2001.0, "B", 2.0, 20.0},
                       {2002.0, "A", 3.0, 30.0}, {2003.0, "A", 5.0, 40.0}, {2003.0, "B", 6.0, 35.0}});
      plot(t, "line", df, false,
           {{"x", "x"}, {"y", "y"}, {"color", "国家"}, {"animation_frame", "年"}, {"animation_group", "国家"}, {"trial", true}});
    } else if (c.name == "income_sankey") {
      auto nodes = table({{"label", "color"}, {"营业收入", "#4c78a8"}, {"营业成本", "red"}, {"毛利", "green"}});
      auto links = table({{"sourceRownum", "rownum", "value", "color"}, {0.0, 1.0, 60.0, "pink"}, {0.0, 2.0, 40.0, "lightgreen"}});
      t.save_dir = cap.dir / "book";
      std::filesystem::create_directories(t.save_dir);
      sankey_income(t, nodes, links, "收入表", "亿");
    } else if (c.name == "sunburst_names") {
      auto df = table({{"节点", "上级", "数值", "评分"}, {"总计", Value(), 0.0, 1.0}, {"电子", "总计", 10.0, 2.0},
                       {"家居", "总计", 5.0, 3.0}, {"手机", "电子", 6.0, 4.0}, {"电脑", "电子", 4.0, 5.0}});
      plot(t, "sunburst", df, false, {{"names", "节点"}, {"parents", "上级"}, {"values", "数值"}, {"color", "评分"}});
    } else {
      plot(t, c.kind, sales(), false, c.options);
    }
  }
  ASSERT_EQ(cap.opened.size(), all.size());
  std::vector<std::filesystem::path> files(cap.opened.begin(), cap.opened.end());
  const auto reports = bx::testing::check_pages_in_chromium(files, cap.dir / "harness");
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    check_figure_page(reports[i], all[i].traces, all[i].check);
  }
  // Cell text stays text: "</script>" of a pie label reaches the legend (the
  // figure library reads <b> in texts as bold).
  EXPECT_NE(reports[14]["svgText"].get<std::string>().find("</script>x"), std::string::npos) << reports[14]["svgText"];
}

// The tables users have, in figures (as a range past the data arrives: its
// rows after the data dropped): blank cells, zeros, negative values, one row, flows round a loop or from
// a node to itself. Each figure draws exactly `marks` SVG marks with an
// area or a length (points, bars, boxes, slices, sectors, Sankey nodes and
// links).
TEST(FigurePagesInChromium, EdgeTablesDrawTheirMarks) {
  if (bx::testing::chromium_path().empty()) GTEST_SKIP() << "no chromium";
  testing::Capture cap("plotly_edges");
  FigureTarget t = shown_in(cap);
  t.save_dir = cap.dir / "book";
  std::filesystem::create_directories(t.save_dir);
  const Value e;
  // Sales with a negative, a zero and a blank cell.
  const DataTable edges = table({{"月份", "销量", "利润", "地区"}, {"2024-01", 100.0, 12.5, "华东"},
                                 {"2024-02", 0.0, -3.0, "华东"}, {"2024-01", 80.0, e, "华南"},
                                 {"2024-02", 60.0, 0.0, "华南"}});
  const DataTable one = table({{"月份", "销量", "利润", "地区"}, {"2024-01", 100.0, 12.5, "华东"}});
  struct EdgeFigure {
    std::string name;
    std::function<void()> make;
    std::size_t traces;
    int marks;
  };
  auto figure = [&](const char* kind, const DataTable& df, Json options) {
    return [&t, kind, &df, options] { plot(t, kind, df, false, options); };
  };
  auto nodes = table({{"label", "color"}, {"营业收入", "#4c78a8"}, {"营业成本", "red"}, {"毛利", "green"}});
  const std::vector<EdgeFigure> all = {
      // 12.5 and -3; the zero and the blank cell lie flat.
      {"bar", figure("bar", edges, {{"x", "月份"}, {"y", "利润"}, {"color", "地区"}}), 2, 2},
      {"pie", figure("pie", edges, {{"names", "地区"}, {"values", "销量"}}), 1, 2},
      // The root, two regions and three months (the month of 0 has no area).
      {"treemap", figure("treemap", edges, {{"path", {"地区", "月份"}}, {"values", "销量"}}), 1, 6},
      {"sunburst", figure("sunburst", edges, {{"path", {"地区", "月份"}}, {"values", "销量"}}), 1, 5},
      // 华东's box; 华南's one value (0) is a flat line.
      {"box", figure("box", edges, {{"x", "地区"}, {"y", "利润"}}), 1, 1},
      {"scatter one row", figure("scatter", one, {{"x", "销量"}, {"y", "利润"}}), 1, 1},
      {"histogram one row", figure("histogram", one, {{"x", "利润"}}), 1, 1},
      {"income sankey loop", [&] {
         sankey_income(t, nodes, table({{"sourceRownum", "rownum", "value", "color"}, {0.0, 1.0, 60.0, "pink"},
                                         {1.0, 2.0, 40.0, "lightgreen"}, {2.0, 0.0, 10.0, "pink"}, {2.0, 2.0, 5.0, "pink"}}),
                       "环", "亿"); }, 1, 3 + 4},
  };
  for (const auto& c : all) c.make();
  ASSERT_EQ(cap.opened.size(), all.size());
  std::vector<std::filesystem::path> files(cap.opened.begin(), cap.opened.end());
  const auto reports = bx::testing::check_pages_in_chromium(files, cap.dir / "harness");
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    check_figure_page(reports[i], all[i].traces, [&](const nlohmann::json& f) { EXPECT_EQ(f["marks"], all[i].marks); });
  }
}

}  // namespace
}  // namespace bx::charts
