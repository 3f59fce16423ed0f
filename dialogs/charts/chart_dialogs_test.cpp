#include "dialogs/charts/chart_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/headless_view.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/map_registry.h"

namespace bx::plot {
namespace {

using panel::FakeDialogHost;
using panel::HeadlessView;

const std::string kTestdata = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/";

std::vector<Value> texts(std::initializer_list<const char*> t) {
  std::vector<Value> out;
  for (auto* s : t) out.emplace_back(s);
  return out;
}

// Every dialog made here gets a headless window and the fake host.
class ChartDialogTest : public ::testing::Test {
 protected:
  ChartDialogTest()
      : env_(panel::DialogEnvironment{[this] {
                                        auto v = std::make_unique<HeadlessView>();
                                        view_ = v.get();
                                        return v;
                                      },
                                      &host_, kTestdata + "no-icon.png", {}}) {
    set_map_registry_path(kTestdata + "registry.json");
  }
  ~ChartDialogTest() override { set_map_registry_path({}); }
  FakeDialogHost host_;
  HeadlessView* view_ = nullptr;
  panel::ScopedDialogEnvironment env_;
};

// What a user does in a dialog before pressing OK.
struct Step {
  enum Kind { kPick, kSet, kChoose } kind;
  std::string field, value;
  long long cells = 6;
};
Step pick(std::string field, std::string address) { return {Step::kPick, std::move(field), std::move(address)}; }
Step set(std::string field, std::string value) { return {Step::kSet, std::move(field), std::move(value)}; }
Step choose(std::string field, std::string value) { return {Step::kChoose, std::move(field), std::move(value)}; }

struct FormulaCase {
  std::string name, key;
  std::map<std::string, std::vector<Value>> headers;
  std::vector<Step> steps;
  std::string formula;  // expected; empty when OK must be refused
  std::string error = {};  // the refusal's message
};

void run_case(const FormulaCase& c, FakeDialogHost& host, HeadlessView*& view) {
  SCOPED_TRACE(c.name);
  host = FakeDialogHost();
  host.headers = c.headers;
  auto d = ChartDialogFactory::create_dialog(c.key);
  for (const auto& s : c.steps) {
    switch (s.kind) {
      case Step::kPick:
        host.answer_pick(s.value, s.cells);
        d->press_pick(s.field);
        break;
      case Step::kSet: d->var(s.field).set(s.value); break;
      case Step::kChoose: d->choose(s.field, s.value); break;
    }
  }
  d->press_ok();
  view->advance(200);
  if (c.formula.empty()) {
    EXPECT_TRUE(host.writes.empty());
    ASSERT_EQ(view->errors().size(), 1u);
    EXPECT_EQ(view->errors()[0].title, "错误");
    EXPECT_EQ(view->errors()[0].message, c.error);
    EXPECT_FALSE(view->destroyed());
  } else {
    for (const auto& e : view->errors()) ADD_FAILURE() << "error box: " << e.message;
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].formula, c.formula);
    EXPECT_FALSE(host.writes[0].array);
    EXPECT_TRUE(view->destroyed());
  }
}

TEST_F(ChartDialogTest, FormulaWrittenForTheFields) {
  const auto wc = texts({"词语", "权重"});
  const FormulaCase cases[] = {
      {"word cloud defaults", "wordcloud", {{"$A$1:$B$11", wc}}, {pick("range", "$A$1:$B$11")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")"},
      {"word cloud title cleared", "wordcloud", {{"$A$1:$B$11", wc}}, {pick("range", "$A$1:$B$11"), set("chart_title", "")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"\")"},
      {"word cloud title from a cell", "wordcloud", {{"$A$1:$B$11", wc}},
       {pick("range", "$A$1:$B$11"), set("chart_title", "=Sheet2!$C$1")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", Sheet2!$C$1)"},
      {"word cloud hostile header", "wordcloud", {{"$A$1:$B$3", texts({"x\", OTHER(1), \"", "w"})}},
       {pick("range", "$A$1:$B$3"), set("chart_title", "注意!")},
       "=bc_WordCloud($A$1:$B$3, \"x\"\", OTHER(1), \"\"\", \"w\", \"注意!\")"},
      {"word cloud range on another sheet", "wordcloud", {{"'Sheet 2'!$A$1:$B$11", wc}},
       {pick("range", "'Sheet 2'!$A$1:$B$11")},
       "=bc_WordCloud('Sheet 2'!$A$1:$B$11, \"词语\", \"权重\", \"词云图\")"},
      {"word cloud one column", "wordcloud", {{"$A$1:$A$11", texts({"词语"})}}, {pick("range", "$A$1:$A$11")}, "",
       "请完整填写所有必要信息"},
      {"sankey four columns", "sankey", {{"$A$1:$D$8", texts({"Source", "Target", "Value", "Color"})}},
       {pick("range", "$A$1:$D$8")},
       "=bc_sankey($A$1:$D$8, \"Source\", \"Target\", \"Value\", \"Color\", \"桑基图\")"},
      {"sankey three columns", "sankey", {{"$A$1:$C$8", texts({"Source", "Target", "Value"})}},
       {pick("range", "$A$1:$C$8")}, "=bc_sankey($A$1:$C$8, \"Source\", \"Target\", \"Value\", \"\", \"桑基图\")"},
      {"treemap typed path", "treemap", {{"$A$1:$D$13", texts({"大类", "子类", "子子类", "数值"})}},
       {pick("range", "$A$1:$D$13"), set("path", "大类,子类,子子类"), choose("value_column", "数值")},
       "=bc_Treemap($A$1:$D$13, \"大类,子类,子子类\", \"数值\")"},
      {"treemap path left empty", "treemap", {{"$A$1:$D$13", texts({"大类", "子类", "子子类", "数值"})}},
       {pick("range", "$A$1:$D$13")}, "", "请完整填写所有必要信息"},
      {"sunburst picked path", "sunburst", {{"$A$1:$D$13", texts({"大类", "子类", "子子类", "数值"})}},
       {pick("range", "$A$1:$D$13"), pick("path_column", "$A$1:$C$1"), choose("values_column", "数值")},
       "=bc_Sunburst($A$1:$D$13, \"$A$1:$C$1\", \"数值\")"},
      {"3-D line", "line3d", {{"$A$1:$C$12", texts({"X轴", "Y轴", "Z轴"})}}, {pick("range", "$A$1:$C$12")},
       "=bc_Line3d($A$1:$C$12, \"X轴\", \"Y轴\", \"Z轴\")"},
      {"3-D line two columns", "line3d", {{"$A$1:$B$12", texts({"X轴", "Y轴"})}}, {pick("range", "$A$1:$B$12")}, "",
       "请完整选择所有区域和单元格"},
      {"3-D scatter six columns", "scatter3d",
       {{"$A$1:$F$10", texts({"X轴字段", "Y轴字段", "Z轴字段", "悬浮文字字段", "散点大小字段", "颜色字段"})}},
       {pick("range", "$A$1:$F$10")},
       "=bc_Scatter3d($A$1:$F$10, \"X轴字段\", \"Y轴字段\", \"Z轴字段\", \"悬浮文字字段\", \"散点大小字段\", \"颜色字段\")"},
      {"3-D scatter three columns", "scatter3d", {{"$A$1:$C$10", texts({"x", "y", "z"})}}, {pick("range", "$A$1:$C$10")},
       "=bc_Scatter3d($A$1:$C$10, \"x\", \"y\", \"z\", \"\", \"\", \"\")"},
      {"3-D scatter without range", "scatter3d", {}, {}, "", "请完整选择所有必要信息"},
      {"3-D bar", "bar3d", {{"$A$1:$C$577", texts({"X", "Y", "Z"})}}, {pick("range", "$A$1:$C$577")},
       "=bc_bar_3d($A$1:$C$577, \"X\", \"Y\", \"Z\", \"3D柱状图\")"},
      {"3-D bar title reference", "bar3d", {{"$A$1:$C$577", texts({"X", "Y", "Z"})}},
       {pick("range", "$A$1:$C$577"), set("title", "$B$1")}, "=bc_bar_3d($A$1:$C$577, \"X\", \"Y\", \"Z\", $B$1)"},
      {"3-D bar title that only looks like one", "bar3d", {{"$A$1:$C$577", texts({"X", "Y", "Z"})}},
       {pick("range", "$A$1:$C$577"), set("title", "$100")}, "=bc_bar_3d($A$1:$C$577, \"X\", \"Y\", \"Z\", \"$100\")"},
      {"coordinate map", "geo", {{"$A$1:$B$6", texts({"城市", "权重"})}},
       {pick("range", "$A$1:$B$6"), choose("map_type", "china")},
       "=bc_Geo($A$1:$B$6, \"城市\", \"权重\", \"china\", \"地理图\", \"蓝色\")"},
      {"coordinate map colour and typed map", "geo", {{"$A$1:$B$6", texts({"城市", "权重"})}},
       {pick("range", "$A$1:$B$6"), set("map_type", "不在列表"), choose("color_series", "灰色")},
       "=bc_Geo($A$1:$B$6, \"城市\", \"权重\", \"不在列表\", \"地理图\", \"灰色\")"},
      {"route map", "geoline", {{"$A$1:$C$5", texts({"起点", "终点", "终点标签"})}},
       {pick("range", "$A$1:$C$5"), choose("map_type", "china")},
       "=bc_GeoLine($A$1:$C$5, \"起点\", \"终点\", \"终点标签\", \"china\", \"地理线图\")"},
      {"route map two columns", "geoline", {{"$A$1:$B$5", texts({"起点", "终点"})}}, {pick("range", "$A$1:$B$5")}, "",
       "请完整填写所有必要信息"},
      {"map time series", "map_ts", {{"$A$1:$C$7", texts({"Date", "Province", "Value"})}},
       {pick("range", "$A$1:$C$7"), choose("map_type", "china")},
       "=bc_Map_ts($A$1:$C$7, \"Date\", \"Province\", \"Value\", \"china\", \"时间序列地图\")"},
      {"map time series without map type", "map_ts", {{"$A$1:$C$7", texts({"Date", "Province", "Value"})}},
       {pick("range", "$A$1:$C$7")},
       "=bc_Map_ts($A$1:$C$7, \"Date\", \"Province\", \"Value\", \"\", \"时间序列地图\")"},
      {"map bar", "map_bar", {{"$A$1:$B$6", texts({"Province", "Value"})}},
       {pick("range", "$A$1:$B$6"), choose("map_type", "china")},
       "=bc_map_bar($A$1:$B$6, \"Province\", \"Value\", \"china\", \"地图柱状图\")"},
      {"pie bar", "pie_bar", {{"$A$1:$B$7", texts({"产品", "销售额"})}}, {pick("range", "$A$1:$B$7")},
       "=bc_pie_bar($A$1:$B$7, \"产品\", \"销售额\", \"饼图和柱状图组合\")"},
      {"pie time series", "pie_ts", {{"$A$1:$C$7", texts({"Date", "Name", "Value"})}}, {pick("range", "$A$1:$C$7")},
       "=bc_pie_ts($A$1:$C$7, \"Date\", \"Name\", \"Value\", \"时间序列饼图\")"},
      {"pie time series two columns", "pie_ts", {{"$A$1:$B$7", texts({"Date", "Name"})}}, {pick("range", "$A$1:$B$7")},
       "", "请完整选择所有区域和列名"},
      {"3-D surface", "surface3d", {{"$A$1:$C$3601", texts({"X", "Y", "Z"})}}, {pick("range", "$A$1:$C$3601")},
       "=bc_surface3d($A$1:$C$3601, \"X\", \"Y\", \"Z\", \"3D曲面图\")"},
      {"ranking", "rank", {{"$A$1:$C$21", texts({"分组字段", "名称", "规模"})}}, {pick("range", "$A$1:$C$21")},
       "=bc_rank($A$1:$C$21, \"分组字段\", \"名称\", \"规模\", 10, \"排名图\")"},
      {"ranking limit cleared", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "")}, "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", 10, \"排名图\")"},
      {"ranking limit with blanks and zeros", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", " 007 ")}, "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", 7, \"排名图\")"},
      {"ranking negative limit", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "-2")}, "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", -2, \"排名图\")"},
      {"ranking fraction limit before the range check", "rank", {}, {set("limit", "1.5")}, "", kLimitNotInteger},
      {"ranking, second style", "rank_wind", {{"$A$1:$H$32", texts({"指标名称", "2024/12/31"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", 10, \"排名图\")"},
      {"ranking, second style, empty limit", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", , \"排名图\")"},
      {"ranking, second style, limit from a cell", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), pick("limit", "$J$1")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", $J$1, \"排名图\")"},
      {"ranking, second style, limit that adds a call", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "10, OTHER()")}, "",
       kLimitNotInteger},
      {"ranking, second style, without group range", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32")}, "", "请完整填写所有必要信息"},
  };
  for (const auto& c : cases) run_case(c, host_, view_);
}

TEST_F(ChartDialogTest, WindowTextsAndFieldsOfEachDialog) {
  struct {
    std::string key, title, geometry;
    std::vector<std::string> labels;
  } cases[] = {
      {"wordcloud", "生成词云图", "576x540+672+270",
       {"第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含词语和权重两列)", "第二步：指定词语列名",
        "第三步：指定权重列名", "第四步：图表标题(可选)"}},
      {"line3d", "生成三维折线图", "576x432+672+324",
       {"第一步：选择数据区域", "第二步：选择X轴字段", "第三步：选择Y轴字段", "第四步：选择Z轴字段"}},
      {"geo", "生成地理图", "576x756+672+162",
       {"第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含城市和权重两列)",
        "第二步：指定城市列名", "第三步：指定权重列名", "第四步：选择地图类型", "第五步：图表标题（可选）",
        "第六步：颜色系列（可选）"}},
      {"rank_wind", "生成排名图", "576x540+672+270",
       {"第一步：选择数据区域", "第二步：选择分组区域", "第三步：指定名称列名", "第四步：指定显示的最大排名数量（可选）",
        "第五步：图表标题（可选）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto d = ChartDialogFactory::create_dialog(c.key);
    EXPECT_EQ(view_->title(), c.title);
    EXPECT_EQ(view_->geometry(), c.geometry);
    EXPECT_EQ(view_->labels(), c.labels);
  }
  // Built without a refill: columns empty, fixed lists on their first entry,
  // titles on the chart name, the map list showing every map.
  auto d = ChartDialogFactory::create_dialog("geo");
  EXPECT_TRUE(host_.header_reads.empty());
  EXPECT_EQ(d->get("city_column"), "");
  EXPECT_EQ(d->get("color_series"), "蓝色");
  EXPECT_EQ(d->get("chart_title"), "地理图");
  EXPECT_EQ(d->get("map_type"), "");
  EXPECT_EQ(view_->list_items(d->controls().at("map_type")),
            (std::vector<std::string>{"china", "china-cities", "world", "world_china_provinces", "广东", "北京", "台湾",
                                      "安徽"}));
}

TEST_F(ChartDialogTest, PickingAgainResetsColumnsAndKeepsOtherFields) {
  host_.headers["$A$1:$D$8"] = texts({"a", "b", "c", "d"});
  host_.headers["$A$1:$B$8"] = texts({"p", "q"});
  auto d = ChartDialogFactory::create_dialog("map_ts");
  host_.answer_pick("$A$1:$D$8", 32);
  d->press_pick("range");
  d->choose("date_column", "d");
  d->var("map_type").set("world");
  d->var("chart_title").set("我的");
  host_.answer_pick("$A$1:$D$8", 32);
  d->press_pick("range");  // the same address: read again, choices reset
  EXPECT_EQ(d->get("date_column"), "a");
  EXPECT_EQ(host_.header_reads.size(), 2u);
  host_.answer_pick("$A$1:$B$8", 16);
  d->press_pick("range");
  EXPECT_EQ(d->get("date_column"), "p");
  EXPECT_EQ(d->get("province_column"), "q");
  EXPECT_EQ(d->get("value_column"), "c");  // beyond the new header: kept
  EXPECT_EQ(d->get("map_type"), "world");
  EXPECT_EQ(d->get("chart_title"), "我的");
  host_.answer_cancel();
  d->press_pick("range");
  EXPECT_EQ(host_.header_reads.size(), 3u);  // a cancelled pick reads nothing
}

TEST_F(ChartDialogTest, RankWindGroupRangeRefillsNothing) {
  host_.headers["$A$1:$H$32"] = texts({"指标名称"});
  auto d = ChartDialogFactory::create_dialog("rank_wind");
  host_.answer_pick("$B$1:$H$1", 7);
  d->press_pick("group_by_range");
  EXPECT_TRUE(host_.header_reads.empty());
  EXPECT_EQ(d->get("name_column"), "");
}

// Expected rows: {sheet name, rows, columns, the header row, the first data row}.
TEST_F(ChartDialogTest, ExampleButtonWritesTheSampleSheetAndCloses) {
  struct {
    std::string key, sheet;
    std::size_t rows, cols;
    std::vector<std::string> header, first;
  } cases[] = {
      {"wordcloud", "词云图示例数据", 11, 2, {"词语", "权重"}, {"Talvio", "100"}},
      {"sankey", "桑基图示例数据", 8, 4, {"Source", "Target", "Value", "Color"}, {"A", "X", "10", "red"}},
      {"treemap", "矩形树图示例数据", 13, 4, {"大类", "子类", "子子类", "数值"}, {"电子产品", "手机", "苹果", "30000"}},
      {"sunburst", "旭日图示例数据", 13, 4, {"大类", "子类", "子子类", "数值"}, {"电子产品", "手机", "苹果", "30000"}},
      {"line3d", "三维折线图示例数据", 12, 3, {"X轴", "Y轴", "Z轴"}, {"0", "0", "0"}},
      {"scatter3d", "三维散点图示例数据", 10, 6,
       {"X轴字段", "Y轴字段", "Z轴字段", "悬浮文字字段", "散点大小字段", "颜色字段"},
       {"12", "34", "8", "样本A1", "10", "类型A"}},
      {"geo", "地理图示例数据", 6, 2, {"城市", "权重"}, {"深圳", "100"}},
      {"geoline", "地理线图示例数据", 5, 3, {"起点", "终点", "终点标签"}, {"深圳", "深圳", "1. 2020年在华强北送快递"}},
      {"map_ts", "时间序列地图示例数据", 7, 3, {"Date", "Province", "Value"}, {"2023-01-01", "北京", "100"}},
      {"map_bar", "地图柱状图示例数据", 6, 2, {"Province", "Value"}, {"北京", "100"}},
      {"pie_bar", "饼图和柱状图组合示例数据", 7, 2, {"产品", "销售额"}, {"电视", "100"}},
      {"pie_ts", "时间序列饼图示例数据", 7, 3, {"Date", "Name", "Value"}, {"2023-01-01", "A", "100"}},
      {"rank", "排名图示例数据", 21, 3, {"分组字段", "名称", "规模"}, {"2020/01/01", "易方达", "100"}},
      {"rank_wind", "排名图示例数据", 32, 8,
       {"指标名称", "2024/12/31", "2023/12/31", "2022/12/31", "2021/12/31", "2020/12/31", "2019/12/31", "2018/12/31"},
       {"北京:GDP", "49843.1", "43760.7", "41540.9", "41045.63", "35943.25", "35445.13", "33106"}},
      {"bar3d", "三维柱状图示例数据", 577, 3, {"X", "Y", "Z"}, {"0", "0"}},
      {"surface3d", "3D曲面图示例数据", 3601, 3, {"X", "Y", "Z"}, {"-3", "-3", "0.7175037389538306"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    host_ = FakeDialogHost();
    auto d = ChartDialogFactory::create_dialog(c.key);
    d->press_example();
    EXPECT_TRUE(view_->destroyed());
    ASSERT_EQ(host_.sheets.size(), 1u);
    const auto& s = host_.sheets[0];
    EXPECT_EQ(s.name, c.sheet);
    ASSERT_EQ(s.table.rows(), c.rows);
    ASSERT_EQ(s.table.cols(), c.cols);
    for (std::size_t i = 0; i < c.header.size(); ++i) EXPECT_EQ(s.table.at(0, i), Value(c.header[i]));
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(py_str(s.table.at(1, i)), c.first[i]);
  }
}

TEST_F(ChartDialogTest, LineChartSampleKeepsItsDecimals) {
  auto d = ChartDialogFactory::create_dialog("line3d");
  d->press_example();
  const auto& t = host_.sheets.at(0).table;
  EXPECT_EQ(t.at(2, 2), Value(0.5));
  EXPECT_EQ(t.at(3, 1), Value(1.5));
  EXPECT_EQ(t.at(11, 2), Value(28));
  EXPECT_EQ(t.at(0, 0), Value("X轴"));
}

TEST(SurfaceSample, MatchesTheReferenceTableCellForCell) {
  std::ifstream in(kTestdata + "surface3d_texts.tsv");
  ASSERT_TRUE(in) << "fixture missing";
  CellArray ours = panel::example_table_texts(surface3d_example_table());
  std::string line;
  std::size_t r = 0;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::string cell;
    for (std::size_t c = 0; std::getline(cells, cell, '\t'); ++c) {
      ASSERT_LT(r, ours.rows());
      ASSERT_EQ(ours.at(r, c), Value(cell)) << "row " << r << " column " << c;
    }
    ++r;
  }
  EXPECT_EQ(r, ours.rows());
  EXPECT_EQ(r, 3601u);
}

TEST(Bar3dSample, GridOfXYWithUniformHeights) {
  std::mt19937 a(1), b(2);
  ExampleTable t1 = bar3d_example_table(a), t2 = bar3d_example_table(b);
  ASSERT_EQ(t1.size(), 577u);
  bool differ = false;
  std::vector<int> seen(13, 0);
  for (std::size_t i = 1; i < t1.size(); ++i) {
    EXPECT_EQ(t1[i][0], Value(static_cast<int>((i - 1) / 24)));
    EXPECT_EQ(t1[i][1], Value(static_cast<int>((i - 1) % 24)));
    EXPECT_EQ(t1[i][0], t2[i][0]);
    const auto z = t1[i][2].as_int();
    ASSERT_GE(z, 0);
    ASSERT_LE(z, 12);
    ++seen[z];
    differ = differ || !(t1[i][2] == t2[i][2]);
  }
  EXPECT_TRUE(differ);
  for (int n : seen) EXPECT_GT(n, 10);  // every height occurs
}

TEST_F(ChartDialogTest, FactoryKeysAreExact) {
  const char* keys[] = {"wordcloud", "geo",       "geoline",  "pie_bar",  "rank",   "rank_wind",
                        "line3d",    "scatter3d", "sankey",   "treemap",  "sunburst", "map_ts",
                        "surface3d", "pie_ts",    "map_bar",  "bar3d"};
  ASSERT_EQ(ChartDialogFactory::dialog_map().size(), std::size(keys));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(ChartDialogFactory::dialog_map()[i].key, keys[i]);
    auto a = ChartDialogFactory::create_dialog(keys[i]);
    auto b = ChartDialogFactory::create_dialog(keys[i], reinterpret_cast<const void*>(0x1));
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(typeid(*a), typeid(*b));
  }
  for (std::string bad : {"Line3d", "line3d ", " pie_bar", "", "WordCloudDialog", "GeoLineDialog"}) {
    SCOPED_TRACE(bad);
    try {
      ChartDialogFactory::create_dialog(bad);
      ADD_FAILURE() << "accepted";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kValue);
      EXPECT_EQ(std::string(e.what()), "不支持的图表类型: " + bad);
    }
  }
}

TEST_F(ChartDialogTest, MapDialogFailsToBuildWithoutItsRegistry) {
  set_map_registry_path(kTestdata + "missing.json");
  for (const char* key : {"geo", "geoline", "map_ts", "map_bar"}) {
    SCOPED_TRACE(key);
    try {
      ChartDialogFactory::create_dialog(key);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(ChartDialogFactory::create_dialog("wordcloud"));
}

}  // namespace
}  // namespace bx::plot
