/*
 * Tests the chart dialogs end to end against a fake host and a headless view. Each case opens a
 * dialog by key or by class name, drives it with scripted picks, typed texts and list choices,
 * then presses OK or the example button and checks what the host received. The fixture's
 * environment hands every new dialog a HeadlessView and records its pointer in view_, so checks
 * always read the window of the dialog built last. The map registry path is set before any map
 * dialog is built and cleared when the fixture ends. Free tests check the sample tables and the
 * dialog row table without a fixture.
 */
#include "dialogs/charts/chart_dialog_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/fake_dialog_steps.h"
#include "dialogs/base/headless_view.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/example_tables.h"
#include "dialogs/charts/map_registry.h"

namespace bx::plot {
namespace {

using panel::FakeDialogHost;
using panel::HeadlessView;

// Built from a compile-time source directory macro, so fixtures are found in the source tree
// whatever the working directory is; every fixture path below appends a file name to it, and the
// trailing slash is already included.
const std::string kTestdata = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/";

// Wraps each C string as a Value, in order, so a header row can be written as one braced list; an
// empty list gives an empty vector.
std::vector<Value> texts(std::initializer_list<const char*> t) {
  std::vector<Value> out;
  for (auto* s : t) out.emplace_back(s);
  return out;
}

// Every dialog made here gets a headless window and the fake host.
class ChartDialogTest : public ::testing::Test {
 protected:
  // The view factory lambda captures this, so each window a dialog asks for is recorded in the
  // fixture; view_ stays null until the first dialog is built.
  ChartDialogTest()
      : env_(panel::DialogEnvironment{[this] {
                                        auto v = std::make_unique<HeadlessView>();
                                        // The raw pointer is taken before the unique_ptr is
                                        // returned, and each new dialog overwrites it, so view_
                                        // always names the latest window.
                                        view_ = v.get();
                                        return v;
                                      },
                                      &host_, kTestdata + "no-icon.png", {}}) {
    // Every map dialog built in these tests reads this registry; the destructor resets the path to
    // empty so a test that switches files mid-way cannot leak its choice into the next test.
    set_map_registry_path(kTestdata + "registry.json");
  }
  ~ChartDialogTest() override { set_map_registry_path({}); }
  // Declared before env_, so it is constructed before env_ takes its address and destroyed after
  // env_. Tests reassign it rather than replace it, which keeps the address env_ holds pointing at
  // the live host.
  FakeDialogHost host_;
  // Non-owning pointer to the window of the most recent dialog; it changes every time a dialog is
  // opened.
  HeadlessView* view_ = nullptr;
  // Holds the environment (view factory, host, an icon path and an empty last member) for the
  // fixture's lifetime; every dialog built in a test depends on it for its window and host.
  panel::ScopedDialogEnvironment env_;
};

// What a user does in a dialog before pressing OK; a picked range has 6 cells.
using Step = panel::FakeStep;
// Every range pick made through this helper answers with a 6-cell size; cases that need a one- or
// two-cell pick call panel::pick_step directly with that count.
Step pick(std::string field, std::string address) { return panel::pick_step(std::move(field), std::move(address), 6); }
// set types text into a field and choose, below, selects a list entry; both forward to the panel
// helpers unchanged.
Step set(std::string field, std::string value) { return panel::set_step(std::move(field), std::move(value)); }
Step choose(std::string field, std::string value) { return panel::choose_step(std::move(field), std::move(value)); }

// One scripted run: name labels failures, key opens the dialog, headers maps each address the host
// may be asked to read to the header row it returns, and steps are replayed in order before OK.
struct FormulaCase {
  std::string name, key;
  std::map<std::string, std::vector<Value>> headers;
  std::vector<Step> steps;
  std::string formula;  // expected; empty when OK must be refused
  // Defaults to empty, so success cases can leave it out of the brace list.
  std::string error = {};  // the refusal's message
};

// A dialog by its key, or by its class name when it has no key.
std::unique_ptr<panel::ChartDialogBase> open_dialog(const std::string& key_or_class) {
  // A row with an empty key can only be reached by class name, so it is built straight from its
  // row; any other string goes to the factory, which refuses class names even of keyed rows, as
  // FactoryKeysAreExact checks.
  if (const ChartDialogRow* row = find_chart_dialog_row(key_or_class); row && row->key.empty())
    return make_chart_dialog(*row);
  return ChartDialogFactory::create_dialog(key_or_class);
}

// host is taken by reference and reassigned, so the environment's pointer to the fixture's host
// sees the fresh state; view is a reference to the pointer because opening the dialog replaces it.
void run_case(const FormulaCase& c, FakeDialogHost& host, HeadlessView*& view) {
  SCOPED_TRACE(c.name);
  // Clears writes, prompts and header reads left by the previous case before the new dialog is
  // built.
  host = FakeDialogHost();
  host.headers = c.headers;
  // Opened after the headers are set, so any header read the dialog makes sees this case's table.
  auto d = open_dialog(c.key);
  panel::drive(*d, host, c.steps);
  d->press_ok();
  // Advances the headless view by 200 before any check, so work the dialog schedules after OK has
  // had its turn.
  view->advance(200);
  // An empty expected formula means OK must be refused: nothing written, exactly one error box
  // with the given message, and the window left open so the user can correct the input.
  if (c.formula.empty()) {
    EXPECT_TRUE(host.writes.empty());
    ASSERT_EQ(view->errors().size(), 1u);
    EXPECT_EQ(view->errors()[0].title, "错误");
    EXPECT_EQ(view->errors()[0].message, c.error);
    EXPECT_FALSE(view->destroyed());
  } else {
    // Any error box in a success case fails it with the box's message, which shows why OK was
    // refused.
    for (const auto& e : view->errors()) ADD_FAILURE() << "error box: " << e.message;
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].formula, c.formula);
    // The formula is written as a plain cell formula, never as an array formula.
    EXPECT_FALSE(host.writes[0].array);
    // A successful insertion closes the window.
    EXPECT_TRUE(view->destroyed());
  }
}

// Header texts are quoted with every inner quote doubled, so the hostile header stays one
// argument. A title becomes a reference only when it reads as one cell, such as =Sheet2!$C$1, $B$1
// or a picked cell; a typed range, $100, or text ending in ! stays a quoted text.
TEST_F(ChartDialogTest, FormulaWrittenForTheFields) {
  // Two header texts reused by the word cloud cases; each case still maps them to its own range
  // address.
  const auto wc = texts({"词语", "权重"});
  // Missing optional columns become empty strings, as with three Sankey columns or three 3-D
  // scatter columns, while too few columns for a required one is refused with that chart's
  // message. For limits, empty gives 10 for rank but an empty argument for rank_wind; blanks,
  // leading zeros, full-width digits and underscores reduce to plain digits; -2 is kept;
  // fractions, ranges, bare names and extra text are refused, and the fraction case with no range
  // shows the limit is checked first.
  const FormulaCase cases[] = {
      {"word cloud defaults", "wordcloud", {{"$A$1:$B$11", wc}}, {pick("range", "$A$1:$B$11")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")"},
      {"word cloud title cleared", "wordcloud", {{"$A$1:$B$11", wc}}, {pick("range", "$A$1:$B$11"), set("chart_title", "")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"\")"},
      {"word cloud title from a cell", "wordcloud", {{"$A$1:$B$11", wc}},
       {pick("range", "$A$1:$B$11"), set("chart_title", "=Sheet2!$C$1")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", Sheet2!$C$1)"},
      // A title is one text: a range typed into it is a quoted text.
      {"word cloud title typed as a range", "wordcloud", {{"$A$1:$B$11", wc}},
       {pick("range", "$A$1:$B$11"), set("chart_title", "$A$1:$B$2")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"$A$1:$B$2\")"},
      {"word cloud title typed as a range on another sheet", "wordcloud", {{"$A$1:$B$11", wc}},
       {pick("range", "$A$1:$B$11"), set("chart_title", "=Sheet2!A1:B2")},
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"=Sheet2!A1:B2\")"},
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
      // The limit's "选择" picks one cell, whose number the formula reads.
      {"ranking limit from a picked cell", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), panel::pick_step("limit", "数据!$E$1", 1)},
       "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", 数据!$E$1, \"排名图\")"},
      {"ranking limit typed as a cell", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "=$E$1")},
       "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", $E$1, \"排名图\")"},
      {"ranking limit typed as a range", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "$E$1:$E$2")}, "", kLimitNotInteger},
      {"ranking limit typed as a bare name", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "E1")}, "", kLimitNotInteger},
      {"ranking, second style", "rank_wind", {{"$A$1:$H$32", texts({"指标名称", "2024/12/31"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", 10, \"排名图\")"},
      {"ranking, second style, empty limit", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", , \"排名图\")"},
      {"ranking, second style, limit from a cell", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), panel::pick_step("limit", "$J$1", 1)},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", $J$1, \"排名图\")"},
      {"ranking, second style, limit typed as a range", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "$J$1:$J$2")}, "",
       kLimitNotInteger},
      {"ranking, second style, limit typed as a cell", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "=Sheet2!J1")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", Sheet2!J1, \"排名图\")"},
      {"ranking, second style, limit that adds a call", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "10, OTHER()")}, "",
       kLimitNotInteger},
      // Whole numbers as Python's int() reads them go in as plain digits.
      {"ranking full-width limit", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "１５")}, "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", 15, \"排名图\")"},
      {"ranking limit beyond 64 bits means all", "rank", {{"$A$1:$C$21", texts({"g", "n", "v"})}},
       {pick("range", "$A$1:$C$21"), set("limit", "99999999999999999999")},
       "=bc_rank($A$1:$C$21, \"g\", \"n\", \"v\", 9007199254740991, \"排名图\")"},
      {"ranking, second style, full-width limit", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "１２")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", 12, \"排名图\")"},
      {"ranking, second style, underscore and ideographic blank", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "\u30001_0")},
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", 10, \"排名图\")"},
      {"ranking, second style, fraction", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32"), pick("group_by_range", "$B$1:$H$1"), set("limit", "2.5")}, "", kLimitNotInteger},
      {"ranking, second style, without group range", "rank_wind", {{"$A$1:$H$32", texts({"指标名称"})}},
       {pick("range", "$A$1:$H$32")}, "", "请完整填写所有必要信息"},
  };
  // Cases run in order on one fixture; run_case resets the host each time and view_ follows each
  // newly opened dialog.
  for (const auto& c : cases) run_case(c, host_, view_);
}

// The "选择" of a ranking limit and of a chart title takes one cell: a pick
// of more is refused and the field keeps its text.
TEST_F(ChartDialogTest, LimitAndTitlePicksTakeOneCell) {
  // kept is the field's text before the pick, which a refused pick must leave unchanged.
  struct {
    const char* key;
    const char* field;
    const char* kept;
  } cases[] = {
      {"rank", "limit", "10"},       {"rank_wind", "limit", "10"}, {"wordcloud", "chart_title", "词云图"},
      {"bar3d", "title", "3D柱状图"}, {"rank", "title", "排名图"},  {"GeoLineDialog", "title", "地理线图"},
  };
  // Covers keyed dialogs, a keyless one opened by class name, and both limit and title fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.field);
    // A fresh host per case, so prompts.back() below is this case's prompt.
    host_ = FakeDialogHost();
    auto d = open_dialog(c.key);
    // A two-cell answer to the field's select button; the dialog must refuse it before touching
    // the field.
    panel::drive(*d, host_, {panel::pick_step(c.field, "$E$1:$E$2", 2)});
    // view_ is this dialog's window, so its errors come only from this pick.
    ASSERT_EQ(view_->errors().size(), 1u);
    EXPECT_EQ(view_->errors()[0].message, "只能选择一个单元格");
    EXPECT_EQ(d->get(c.field), c.kept);
    // The last prompt the host showed, title and text joined by |, is the one-cell prompt, so the
    // select button asked for a cell rather than a range.
    EXPECT_EQ(host_.prompts.back(), "请选取单元格|选择区域");
  }
}

// A treemap or sunburst path that is an address is read by the chart as the
// cells it names: the insertion is told so, so the cell written must lie
// outside it (a whole row included). A path of names is no address.
TEST_F(ChartDialogTest, PathPickedAsCellsIsReadByTheChart) {
  // Four header texts; the loop copies them per case and adds one more.
  const auto headers = texts({"大类", "子类", "子子类", "数值"});
  // reads lists the addresses the written formula is expected to declare as read by the chart.
  struct {
    const char* key;
    Step path;
    std::vector<std::string> reads;
  } cases[] = {
      {"treemap", pick("path", "$1:$1"), {"$1:$1"}},
      {"treemap", pick("path", "层级!$A:$C"), {"层级!$A:$C"}},
      {"sunburst", pick("path_column", "$A$1:$C$1"), {"$A$1:$C$1"}},
      {"sunburst", set("path_column", "大类,子类"), {}},
      {"treemap", set("path", "A1"), {}},  // a name, as the chart reads it
  };
  // Each case picks whole columns A to D as data, then sets the path in a different way.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.path.value);
    host_ = FakeDialogHost();
    // An extra header named A1 is appended so the last case's typed path A1 names a real column
    // and passes the name check at OK.
    host_.headers["$A:$D"] = headers;
    host_.headers["$A:$D"].push_back(Value("A1"));
    auto d = open_dialog(c.key);
    // Range first, then the path, so the path is set on a dialog whose columns are already filled.
    panel::drive(*d, host_, {pick("range", "$A:$D"), c.path});
    // The value column is chosen directly rather than through a step; its field name differs
    // between the two charts.
    d->choose(c.key == std::string("treemap") ? "value_column" : "values_column", "数值");
    d->press_ok();
    view_->advance(200);
    ASSERT_EQ(host_.writes.size(), 1u);
    // text_reads lists what the insertion is told the chart reads: a path given as an address,
    // whole row or whole columns included, appears here so the written cell is placed outside it,
    // while a path of names adds nothing.
    EXPECT_EQ(host_.writes[0].text_reads, c.reads);
  }
}

// A path of names is checked at OK against the data range's first row read
// then, with the separators and blanks the chart reads: a name no column
// has is refused naming it and the row (nothing written, the dialog open);
// a path picked as cells is the chart's to read.
TEST_F(ChartDialogTest, TypedPathNamesHeadColumnsOfTheRange) {
  // The header row of the data range, served only for $A$1:$D$13.
  const auto header = texts({"大类", "子类", "子子类", "数值"});
  // The refusal names the missing column, the data range address and its first row joined by 、,
  // all as read when OK is pressed.
  const std::string refused = "插入公式失败: 列“小类”不在区域 $A$1:$D$13 的第一行中（第一行: 大类、子类、子子类、数值）；"
                              "请改正列名或重新选择数据区域";
  // error holds the expected refusal; success cases only check the write and the closed window.
  struct {
    const char* key;
    const char* path;
    std::string error;  // empty: written
  } cases[] = {
      {"treemap", "大类,子类,子子类", ""},
      {"treemap", " 大类 ，子类；子子类,", ""},
      {"sunburst", "大类;子子类", ""},
      {"treemap", "大类,小类", refused},
      {"sunburst", "小类", refused},
      {"treemap", "大类,子类 别", "插入公式失败: 列“子类 别”不在区域 $A$1:$D$13 的第一行中（第一行: 大类、子类、子子类、数值）；"
                                  "请改正列名或重新选择数据区域"},
      {"sunburst", "$E$1:$F$1", ""},  // cells: the chart reads them
  };
  // Typed paths on both charts, with varied separators and one cell address.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.path);
    host_ = FakeDialogHost();
    // Only this address has headers, so the check at OK reads the first row of exactly the picked
    // range.
    host_.headers["$A$1:$D$13"] = header;
    auto d = open_dialog(c.key);
    // Treemap and sunburst name their path and value fields differently; this flag picks the
    // names.
    const bool treemap = c.key == std::string("treemap");
    // Typed, not picked: a path of names gets the header check, while $E$1:$F$1 in the last case
    // reads as cells and is passed to the chart even though E and F lie outside the range.
    panel::drive(*d, host_, {pick("range", "$A$1:$D$13"), set(treemap ? "path" : "path_column", c.path)});
    d->choose(treemap ? "value_column" : "values_column", "数值");
    d->press_ok();
    view_->advance(200);
    // Separators may be ASCII or full-width commas or semicolons, with blanks around names and a
    // trailing separator allowed; a blank inside a name stays part of it, so 子类 别 matches no
    // column and is refused.
    if (c.error.empty()) {
      EXPECT_EQ(host_.writes.size(), 1u);
      EXPECT_TRUE(view_->destroyed());
    } else {
      // The refusal is shown as one error box, nothing is written and the window stays open for
      // correction.
      ASSERT_EQ(view_->errors().size(), 1u);
      EXPECT_EQ(view_->errors()[0].message, c.error);
      EXPECT_TRUE(host_.writes.empty());
      EXPECT_FALSE(view_->destroyed());
    }
  }
}

// The second set of chart dialogs: each worked example, then the edges of
// its fields (optional columns left empty, titles, missing fields).
TEST_F(ChartDialogTest, SecondSetFormulaWrittenForTheFields) {
  // Refusal shown when a required column is left unfilled.
  const char* kFill = "请完整填写所有必要信息";
  // Refusal used by charts that check required ranges and cells instead.
  const char* kChoose = "请完整选择所有必要区域和单元格";
  // Header rows shared by several cases each; every case still maps them to its own address.
  const auto heat = texts({"日期", "北京最高气温"});
  const auto fall = texts({"类别", "值"});
  const auto candle = texts({"日期", "开盘", "收盘", "最低", "最高"});
  const auto kline = texts({"日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"});
  const auto scatter = texts({"X轴字段", "Y轴字段", "悬浮文字字段", "散点大小字段", "颜色字段"});
  const auto network = texts({"源节点", "目标节点", "权重", "源节点分类", "源节点大小", "目标节点大小"});
  // Heat map order defaults to 周 and a title of blanks is kept as typed. Network six then three
  // columns shows that a second pick refills only as many columns as the new header has and keeps
  // the earlier optional ones. Map types left unchosen become empty strings. The income Sankey has
  // no header reads: both ranges go in as references and title and unit are always quoted, even
  // =A1.
  const FormulaCase cases[] = {
      // Calendar heat map.
      {"heat map worked example", "heatmap", {{"$A$1:$B$522", heat}}, {pick("range", "$A$1:$B$522")},
       R"(=bc_calendar_heatmap($A$1:$B$522, "日期", "北京最高气温", "周", "热力图"))"},
      {"heat map by month, title cleared", "heatmap", {{"$A$1:$B$522", heat}},
       {pick("range", "$A$1:$B$522"), choose("orient", "月"), set("chart_title", "")},
       R"(=bc_calendar_heatmap($A$1:$B$522, "日期", "北京最高气温", "月", ""))"},
      {"heat map title of blanks", "heatmap", {{"$A$1:$B$522", heat}},
       {pick("range", "$A$1:$B$522"), set("chart_title", "  ")},
       R"(=bc_calendar_heatmap($A$1:$B$522, "日期", "北京最高气温", "周", "  "))"},
      {"heat map header with a quote", "heatmap", {{"$A$1:$B$9", texts({"日\"期", "值"})}},
       {pick("range", "$A$1:$B$9")}, R"(=bc_calendar_heatmap($A$1:$B$9, "日""期", "值", "周", "热力图"))"},
      {"heat map one column", "heatmap", {{"$A$1:$A$9", texts({"日期"})}}, {pick("range", "$A$1:$A$9")}, "", kFill},
      {"heat map without range", "heatmap", {}, {set("chart_title", "x")}, "", kFill},
      // Waterfall, funnel, pyramid funnel.
      {"waterfall worked example", "waterfall", {{"$A$1:$B$6", fall}}, {pick("range", "$A$1:$B$6")},
       R"(=bc_waterfall($A$1:$B$6, "类别", "值", "瀑布图"))"},
      {"waterfall title =A1", "waterfall", {{"$A$1:$B$6", fall}}, {pick("range", "$A$1:$B$6"), set("chart_title", "=A1")},
       R"(=bc_waterfall($A$1:$B$6, "类别", "值", A1))"},
      {"waterfall title $B$2", "waterfall", {{"$A$1:$B$6", fall}},
       {pick("range", "$A$1:$B$6"), set("chart_title", "$B$2")}, R"(=bc_waterfall($A$1:$B$6, "类别", "值", $B$2))"},
      {"waterfall title Sheet1!A1", "waterfall", {{"$A$1:$B$6", fall}},
       {pick("range", "$A$1:$B$6"), set("chart_title", "Sheet1!A1")},
       R"(=bc_waterfall($A$1:$B$6, "类别", "值", Sheet1!A1))"},
      {"waterfall title ending in !", "waterfall", {{"$A$1:$B$6", fall}},
       {pick("range", "$A$1:$B$6"), set("chart_title", "涨了!")}, R"(=bc_waterfall($A$1:$B$6, "类别", "值", "涨了!"))"},
      {"waterfall one column", "waterfall", {{"$A$1:$A$6", texts({"类别"})}}, {pick("range", "$A$1:$A$6")}, "", kFill},
      {"funnel worked example", "funnel", {{"$A$1:$B$5", texts({"行为字段", "数量字段"})}},
       {pick("range", "$A$1:$B$5")}, R"(=bc_funnel($A$1:$B$5, "行为字段", "数量字段", "漏斗图"))"},
      {"pyramid funnel worked example", "funnel_pyramid", {{"$A$1:$B$6", texts({"阶段", "值"})}},
       {pick("range", "$A$1:$B$6")}, R"(=bc_funnel_pyramid($A$1:$B$6, "阶段", "值", "金字塔漏斗图"))"},
      {"pyramid funnel title cleared", "funnel_pyramid", {{"$A$1:$B$6", texts({"阶段", "值"})}},
       {pick("range", "$A$1:$B$6"), set("chart_title", "")}, R"(=bc_funnel_pyramid($A$1:$B$6, "阶段", "值", ""))"},
      // Relation graph and tree.
      {"graph worked example", "graph", {{"$A$1:$B$6", texts({"来源", "目标"})}}, {pick("range", "$A$1:$B$6")},
       R"(=bc_graph($A$1:$B$6, "来源", "目标", "关系图"))"},
      {"graph one column in both lists", "graph", {{"$A$1:$B$6", texts({"来源", "目标"})}},
       {pick("range", "$A$1:$B$6"), choose("target_column", "来源")}, R"(=bc_graph($A$1:$B$6, "来源", "来源", "关系图"))"},
      {"tree worked example", "tree", {{"$A$1:$B$6", texts({"父节点", "子节点"})}}, {pick("range", "$A$1:$B$6")},
       R"(=bc_tree($A$1:$B$6, "父节点", "子节点", "树图"))"},
      {"tree title from another sheet", "tree", {{"$A$1:$B$6", texts({"父节点", "子节点"})}},
       {pick("range", "$A$1:$B$6"), set("title", "'表 2'!$C$1")},
       R"(=bc_tree($A$1:$B$6, "父节点", "子节点", '表 2'!$C$1))"},
      {"tree one header", "tree", {{"$A$1:$A$6", texts({"父节点"})}}, {pick("range", "$A$1:$A$6")}, "", kFill},
      // Candlestick and K-line.
      {"candlestick worked example", "candlestick", {{"$A$1:$E$6", candle}}, {pick("range", "$A$1:$E$6")},
       R"(=bc_candlestick($A$1:$E$6, "日期", "开盘", "收盘", "最低", "最高", "K线图"))"},
      {"candlestick title picked", "candlestick", {{"$A$1:$E$6", candle}},
       {pick("range", "$A$1:$E$6"), panel::pick_step("chart_title", "$H$1", 1)},
       R"(=bc_candlestick($A$1:$E$6, "日期", "开盘", "收盘", "最低", "最高", $H$1))"},
      {"candlestick three headers", "candlestick", {{"$A$1:$C$6", texts({"日期", "开盘", "收盘"})}},
       {pick("range", "$A$1:$C$6")}, "", kFill},
      {"K-line worked example", "kchart", {{"$A$1:$F$31", kline}}, {pick("range", "$A$1:$F$31")},
       R"(=bc_Kchart($A$1:$F$31, "日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"))"},
      {"K-line without volume", "kchart",
       {{"$A$1:$E$31", texts({"日期", "开盘价", "最高价", "最低价", "收盘价"})}}, {pick("range", "$A$1:$E$31")}, "",
       kChoose},
      // Plotting family.
      {"scatter worked example", "scatter", {{"$A$1:$E$10", scatter}}, {pick("range", "$A$1:$E$10")},
       R"(=bc_Scatter($A$1:$E$10, "X轴字段", "Y轴字段", "悬浮文字字段", "散点大小字段", "颜色字段"))"},
      {"scatter three columns", "scatter", {{"$A$1:$C$10", texts({"x", "y", "h"})}}, {pick("range", "$A$1:$C$10")},
       R"(=bc_Scatter($A$1:$C$10, "x", "y", "h", "", ""))"},
      {"area worked example", "area", {{"$A$1:$D$6", texts({"X轴字段", "Y轴字段", "颜色字段", "线条分组字段"})}},
       {pick("range", "$A$1:$D$6")}, R"(=bc_Area($A$1:$D$6, "X轴字段", "Y轴字段", "颜色字段", "线条分组字段"))"},
      {"area two columns", "area", {{"$A$1:$B$6", texts({"x", "y"})}}, {pick("range", "$A$1:$B$6")},
       R"(=bc_Area($A$1:$B$6, "x", "y", "", ""))"},
      {"line worked example", "line", {{"$A$1:$C$7", texts({"X轴字段", "Y轴字段", "颜色字段"})}},
       {pick("range", "$A$1:$C$7")}, R"(=bc_Line($A$1:$C$7, "X轴字段", "Y轴字段", "颜色字段"))"},
      {"line two columns", "line", {{"$A$1:$B$7", texts({"x", "y"})}}, {pick("range", "$A$1:$B$7")}, "",
       "请完整选择所有区域和列名"},
      {"pie worked example", "pie", {{"$A$1:$B$4", texts({"类别", "值"})}}, {pick("range", "$A$1:$B$4")},
       R"(=bc_Pie($A$1:$B$4, "类别", "值"))"},
      {"pie one column", "pie", {{"$A$1:$A$4", texts({"类别"})}}, {pick("range", "$A$1:$A$4")}, "", kFill},
      {"bar worked example", "bar", {{"$A$1:$C$13", texts({"X轴字段", "y轴字段", "颜色字段"})}},
       {pick("range", "$A$1:$C$13")}, R"(=bc_Bar($A$1:$C$13, "X轴字段", "y轴字段", "颜色字段"))"},
      {"bar two columns", "bar", {{"$A$1:$B$13", texts({"x", "y"})}}, {pick("range", "$A$1:$B$13")},
       R"(=bc_Bar($A$1:$B$13, "x", "y", ""))"},
      // Region map and the keyless route map.
      {"region map worked example", "map", {{"$A$1:$B$16", texts({"地区", "值"})}},
       {pick("range", "$A$1:$B$16"), choose("map_type", "china")},
       R"(=bc_Map($A$1:$B$16, "地区", "值", "china", "地图", "蓝色"))"},
      {"region map without map type, title from a cell", "map", {{"$A$1:$B$16", texts({"地区", "值"})}},
       {pick("range", "$A$1:$B$16"), set("title", "=A1"), choose("color_series", "灰色")},
       R"(=bc_Map($A$1:$B$16, "地区", "值", "", A1, "灰色"))"},
      {"region map one column", "map", {{"$A$1:$A$16", texts({"地区"})}}, {pick("range", "$A$1:$A$16")}, "", kChoose},
      {"route map (no key) worked example", "GeoLineDialog", {{"$A$1:$C$4", texts({"起点城市", "终点城市", "值"})}},
       {pick("range", "$A$1:$C$4"), choose("map_type", "china")},
       R"(=bc_GeoLine($A$1:$C$4, "起点城市", "终点城市", "值", "china", "地理线图", "蓝色"))"},
      {"route map (no key) title picked", "GeoLineDialog", {{"$A$1:$C$4", texts({"a", "b", "c"})}},
       {pick("range", "$A$1:$C$4"), panel::pick_step("title", "$E$1", 1), choose("color_series", "红色")},
       R"(=bc_GeoLine($A$1:$C$4, "a", "b", "c", "", $E$1, "红色"))"},
      {"route map (no key) two headers", "GeoLineDialog", {{"$A$1:$B$4", texts({"a", "b"})}},
       {pick("range", "$A$1:$B$4")}, "", kFill},
      // Network.
      {"network worked example", "network", {{"$A$1:$F$10", network}}, {pick("range", "$A$1:$F$10")},
       R"(=bc_Network($A$1:$F$10, "源节点", "目标节点", "权重", "源节点分类", "源节点大小", "目标节点大小"))"},
      {"network three columns", "network", {{"$A$1:$C$10", texts({"s", "t", "w"})}}, {pick("range", "$A$1:$C$10")},
       R"(=bc_Network($A$1:$C$10, "s", "t", "w", "", "", ""))"},
      {"network four columns", "network", {{"$A$1:$D$10", texts({"s", "t", "w", "c"})}}, {pick("range", "$A$1:$D$10")},
       R"(=bc_Network($A$1:$D$10, "s", "t", "w", "c", "", ""))"},
      {"network six then three columns", "network",
       {{"$A$1:$F$10", network}, {"$H$1:$J$10", texts({"s", "t", "w"})}},
       {pick("range", "$A$1:$F$10"), pick("range", "$H$1:$J$10")},
       R"(=bc_Network($H$1:$J$10, "s", "t", "w", "源节点分类", "源节点大小", "目标节点大小"))"},
      {"network two columns", "network", {{"$A$1:$B$10", texts({"s", "t"})}}, {pick("range", "$A$1:$B$10")}, "",
       kChoose},
      // Income Sankey: two ranges and two always-quoted entries.
      {"income sankey worked example", "sankey_financial", {},
       {pick("range1", "$A$1:$B$21"), pick("range2", "$D$1:$G$24")},
       R"(=bc_Sankey_income($A$1:$B$21, $D$1:$G$24, "收入表桑基图", "亿"))"},
      {"income sankey empty texts", "sankey_financial", {},
       {pick("range1", "$A$1:$B$21"), pick("range2", "$D$1:$G$24"), set("title", ""), set("unit", "")},
       R"(=bc_Sankey_income($A$1:$B$21, $D$1:$G$24, "", ""))"},
      {"income sankey title that looks like a reference", "sankey_financial", {},
       {pick("range1", "$A$1:$B$21"), pick("range2", "$A$1:$B$21"), set("title", "=A1"), set("unit", "万\"元")},
       R"(=bc_Sankey_income($A$1:$B$21, $A$1:$B$21, "=A1", "万""元"))"},
      {"income sankey ranges on another sheet", "sankey_financial", {},
       {pick("range1", "'收入 表'!$A$1:$B$21"), pick("range2", "'收入 表'!$D$1:$G$24")},
       R"(=bc_Sankey_income('收入 表'!$A$1:$B$21, '收入 表'!$D$1:$G$24, "收入表桑基图", "亿"))"},
      {"income sankey second range only", "sankey_financial", {}, {pick("range2", "$D$1:$G$24")}, "", kChoose},
      {"income sankey first range only", "sankey_financial", {}, {pick("range1", "$A$1:$B$21")}, "", kChoose},
  };
  // Same replay as the first set: one formula or one refusal per case.
  for (const auto& c : cases) run_case(c, host_, view_);
  // run_case replaces host_ per case, so header_reads holds only the last case's reads; the last
  // case is an income Sankey range pick, which must read no header.
  EXPECT_TRUE(host_.header_reads.empty());  // the income Sankey dialog refills nothing
}

// Opening each dialog builds its window; only the window's texts and layout are checked.
TEST_F(ChartDialogTest, WindowTextsAndFieldsOfEachDialog) {
  // geometry is compared as the view reports it; labels are the step texts in order, including
  // embedded newlines.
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
      {"heatmap", "生成热力图", "576x648+672+216",
       {"第一步：选择数据区域", "第二步：指定日期列名", "第三步：指定值列名", "第四步：选择周/月",
        "第五步：图表标题（可选）"}},
      {"candlestick", "生成K线图", "576x540+672+270",
       {"第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域)", "第二步：指定日期列名", "第三步：指定开盘价列名",
        "第四步：指定收盘价列名", "第五步：指定最低价列名", "第六步：指定最高价列名", "第七步：图表标题（可选）"}},
      {"kchart", "生成K线图", "576x756+672+162",
       {"第一步：选择数据区域", "第二步：选择日期字段", "第三步：选择开盘价字段", "第四步：选择最高价字段",
        "第五步：选择最低价字段", "第六步：选择收盘价字段", "第七步：选择成交量字段"}},
      {"line", "生成折线图", "576x432+672+324",
       {"第一步：选择数据区域", "第二步：选择X轴字段列名", "第三步：选择Y轴字段列名", "第四步：选择分类字段列名"}},
      {"sankey_financial", "生成财报桑基图", "576x540+672+270",
       {"第一步：选择区域1", "第二步：选择区域2", "第三步：图表标题（可选）", "第四步：数值单位（可选）"}},
      {"map", "生成地图", "576x756+672+162",
       {"第一步：选择数据区域", "第二步：选择地区字段", "第三步：选择数值字段", "第四步：选择地图类型",
        "第五步：图表标题（可选）", "第六步：颜色系列"}},
      {"GeoLineDialog", "生成地理线图", "576x540+672+270",
       {"第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含起点城市、终点城市和权重三列)",
        "第二步：指定起点城市列名", "第三步：指定终点城市列名", "第四步：指定权重列名", "第五步：选择地图类型",
        "第六步：图表标题（可选）", "第七步：颜色系列"}},
  };
  // Covers first-set, second-set and keyless dialogs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Opening replaces view_, so the title, geometry and labels checked are this dialog's window.
    auto d = open_dialog(c.key);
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
  // map_type starts empty even though its list has entries, unlike color_series, which starts on
  // its first entry.
  EXPECT_EQ(d->get("map_type"), "");
  // Eight entries: the five present even with an empty registry, then three that registry.json
  // adds.
  EXPECT_EQ(view_->list_items(d->controls().at("map_type")),
            (std::vector<std::string>{"china", "china-cities", "world", "world_china_provinces", "广东", "北京", "台湾",
                                      "安徽"}));
}

// Checks which fields a repeated range pick resets and which it keeps.
TEST_F(ChartDialogTest, PickingAgainResetsColumnsAndKeepsOtherFields) {
  // Two header rows for two addresses: four columns, then two.
  host_.headers["$A$1:$D$8"] = texts({"a", "b", "c", "d"});
  host_.headers["$A$1:$B$8"] = texts({"p", "q"});
  auto d = ChartDialogFactory::create_dialog("map_ts");
  // The second argument is the pick's cell count; the host answers the next select press with this
  // address.
  host_.answer_pick("$A$1:$D$8", 32);
  d->press_pick("range");
  // Changes the date column away from its refilled first entry.
  d->choose("date_column", "d");
  // var(...).set writes a field directly, bypassing the step helpers.
  d->var("map_type").set("world");
  d->var("chart_title").set("我的");
  host_.answer_pick("$A$1:$D$8", 32);
  d->press_pick("range");  // the same address: read again, choices reset
  // The earlier choice of d is undone: the column falls back to the header's first entry.
  EXPECT_EQ(d->get("date_column"), "a");
  // Both picks of the same address read the header, one read each.
  EXPECT_EQ(host_.header_reads.size(), 2u);
  // A narrower range whose header has two entries.
  host_.answer_pick("$A$1:$B$8", 16);
  d->press_pick("range");
  // The first two column fields take the new header entries in order.
  EXPECT_EQ(d->get("date_column"), "p");
  EXPECT_EQ(d->get("province_column"), "q");
  EXPECT_EQ(d->get("value_column"), "c");  // beyond the new header: kept
  // Fields that are not column choices keep their values across a new pick.
  EXPECT_EQ(d->get("map_type"), "world");
  EXPECT_EQ(d->get("chart_title"), "我的");
  // The next select press is answered as cancelled.
  host_.answer_cancel();
  d->press_pick("range");
  EXPECT_EQ(host_.header_reads.size(), 3u);  // a cancelled pick reads nothing
}

// The group range pick is a second range field that must not act like the data range pick.
TEST_F(ChartDialogTest, RankWindGroupRangeRefillsNothing) {
  host_.headers["$A$1:$H$32"] = texts({"指标名称"});
  auto d = ChartDialogFactory::create_dialog("rank_wind");
  // Seven cells, one header row across B to H.
  host_.answer_pick("$B$1:$H$1", 7);
  d->press_pick("group_by_range");
  // Only the data range pick refills columns; picking the group range reads no header and leaves
  // the name column empty.
  EXPECT_TRUE(host_.header_reads.empty());
  EXPECT_EQ(d->get("name_column"), "");
}

// Expected rows: {sheet name, rows, columns, the header row, the first data row}.
TEST_F(ChartDialogTest, ExampleButtonWritesTheSampleSheetAndCloses) {
  // header and first may be shorter than the table is wide; only their leading cells are checked.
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
      {"heatmap", "热力图示例数据", 522, 2, {"日期", "北京最高气温"}, {"2024/01/01"}},
      {"waterfall", "瀑布图示例数据", 6, 2, {"类别", "值"}, {"初始", "100"}},
      {"funnel", "漏斗图示例数据", 5, 2, {"行为字段", "数量字段"}, {"访问", "100"}},
      {"funnel_pyramid", "金字塔漏斗图示例数据", 6, 2, {"阶段", "值"}, {"访问", "1000"}},
      {"graph", "关系图示例数据", 6, 2, {"来源", "目标"}, {"节点A", "节点B"}},
      {"tree", "树图示例数据", 6, 2, {"父节点", "子节点"}, {"A", "B"}},
      {"candlestick", "K线图示例数据", 6, 5, {"日期", "开盘", "收盘", "最低", "最高"}, {"2023-01-01", "10", "12", "9", "13"}},
      {"kchart", "K线图示例数据", 31, 6, {"日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"},
       {"2023-01-01", "10", "15", "9", "13", "100"}},
      {"scatter", "散点图示例数据", 10, 5, {"X轴字段", "Y轴字段", "悬浮文字字段", "散点大小字段", "颜色字段"},
       {"10", "20", "样本A1", "15", "类别A"}},
      {"area", "面积图示例数据", 6, 4, {"X轴字段", "Y轴字段", "颜色字段", "线条分组字段"}, {"A", "10", "Red", "Group 1"}},
      {"line", "折线图示例数据", 7, 3, {"X轴字段", "Y轴字段", "颜色字段"}, {"2024-01", "100", "北美"}},
      {"pie", "饼图示例数据", 4, 2, {"类别", "值"}, {"A", "30"}},
      {"bar", "柱状图示例数据", 13, 3, {"X轴字段", "y轴字段", "颜色字段"}, {"Q1", "120", "产品A"}},
      {"map", "地图示例数据", 16, 2, {"地区", "值"}, {"北京", "100"}},
      {"network", "网络图示例数据", 10, 6, {"源节点", "目标节点", "权重", "源节点分类", "源节点大小", "目标节点大小"},
       {"A", "B", "10", "分类1", "10", "20"}},
      {"sankey_financial", "收入桑基图示例数据", 24, 7, {"节点名", "节点类型", "", "源节点", "目标节点", "值", "同比"},
       {"营业总收入", "收入", "", "营业收入", "营业总收入", "4205.06", "0.94%"}},
      {"GeoLineDialog", "地理线图示例数据", 4, 3, {"起点城市", "终点城市", "值"}, {"北京", "上海", "100"}},
  };
  // Every dialog in both sets, the keyless one included, has a sample sheet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A fresh host per case, so sheets holds only this dialog's sheet.
    host_ = FakeDialogHost();
    auto d = open_dialog(c.key);
    // The example button writes one sample sheet through the host and closes the window.
    d->press_example();
    EXPECT_TRUE(view_->destroyed());
    ASSERT_EQ(host_.sheets.size(), 1u);
    const auto& s = host_.sheets[0];
    EXPECT_EQ(s.name, c.sheet);
    // ASSERT rather than EXPECT, so the at() calls below stay inside the table.
    ASSERT_EQ(s.table.rows(), c.rows);
    ASSERT_EQ(s.table.cols(), c.cols);
    // Headers are compared as text Values, including the empty separator header of the income
    // Sankey.
    for (std::size_t i = 0; i < c.header.size(); ++i) EXPECT_EQ(s.table.at(0, i), Value(c.header[i]));
    // Data cells are compared through py_str, so numbers match their text form, for example 30000
    // or 0.7175037389538306; a shorter expected list checks only leading cells, as the bar3d and
    // heatmap rows do.
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(py_str(s.table.at(1, i)), c.first[i]);
  }
}

TEST_F(ChartDialogTest, LineChartSampleKeepsItsDecimals) {
  // Built with the factory directly; no range pick is needed to press the example button.
  auto d = ChartDialogFactory::create_dialog("line3d");
  d->press_example();
  const auto& t = host_.sheets.at(0).table;
  // Compared as Value, so 0.5 and 1.5 must stay numbers, not text or rounded values.
  EXPECT_EQ(t.at(2, 2), Value(0.5));
  EXPECT_EQ(t.at(3, 1), Value(1.5));
  // The last row's Z holds the whole number 28.
  EXPECT_EQ(t.at(11, 2), Value(28));
  EXPECT_EQ(t.at(0, 0), Value("X轴"));
}

TEST(HeatmapSample, EveryDayOnceWithSeededValuesInRange) {
  // Two generators seeded 7 and one seeded 8, so equal seeds must give equal tables and a
  // different seed a different one.
  std::mt19937 a(7), b(7), c(8);
  const ExampleTable t = heatmap_example_table(a);
  // 522 rows: a header plus 521 days.
  ASSERT_EQ(t.size(), 522u);
  EXPECT_EQ(t == heatmap_example_table(b), true);   // one seed, one table
  EXPECT_EQ(t == heatmap_example_table(c), false);  // another seed, other values
  EXPECT_EQ(t[1][0], Value("2024/01/01"));
  // 2024 is a leap year: row 1 is January 1, row 60 is January 1 plus 59 days, February 29, and
  // row 61 is March 1.
  EXPECT_EQ(t[60][0], Value("2024/02/29"));
  EXPECT_EQ(t[61][0], Value("2024/03/01"));
  // Row 367 is January 1 plus 366 days, the first day of 2025; row 521 is 154 days later, June 4.
  EXPECT_EQ(t[367][0], Value("2025/01/01"));
  EXPECT_EQ(t[521][0], Value("2025/06/04"));
  // Collects each value so the count below can show every whole number from 10 to 30 appears.
  std::set<std::int64_t> seen;
  for (std::size_t i = 1; i < t.size(); ++i) {
    ASSERT_TRUE(t[i][0].is_text());
    // Comparing the texts gives date order only because the year/month/day form is zero padded;
    // strict order also rules out any repeated day.
    if (i > 1) ASSERT_LT(t[i - 1][0].as_text(), t[i][0].as_text());  // in date order, no day twice
    // Read as an integer, so values must be whole numbers.
    const auto v = t[i][1].as_int();
    ASSERT_GE(v, 10);
    ASSERT_LE(v, 30);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 21u);  // both ends occur
}

// The K-line sample is fixed, with no generator argument.
TEST(KlineSample, RisingDaysChainedByTheirCloses) {
  const ExampleTable t = kline_example_table();
  ASSERT_EQ(t.size(), 31u);
  for (std::size_t i = 1; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    // Columns 1 to 4 are read as open, high, low and close, the order of the K-line sample's
    // header.
    const auto open = t[i][1].as_int(), high = t[i][2].as_int(), low = t[i][3].as_int(), close = t[i][4].as_int();
    // Every day rises: close above open, with the high above both and the low below both.
    EXPECT_GT(close, open);
    EXPECT_GT(high, std::max(open, close));
    EXPECT_LT(low, std::min(open, close));
    // Each day opens at the previous day's close.
    if (i > 1) EXPECT_EQ(open, t[i - 1][4].as_int());
  }
  EXPECT_EQ(t[30][0], Value("2023-01-30"));
  // Row 30 is the last day; its volume, column 5, is 460.
  EXPECT_EQ(t[30][5], Value(460));
}

TEST(IncomeSankeySample, TwoTablesSideBySide) {
  // 24 rows of 7 columns: the left table in columns 0 and 1, an empty separator in column 2, the
  // right table in columns 3 to 6.
  const ExampleTable t = income_sankey_example_table();
  ASSERT_EQ(t.size(), 24u);
  int zeros = 0, same_ends = 0;
  for (std::size_t r = 0; r < t.size(); ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(t[r].size(), 7u);
    EXPECT_EQ(t[r][2], Value(""));  // the separator column
    // The left table is shorter, so rows 21 to 23 have empty left cells.
    if (r >= 21) {
      EXPECT_EQ(t[r][0], Value(""));
      EXPECT_EQ(t[r][1], Value(""));
    }
    // Row 0 is the header; the numeric checks start at the first data row.
    if (r == 0) continue;
    // Column 5 must be numeric; on failure the cell's text is printed.
    ASSERT_TRUE(t[r][5].is_numeric()) << py_str(t[r][5]);
    if (t[r][5] == Value(0)) ++zeros;
    // Column 6 is text ending in a percent sign.
    ASSERT_TRUE(t[r][6].is_text());
    EXPECT_EQ(t[r][6].as_text().back(), '%');
    // Counts rows whose source node equals their target node.
    if (t[r][3] == t[r][4]) ++same_ends;
  }
  // Exactly one zero value and five rows with the same two ends.
  EXPECT_EQ(zeros, 1);
  EXPECT_EQ(same_ends, 5);
  EXPECT_EQ(t[23][3], Value("营业收入"));
  EXPECT_EQ(t[20][0], Value("其他业务收入"));
}

TEST(SurfaceSample, MatchesTheReferenceTableCellForCell) {
  // The fixture holds one line per row with cells separated by tabs.
  std::ifstream in(kTestdata + "surface3d_texts.tsv");
  ASSERT_TRUE(in) << "fixture missing";
  // The sample is converted to the text of each cell so it can be compared with the fixture's
  // texts.
  CellArray ours = panel::example_table_texts(surface3d_example_table());
  std::string line;
  std::size_t r = 0;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::string cell;
    // ASSERT_LT stops before at() would read past the sample when the fixture has more rows.
    for (std::size_t c = 0; std::getline(cells, cell, '\t'); ++c) {
      ASSERT_LT(r, ours.rows());
      ASSERT_EQ(ours.at(r, c), Value(cell)) << "row " << r << " column " << c;
    }
    ++r;
  }
  // Both counts must agree, which also catches a fixture shorter than the sample.
  EXPECT_EQ(r, ours.rows());
  EXPECT_EQ(r, 3601u);
}

TEST(Bar3dSample, GridOfXYWithUniformHeights) {
  // Two different seeds: the grid must match while the heights differ.
  std::mt19937 a(1), b(2);
  ExampleTable t1 = bar3d_example_table(a), t2 = bar3d_example_table(b);
  ASSERT_EQ(t1.size(), 577u);
  bool differ = false;
  std::vector<int> seen(13, 0);
  for (std::size_t i = 1; i < t1.size(); ++i) {
    // Row i holds x = (i - 1) / 24 and y = (i - 1) % 24, so the 576 data rows form a 24 by 24
    // grid; for example, row 25 gives x = 1, y = 0.
    EXPECT_EQ(t1[i][0], Value(static_cast<int>((i - 1) / 24)));
    EXPECT_EQ(t1[i][1], Value(static_cast<int>((i - 1) % 24)));
    // Grid coordinates do not depend on the generator.
    EXPECT_EQ(t1[i][0], t2[i][0]);
    // Heights are whole numbers from 0 to 12, counted per height in seen.
    const auto z = t1[i][2].as_int();
    ASSERT_GE(z, 0);
    ASSERT_LE(z, 12);
    ++seen[z];
    differ = differ || !(t1[i][2] == t2[i][2]);
  }
  EXPECT_TRUE(differ);
  // Every height appears more than ten times across the 576 rows.
  for (int n : seen) EXPECT_GT(n, 10);  // every height occurs
}

// The factory's key table: key, class and description of each row, in order.
TEST_F(ChartDialogTest, FactoryKeysAreExact) {
  const struct {
    const char* key;
    const char* class_name;
    const char* desc;
  } table[] = {
      {"wordcloud", "WordCloudDialog", "词云图配置对话框"},
      {"line", "LineChartDialog", "折线图配置对话框"},
      {"pie", "PieChartDialog", "饼图配置对话框"},
      {"bar", "BarChartDialog", "柱状图配置对话框"},
      {"scatter", "ScatterChartDialog", "散点图配置对话框"},
      {"geo", "GeoChartDialog", "地理图配置对话框"},
      {"geoline", "GeoLineChartDialog", "地理线图配置对话框"},
      {"map", "MapDialog", "地图配置对话框"},
      {"network", "NetworkChartDialog", "网络图配置对话框"},
      {"pie_bar", "PieBarChartDialog", "饼图和柱状图组合配置对话框"},
      {"rank", "RankChartDialog", "排名图配置对话框"},
      {"rank_wind", "RankWindChartDialog", "排名图配置对话框 Wind指标风格"},
      {"line3d", "Line3dChartDialog", "三维折线图配置对话框"},
      {"area", "AreaChartDialog", "面积图配置对话框"},
      {"scatter3d", "Scatter3dChartDialog", "三维散点图配置对话框"},
      {"sankey", "SankeyChartDialog", "桑基图配置对话框"},
      {"treemap", "TreemapChartDialog", "矩形树图配置对话框"},
      {"sunburst", "SunburstChartDialog", "旭日图配置对话框"},
      {"map_ts", "MapTsChartDialog", "时间序列地图配置对话框"},
      {"surface3d", "Surface3dChartDialog", "3D曲面图配置对话框"},
      {"pie_ts", "PieTsChartDialog", "时间序列饼图配置对话框"},
      {"map_bar", "MapBarChartDialog", "地图柱状图配置对话框"},
      {"bar3d", "Bar3dChartDialog", "3D柱状图配置对话框"},
      {"heatmap", "HeatmapChartDialog", "热力图配置对话框"},
      {"waterfall", "WaterfallChartDialog", "瀑布图配置对话框"},
      {"funnel", "FunnelChartDialog", "漏斗图配置对话框"},
      {"graph", "GraphChartDialog", "关系图配置对话框"},
      {"tree", "TreeChartDialog", "树图配置对话框"},
      {"funnel_pyramid", "FunnelPyramidChartDialog", "金字塔漏斗图配置对话框"},
      {"candlestick", "CandlestickChartDialog", "K线图配置对话框"},
      {"sankey_financial", "SankeyFinancialChartDialog", "收入表桑基图配置对话框"},
      {"kchart", "KChartDialog", "K线图配置对话框"},
  };
  // The factory's rows in registration order; the keyless row is not among them.
  const auto& map = ChartDialogFactory::dialog_map();
  ASSERT_EQ(map.size(), std::size(table));
  for (std::size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].key);
    EXPECT_EQ(map[i].key, table[i].key);
    EXPECT_EQ(map[i].class_name, table[i].class_name);
    auto a = ChartDialogFactory::create_dialog(table[i].key);
    // A call with a second argument still returns a new object of the same class, distinct from a.
    auto b = ChartDialogFactory::create_dialog(table[i].key, reinterpret_cast<const void*>(0x1));
    EXPECT_NE(a.get(), b.get());
    // Every factory dialog is a TemplateChartDialog that reports its class name and the row it was
    // built from.
    auto* ta = dynamic_cast<TemplateChartDialog*>(a.get());
    ASSERT_NE(ta, nullptr);
    EXPECT_EQ(ta->class_name(), table[i].class_name);
    EXPECT_EQ(ta->row().desc, table[i].desc);
    EXPECT_EQ(dynamic_cast<TemplateChartDialog&>(*b).class_name(), table[i].class_name);
  }
  // Thirty-three dialogs: the keyless one is a row of its own.
  EXPECT_EQ(chart_dialog_rows().size(), 33u);
  // The keyless row is found by class name only.
  const ChartDialogRow* keyless = find_chart_dialog_row("GeoLineDialog");
  ASSERT_NE(keyless, nullptr);
  EXPECT_EQ(keyless->key, "");
  EXPECT_EQ(keyless->desc, "地理线图配置对话框");
  // Wrong case, stray blanks, class names, even of the keyless row, and an empty key all throw a
  // CallError of kind kValue whose message ends with the rejected text.
  for (std::string bad : {"Line", "line ", " pie", "", "WordCloudDialog", "GeoLineDialog", "kChart", "heat map"}) {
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

// Each row of the table is well formed: every argument and required field
// names a field of its row, field names are unique, every row has a sample.
TEST(ChartDialogTable, RowsAreConsistent) {
  // Class names must be unique across all rows, keyless included.
  std::set<std::string> classes;
  for (const auto& row : chart_dialog_rows()) {
    SCOPED_TRACE(row.class_name);
    EXPECT_TRUE(classes.insert(row.class_name).second);
    std::set<std::string> names;
    for (const auto& f : row.fields) EXPECT_TRUE(names.insert(f.name).second) << f.name;
    // Every argument must name a field of the same row.
    for (const auto& a : row.args) EXPECT_EQ(names.count(a.field), 1u) << a.field;
    // The first field of every row is a range field.
    EXPECT_EQ(row.fields.front().kind, FieldKind::kRange);
    // Every row has a sample function; its table has a header and at least one data row, all rows
    // as wide as the header.
    ASSERT_TRUE(row.example);
    const ExampleTable t = row.example();
    ASSERT_GE(t.size(), 2u);
    for (const auto& r : t) EXPECT_EQ(r.size(), t.front().size());
  }
}

// Each map dialog reads the registry while it is built, so a dialog built
// later sees the registry of that moment.
TEST_F(ChartDialogTest, MapDialogsReadTheRegistryAfresh) {
  // The entries present with an empty registry, in list order.
  const std::vector<std::string> fixed = {"china", "china-cities", "world", "world_china_provinces", "广东"};
  auto first = ChartDialogFactory::create_dialog("map");
  // With the test registry, the list shows eight entries.
  EXPECT_EQ(view_->list_items(first->controls().at("map_type")).size(), 8u);
  // Switches the registry mid-test; the fixture's destructor clears the path afterwards.
  set_map_registry_path(kTestdata + "registry_empty.json");
  // Dialogs built after the switch, keyed and keyless, show only the fixed entries.
  for (const char* key : {"map", "GeoLineDialog"}) {
    SCOPED_TRACE(key);
    auto later = open_dialog(key);
    EXPECT_EQ(view_->list_items(later->controls().at("map_type")), fixed);
  }
}

TEST_F(ChartDialogTest, MapDialogFailsToBuildWithoutItsRegistry) {
  // Points at a registry file that does not exist.
  set_map_registry_path(kTestdata + "missing.json");
  // Every dialog with a map list, keyless one included, must fail while it is being built.
  for (const char* key : {"geo", "geoline", "map_ts", "map_bar", "map", "GeoLineDialog"}) {
    SCOPED_TRACE(key);
    try {
      open_dialog(key);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      // The error text must name the missing file.
      EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos) << e.what();
    }
  }
  // A dialog without a map list still builds with the registry missing.
  EXPECT_NO_THROW(ChartDialogFactory::create_dialog("wordcloud"));
}

}  // namespace
}  // namespace bx::plot
