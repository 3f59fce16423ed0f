// The option trees the chart functions build, on small tables.
#include <gtest/gtest.h>

#include "charts/cellplots.h"
#include "charts/test_support.h"
#include "host/log.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace bx::charts {
namespace {

using testing::Capture;
using testing::table;

// Returns the first series of one chart's option in the page captured under that file name.
Json series0(Capture& c, const std::string& file, std::size_t chart = 0) { return c.option(file, chart)["series"][0]; }

TEST(Wordcloud, KeepsRowsAsTheyAreAndEmptyTablesNeedNoColumns) {
  Capture c("wordcloud");
  auto df = table({{"词", "权"}, {"数据", 5.0}, {"数据", 7.0}, {"</script>", 1.0}});
  // Duplicate words stay as separate rows in table order. The text "</script>" comes back from the
  // page unchanged as a name.
  EXPECT_EQ(wordcloud(c.target, df, "词", "权"), "输出词云图");
  const Json s = series0(c, "wordcloud.html");
  EXPECT_EQ(s["type"], "wordCloud");
  EXPECT_EQ(s["data"], Json::parse(R"([{"name":"数据","value":5.0},{"name":"数据","value":7.0},{"name":"</script>","value":1.0}])"));
  EXPECT_EQ(c.option("wordcloud.html")["title"]["text"], "词云图");
  EXPECT_EQ(c.opened, std::vector<std::string>{"wordcloud.html"});

  Capture e("wordcloud_empty");
  // A table without data rows needs neither named column: the call succeeds and the series has no
  // data.
  EXPECT_EQ(wordcloud(e.target, table({{"a", "b"}}), "x", "y", ""), "输出词云图");
  EXPECT_TRUE(series0(e, "wordcloud.html")["data"].empty());
  Capture m("wordcloud_missing");
  // A missing weight column fails the call before anything is written or opened.
  EXPECT_THROW(wordcloud(m.target, df, "词", "无"), CallError);
  EXPECT_FALSE(m.written("wordcloud.html"));
  EXPECT_TRUE(m.opened.empty());
}

TEST(Wordcloud, RowsWithoutAWordOrANumericWeightAreLeftOutAndSaidSo) {
  // The library sizes words by their weight and stops drawing at the first
  // word whose weight is no number: such rows are left out and named in the
  // status text, a blank row inside the data among them (the rows after the
  // data never reach a page).
  const Value e;
  Capture c("wordcloud_left_out");
  // Six rows are left out. Four have a weight that is not a number (empty, the text "多", an error
  // and a date) and are named by their word; two have no word. The text " 12 " and the value -2.0
  // are kept as given.
  auto df = table({{"词", "权"}, {"数据", 5.0}, {"分析", e}, {"图表", "多"}, {"报告", " 12 "}, {e, 3.0},
                   {"错误", Value::error(ErrorCode::kNA)}, {"日期", Value::date(45000)}, {"负数", -2.0}, {e, e}});
  EXPECT_EQ(wordcloud(c.target, df, "词", "权"), "输出词云图（略去 6 行。权重不是数字：分析、图表、错误、日期；没有词：2 行）");
  EXPECT_EQ(series0(c, "wordcloud.html")["data"],
            Json::parse(R"([{"name":"数据","value":5.0},{"name":"报告","value":" 12 "},{"name":"负数","value":-2.0}])"));

  Capture blank("wordcloud_blank_row");
  // The blank row is counted under "没有词" without a name, and the two real rows stay.
  EXPECT_EQ(wordcloud(blank.target, table({{"词", "权"}, {"数据", 5.0}, {e, e}, {"图表", 4.0}}), "词", "权"),
            "输出词云图（略去 1 行。没有词：1 行）");
  EXPECT_EQ(series0(blank, "wordcloud.html")["data"].size(), 2u);

  // Nothing left to draw: refused, no page.
  Capture none("wordcloud_nothing");
  try {
    // Both rows are left out, so the call fails with kValue and the note is appended to the
    // message.
    wordcloud(none.target, table({{"词", "权"}, {"分析", e}, {"图表", "多"}}), "词", "权");
    ADD_FAILURE() << "no error";
  } catch (const CallError& err) {
    EXPECT_EQ(err.kind(), CallError::Kind::kValue);
    EXPECT_STREQ(err.what(), "词云图没有可画的词（略去 2 行。权重不是数字：分析、图表）");
  }
  EXPECT_FALSE(none.written("wordcloud.html"));
}

TEST(LeftOut, NamesFiveRowsPerReasonThenCountsTheRest) {
  LeftOut none;
  EXPECT_EQ(none.note(), "");
  LeftOut l;
  // Seven named rows and one unnamed row give "成环", shown as its first five names then "等 8 行".
  // Reasons appear in the order they were first added.
  for (int i = 1; i <= 7; ++i) l.add("成环", "a" + std::to_string(i));
  l.add("成环");
  l.add("没有词");
  l.add("没有词");
  EXPECT_EQ(l.count(), 10u);
  EXPECT_EQ(l.note(), "（略去 10 行。成环：a1、a2、a3、a4、a5 等 8 行；没有词：2 行）");
}

TEST(Sankey, LinksThatWouldStopTheDrawingAreLeftOutAndSaidSo) {
  // The library draws nothing once a link leads back to where it came from.
  // Self-loops and the link that closes a loop with larger flows are left
  // out; so are rows without a source, target or amount. Totals count the
  // links drawn only.
  const Value e;
  Capture c("sankey_left_out");
  auto df = table({{"s", "t", "v", "c"},
                   {"工资", "收入", 5000.0, "甲"},
                   {"收入", "收入", 3000.0, "甲"},   // itself
                   {"收入", "房租", 2000.0, "甲"},
                   {"房租", "工资", 1000.0, "甲"},   // closes 工资 > 收入 > 房租 > 工资
                   {"房租", "押金", 500.0, "甲"},
                   {e, "收入", 10.0, "甲"},           // no source
                   {"押金", "房租", e, "甲"},         // no amount
                   {e, e, e, e}});                    // a blank row: counted, no label
  // Five rows are left out. The blank row is counted under the missing-value reason but gets no
  // label, so that reason shows two labels and "等 3 行". A node's total is the sum of its drawn
  // links in and out: 收入 is 5000 + 2000 = 7,000, 房租 is 2000 + 500 = 2,500.
  EXPECT_EQ(sankey(c.target, df, "s", "t", "v", "c"),
            "输出桑基图（略去 5 行。来源与去向相同：收入→收入；缺少来源、去向或数值：→收入、押金→房租 等 3 行；成环：房租→工资）");
  const Json s = series0(c, "chart.html");
  std::vector<std::string> names, links;
  for (const auto& n : s["data"]) names.push_back(n["name"]);
  for (const auto& l : s["links"]) links.push_back(l["source"].get<std::string>() + ">" + l["target"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"工资: 5,000", "收入: 7,000", "房租: 2,500", "押金: 500"}));
  EXPECT_EQ(links, (std::vector<std::string>{"工资: 5,000>收入: 7,000", "收入: 7,000>房租: 2,500", "房租: 2,500>押金: 500"}));

  // Loops through several parts of a larger graph: in each, the smallest
  // flows that would close a loop go; links between parts stay.
  Capture big("sankey_loops");
  // Cycle A→B→C→A (9, 8, 7) loses C→A, D⇄E (5, 4) loses E→D, and A⇄B (9, 3) loses B→A. A→C (2)
  // closes nothing once C→A is gone, so 8 - 3 = 5 links remain.
  auto loops = table({{"s", "t", "v"}, {"A", "B", 9.0}, {"B", "C", 8.0}, {"C", "A", 7.0}, {"C", "D", 6.0},
                      {"D", "E", 5.0}, {"E", "D", 4.0}, {"B", "A", 3.0}, {"A", "C", 2.0}});
  EXPECT_EQ(sankey(big.target, loops, "s", "t", "v", ""), "输出桑基图（略去 3 行。成环：C→A、E→D、B→A）");
  EXPECT_EQ(series0(big, "chart.html")["links"].size(), 5u);

  // A loop loses its smallest flow, whatever the colours' order: the flows
  // of 支出类 come first along the links, yet 工资→收入 (5000) stays and
  // 储蓄→工资 (100) goes.
  Capture colours("sankey_loop_colours");
  // The cycle 工资→收入→储蓄→工资 carries 5000, 2500 and 100, so only the 100 link goes.
  auto budget = table({{"s", "t", "v", "c"}, {"工资", "收入", 5000.0, "收入类"}, {"收入", "储蓄", 2500.0, "支出类"},
                       {"储蓄", "工资", 100.0, "支出类"}, {"收入", "房租", 3000.0, "支出类"}});
  EXPECT_EQ(sankey(colours.target, budget, "s", "t", "v", "c"), "输出桑基图（略去 1 行。成环：储蓄→工资）");

  // One column as source and target: every link is a self-loop, nothing to
  // draw, refused without a page.
  Capture same("sankey_same_column");
  try {
    // Using the same column for source and target makes every row a self-loop, so nothing is left
    // and no page is written.
    sankey(same.target, table({{"s", "v"}, {"A", 5.0}, {"B", 3.0}}), "s", "s", "v", "");
    ADD_FAILURE() << "no error";
  } catch (const CallError& err) {
    EXPECT_EQ(err.kind(), CallError::Kind::kValue);
    EXPECT_STREQ(err.what(), "桑基图没有可画的流向（略去 2 行。来源与去向相同：A→A、B→B）");
  }
  EXPECT_FALSE(same.written("chart.html"));
}

TEST(Sankey, TotalsLabelsCategoriesAndLinkOrder) {
  Capture c("sankey");
  auto df = table({{"s", "t", "v", "c"},
                   {"工资", "收入", 5000.0, "收入类"},
                   {"奖金", "收入", 2000.0, "收入类"},
                   {"收入", "房租", 3000.0, "支出类"}});
  // 收入 totals 5000 + 2000 + 3000 = 10,000. 支出类 takes the first colour and its link is listed
  // first, though its row is last.
  EXPECT_EQ(sankey(c.target, df, "s", "t", "v", "c", ""), "输出桑基图");
  const Json s = series0(c, "chart.html");
  std::map<std::string, std::string> node_color;
  for (const auto& n : s["data"]) node_color[n["name"]] = n["itemStyle"]["color"];
  EXPECT_EQ(node_color, (std::map<std::string, std::string>{{"收入: 10,000", "#5470c6"}, {"工资: 5,000", "#91cc75"},
                                                            {"奖金: 2,000", "#91cc75"}, {"房租: 3,000", "#5470c6"}}));
  std::vector<std::string> links;
  for (const auto& l : s["links"]) links.push_back(l["source"].get<std::string>() + ">" + l["target"].get<std::string>() + " " + l["itemStyle"]["color"].get<std::string>());
  EXPECT_EQ(links, (std::vector<std::string>{"收入: 10,000>房租: 3,000 #5470c6", "工资: 5,000>收入: 10,000 #91cc75",
                                             "奖金: 2,000>收入: 10,000 #91cc75"}));
  const Json title = c.option("chart.html")["title"];
  EXPECT_EQ(title["text"], "Sankey-岚砚插件");
  // The title and subtitle are fixed texts whatever the table holds.
  EXPECT_EQ(title["subtext"], "数据来源:ifind  制图:brivexpy.github.io");
  EXPECT_EQ(s["lineStyle"], Json::parse(R"({"opacity":0.2,"curveness":0.5})"));
}

TEST(Sankey, NodesAreNamedByTheirFirstCellAlongTheLinksAndAmountsKeepTheirType) {
  // 1 and 1.0 are one node; the link of amount 3 comes first, so its source
  // cell (1.0) names the node. Whole amounts stay integers in the page.
  Capture c("sankey_cells");
  auto df = table({{"s", "t", "v"}, {1, "x", 2.5}, {1.0, "y", Value(std::int64_t{3})}, {"x", "y", Value(std::int64_t{2})}});
  sankey(c.target, df, "s", "t", "v", "", "");
  const Json s = series0(c, "chart.html");
  std::vector<std::string> names;
  for (const auto& n : s["data"]) names.push_back(n["name"]);
  // 1.0 totals 3 + 2.5 = 5.5 and prints 6; y totals 3 + 2 = 5; x totals 2.5 + 2 = 4.5 and prints
  // 4.
  EXPECT_EQ(names, (std::vector<std::string>{"1.0: 6", "y: 5", "x: 4"}));  // 5.5 and 4.5 round half to even
  ASSERT_EQ(s["links"].size(), 3u);
  EXPECT_TRUE(s["links"][0]["value"].is_number_integer());
  EXPECT_EQ(s["links"][0]["value"], 3);
  EXPECT_EQ(s["links"][1]["value"], 2.5);
  EXPECT_EQ(s["links"][1]["source"], "1.0: 6");
  EXPECT_EQ(s["links"][2]["target"], "y: 5");
}

TEST(Sankey, ElevenCategoriesEmptyColourAndBadAmounts) {
  std::vector<std::vector<Value>> rows = {{"s", "t", "v", "c"}};
  // Eleven categories k10 to k20, one per link, so the colour list has to wrap.
  for (int i = 0; i < 11; ++i) rows.push_back({"a" + std::to_string(i), "b", 2.5, "k" + std::to_string(10 + i)});
  Capture c("sankey11");
  sankey(c.target, table(rows), "s", "t", "v", "c", "流向");
  const Json links = series0(c, "chart.html")["links"];
  EXPECT_EQ(links[0]["itemStyle"]["color"], "#5470c6");
  // The eleventh category wraps round to the first colour, while the tenth keeps its own.
  EXPECT_EQ(links[10]["itemStyle"]["color"], "#5470c6");
  EXPECT_EQ(links[9]["itemStyle"]["color"], "#9a60b4");
  EXPECT_EQ(links[0]["source"], "a0: 2");  // 2.5 rounds half to even

  Capture one("sankey_one_colour");
  // With no colour column, every link takes the first colour.
  EXPECT_EQ(sankey(one.target, table(rows), "s", "t", "v", "", ""), "输出桑基图");
  for (const auto& l : series0(one, "chart.html")["links"]) EXPECT_EQ(l["itemStyle"]["color"], "#5470c6");

  Capture bad("sankey_bad");
  // A text amount and an unknown colour column both throw, and no chart file is left behind.
  EXPECT_THROW(sankey(bad.target, table({{"s", "t", "v", "c"}, {"a", "b", "多", "k"}}), "s", "t", "v", "c"), CallError);
  EXPECT_THROW(sankey(bad.target, table(rows), "s", "t", "v", "无此列"), CallError);
  EXPECT_FALSE(bad.written("chart.html"));
}

TEST(MapPages, UnknownMapTypeAdvisesWithoutReadingOrWriting) {
  Capture c("map_advice");
  auto empty = table({{"x"}});
  const std::string advice = "参数maptype填China有误，您可以尝试填  china";
  // The map type is checked before the columns, so absent columns such as "城市" raise nothing; each
  // page returns the same advice and writes nothing.
  EXPECT_EQ(geo(c.target, empty, "城市", "权重", "China"), advice);
  EXPECT_EQ(geoline(c.target, empty, "a", "b", "c", "China"), advice);
  EXPECT_EQ(themap(c.target, empty, "a", "b", "China"), advice);
  EXPECT_EQ(map_ts(c.target, empty, "a", {"d1"}, "China"), advice);
  EXPECT_TRUE(c.pages.empty());
  EXPECT_TRUE(c.opened.empty());
}

TEST(Geo, PinsAndLabelsOnlyForPlacedRowsUserPlacesCount) {
  // The configuration adds one user place, 我家, which counts like a shipped place.
  Capture c("geo", nlohmann::json::parse(R"({"geo": [{"name": "我家", "longitude": 113.1, "latitude": 23.2}]})"));
  auto df = table({{"城市", "权重"}, {"广州", 80.0}, {"深圳", 100.0}, {"无名地", 5.0}, {"我家", 1.0}, {"广州", 3.0}});
  EXPECT_EQ(geo(c.target, df, "城市", "权重", "china", "", "红色"), "输出坐标地图");
  const Json o = c.option("geo.html");
  EXPECT_EQ(o["series"][0]["name"], "china地图");
  // 广州 appears twice and both rows get a pin; only 无名地 is dropped. In the next series, 我家 is the
  // third placed row.
  EXPECT_EQ(o["series"][1]["data"].size(), 4u);  // 无名地 has no coordinates
  EXPECT_EQ(o["series"][2]["data"][2]["name"], "我家");
  EXPECT_EQ(o["series"][2]["data"][2]["value"], Json::parse("[113.1, 23.2, 1.0]"));
  // The visual range spans every row's value, 1 to 100, and "红色" picks a three-step red palette.
  EXPECT_EQ(o["visualMap"]["min"], 1.0);
  EXPECT_EQ(o["visualMap"]["max"], 100.0);
  EXPECT_EQ(o["visualMap"]["inRange"]["color"], Json::parse(R"(["#FFA07A", "#DC143C", "#8B0000"])"));
  EXPECT_TRUE(echarts::is_js_code(o["series"][1]["renderItem"]));

  // A user place without a longitude fails the call before the page is written.
  Capture bad("geo_bad_place", nlohmann::json::parse(R"({"geo": [{"name": "缺经度", "latitude": 1}]})"));
  EXPECT_THROW(geo(bad.target, df, "城市", "权重"), CallError);
  EXPECT_FALSE(bad.written("geo.html"));
}

TEST(GeoLine, RouteLabelsStayWithTheirRoutes) {
  Capture c("geoline");
  auto df = table({{"起点", "终点", "标签"},
                   {"深圳", "深圳", "1. 送快递"},
                   {"深圳", "火星", "2. 不见"},
                   {"深圳", "天津", Value()},
                   {"天津", "杭州", "4. 拜神"}});
  EXPECT_EQ(geoline(c.target, df, "起点", "终点", "标签", "china", "线"), "输出坐标地图路线");
  const Json o = c.option("geo_mapline.html");
  // The routes to 深圳 and 天津 have coordinates, 火星 has none. The self-route 深圳→深圳 is still drawn.
  EXPECT_EQ(o["series"][1]["data"].size(), 2u);  // pins: 深圳, 天津
  EXPECT_EQ(o["series"][2]["data"].size(), 3u);  // the route to 火星 has no end point
  const std::string fn(o["series"][2]["label"]["formatter"].get_binary().begin(),
                       o["series"][2]["label"]["formatter"].get_binary().end());
  // The label list follows the drawn routes: the missing label becomes "", and "2. 不见" goes with
  // its route.
  EXPECT_NE(fn.find(R"(["1. 送快递","","4. 拜神"])"), std::string::npos) << fn;
}

TEST(MapTimeSeries, StepsSortedScaleSharedLongTableSpread) {
  Capture c("map_ts");
  auto long_df = table({{"Date", "Province", "Value"},
                        {"2023-02", "广东", 5.0},
                        {"2023-01", "广东", 1.0},
                        {"2023-01", "湖南", 9.0},
                        {"2023-02", "湖南", Value()}});
  std::vector<std::string> dates;
  const DataTable wide = spread_long_table(long_df, "Date", "Province", "Value", &dates);
  // spread_long_table reports the dates in first-appearance order; map_ts sorts them for the
  // timeline.
  EXPECT_EQ(dates, (std::vector<std::string>{"2023-02", "2023-01"}));
  EXPECT_EQ(map_ts(c.target, wide, "Province", dates, "china", "时间"), "输出地图序列");
  const Json o = c.option("geomap.html");
  EXPECT_EQ(o["baseOption"]["timeline"]["data"], Json::parse(R"(["2023-01", "2023-02"])"));
  EXPECT_EQ(o["baseOption"]["timeline"]["playInterval"], 1500);
  // The first step is 2023-01. 湖南's missing value on 2023-02 does not remove it from the earlier
  // step.
  EXPECT_EQ(o["options"][0]["series"][0]["data"], Json::parse(R"([{"name":"广东","value":1.0},{"name":"湖南","value":9.0}])"));
  EXPECT_EQ(o["options"][1]["visualMap"]["min"], 1.0);
  // Every step shares one scale over all steps (1 to 9), even though step 2023-02 only holds 5.
  EXPECT_EQ(o["options"][1]["visualMap"]["max"], 9.0);
  EXPECT_EQ(c.pages.at("geomap.html").charts[0].element_id, "main_chart");
}

TEST(TimeSeriesSteps, NumbersPlayByValueTextsByCharacters) {
  struct Case {
    std::vector<std::string> names, expect;
    bool mixed = false;
  };
  const std::vector<Case> cases = {
      {{"10", "2", "1", "11", "3"}, {"1", "2", "3", "10", "11"}},
      {{"2.5", "-1", "10", "2"}, {"-1", "2", "2.5", "10"}},
      {{"2024-9", "2024-10", "2024-1"}, {"2024-1", "2024-10", "2024-9"}},
      {{"10月", "2月"}, {"10月", "2月"}},
      {{"2024", "10", "3"}, {"3", "10", "2024"}},
      {{"10", "2月"}, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> n = c.names;
    SCOPED_TRACE(::testing::PrintToString(c.names));
    if (c.mixed) {
      EXPECT_THROW(sort_step_names(n), CallError);
    } else {
      sort_step_names(n);
      EXPECT_EQ(n, c.expect);
    }
  }
}

TEST(TimeSeriesSteps, LongTableRefusesTwoRowsForOneNameAndDate) {
  auto long_df = table({{"Date", "Name", "Value"}, {1.0, "甲", 1.0}, {2.0, "甲", 2.0}, {2.0, "乙", 5.0}, {2.0, "甲", 3.0}});
  try {
    spread_long_table(long_df, "Date", "Name", "Value", nullptr);
    ADD_FAILURE() << "no error";
  } catch (const CallError& e) {
    // Rows count from the header as row 1, so the second (甲, 2) is reported as row 5.
    EXPECT_EQ(std::string(e.what()), "Index contains duplicate entries, cannot reshape: two rows for 甲 on 2 (row 5)");
  }
  // A blank row inside the data is on no step of the timeline ("" too).
  const Value e;
  for (const Value& blank : {e, Value("")}) {
    try {
      // A blank date, empty or "", fails with the row number instead of becoming a step.
      spread_long_table(table({{"Date", "Name", "Value"}, {1.0, "甲", 1.0}, {blank, e, e}, {2.0, "甲", 2.0}}), "Date",
                        "Name", "Value", nullptr);
      ADD_FAILURE() << "no error";
    } catch (const CallError& err) {
      EXPECT_EQ(std::string(err.what()), "cannot reshape: row 3 has no Date");
    }
  }
}

TEST(MapPages, LongAndShortRegionNamesMatchTheMapAndMissesAreLogged) {
  const auto log_file = std::filesystem::temp_directory_path() / ("bx_region_log_" + std::to_string(::getpid()));
  std::filesystem::remove(log_file);
  log::set_file(log_file.string());
  struct {
    std::string maptype;
    std::vector<std::string> names, expect;
  } cases[] = {
      {"china", {"北京市", "广东省", "新疆维吾尔自治区", "广西壮族自治区", "香港特别行政区", "湖南", "火星"},
       {"北京", "广东", "新疆", "广西", "香港", "湖南", "火星"}},
      {"广东", {"广州", "深圳市", "韶关", "火星"}, {"广州市", "深圳市", "韶关市", "火星"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maptype);
    std::vector<std::vector<Value>> rows = {{"地区", "值"}};
    for (std::size_t i = 0; i < c.names.size(); ++i) rows.push_back({c.names[i], double(i)});
    Capture cap("regions");
    themap(cap.target, table(rows), "地区", "值", c.maptype);
    std::vector<std::string> got;
    for (const auto& item : cap.option("geomap.html")["series"][0]["data"]) got.push_back(item["name"]);
    EXPECT_EQ(got, c.expect);
    Capture ts("regions_ts");
    rows[0] = {"地区", "2024"};
    // The time-series page goes through the same matching, with the value column named by its
    // step.
    map_ts(ts.target, table(rows), "地区", {"2024"}, c.maptype);
    got.clear();
    for (const auto& item : ts.option("geomap.html")["options"][0]["series"][0]["data"]) got.push_back(item["name"]);
    EXPECT_EQ(got, c.expect);
    // The map-and-bar page: its map chart matches against its own map, the
    // script's map view against china; the bar axis keeps the table's names.
    Capture mb("regions_mb");
    rows[0] = {"地区", "值"};
    map_bar(mb.target, table(rows), "地区", "值", c.maptype);
    got.clear();
    for (const auto& item : mb.option("mpa_bar.html")["series"][0]["data"]) got.push_back(item["name"]);
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(mb.option("mpa_bar.html", 1)["xAxis"]["data"], Json(c.names));
    if (c.maptype == "china") {
      const std::string& script = mb.pages.at("mpa_bar.html").post_scripts.at(0);
      // The script embeds the map data between "roam: true, data: " (18 characters long) and ",
      // animationDurationUpdate", and the test parses that slice.
      const std::size_t from = script.find("roam: true, data: ") + 18;
      got.clear();
      for (const auto& item : Json::parse(script.substr(from, script.find(", animationDurationUpdate", from) - from)))
        got.push_back(item["name"]);
      EXPECT_EQ(got, c.expect);
    }
  }
  // Logging is pointed away from the temporary file before it is read back. The miss is expected
  // once for each map type.
  log::set_file("");
  std::stringstream text;
  text << std::ifstream(log_file).rdbuf();
  EXPECT_NE(text.str().find("map 'china': no region for 火星"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("map '广东': no region for 火星"), std::string::npos) << text.str();
}

TEST(SwitchPages, MapBarSortsAndLeavesTaiwanOffTheMapSeriesOnly) {
  Capture c("map_bar");
  auto df = table({{"省", "值"}, {"广东", 30.0}, {"台湾省", 10.0}, {"湖南", 20.0}});
  EXPECT_EQ(map_bar(c.target, df, "省", "值", "广东"), "输出地图和柱状图");
  const Json map = c.option("mpa_bar.html", 0);
  EXPECT_EQ(map["series"][0]["name"], "广东地图");
  // Map items are ordered by value (湖南 20 before 广东 30), and 台湾省 is absent from this map's series.
  EXPECT_EQ(map["series"][0]["data"], Json::parse(R"([{"name":"湖南","value":20.0},{"name":"广东","value":30.0}])"));
  // The visual range still counts 台湾省's value of 10.
  EXPECT_EQ(map["visualMap"]["min"], 10.0);
  // The bar axis keeps all three rows in value order, under the table's own names.
  EXPECT_EQ(c.option("mpa_bar.html", 1)["xAxis"]["data"], Json::parse(R"(["台湾省","湖南","广东"])"));
  const std::string& script = c.pages.at("mpa_bar.html").post_scripts.at(0);
  // The script's china view keeps the row, under the map's own name (台湾).
  EXPECT_NE(script.find(R"(data: [{"name": "\u53f0\u6e7e", "value": 10.0}, )"), std::string::npos) << script;
  EXPECT_NE(script.find("map: 'china'"), std::string::npos);
  // A table without data rows is refused by this page.
  EXPECT_THROW(map_bar(c.target, table({{"省", "值"}}), "省", "值"), CallError);
}

TEST(SwitchPages, PieBarRefusesDatesInTheScript) {
  Capture c("pie_bar");
  // An empty table with absent columns still gives a page; a date cell in the data throws.
  EXPECT_EQ(pie_bar(c.target, table({{"a", "b"}}), "x", "y"), "输出饼图和柱状图");
  EXPECT_THROW(pie_bar(c.target, table({{"a", "b"}, {Value::date(45000), 1.0}}), "a", "b"), CallError);
}

TEST(SwitchPages, ABlankRowInsideTheDataIsAnEntryWithoutLabelOrValue) {
  // Every row is an entry; a blank row's is labelled with nothing (not the
  // script's "null") and its missing value draws no slice or bar.
  Capture c("pie_bar_blank_row");
  const Value e;
  // The blank row stays as the middle entry, with an empty name and a null value.
  EXPECT_EQ(pie_bar(c.target, table({{"a", "b"}, {"甲", 3.0}, {e, e}, {"乙", 5.0}}), "a", "b"), "输出饼图和柱状图");
  EXPECT_EQ(c.option("pie_bar.html", 0)["series"][0]["data"],
            Json::parse(R"([{"name":"甲","value":3.0},{"name":"","value":null},{"name":"乙","value":5.0}])"));
}

TEST(CalendarHeatmap, YearBoundaryWeeksKeepTheirOwnCells) {
  Capture c("calendar");
  // 2023-01-01 is a Sunday of ISO week 2022-W52; 2023-12-31 a Sunday of
  // 2023-W52. Keyed by week number alone the two would share one cell.
  auto df = table({{"日期", "值"}, {"2023/01/01", 4.0}, {"2023-12-31", 7.0}, {"2023-12-31", 3.0}, {"2023-01-02", 1.0}});
  EXPECT_EQ(calendar_heatmap(c.target, df, "日期", "值", "周", "销售"), "输出日历图");
  const Json o = c.option("calendar_heatmap_2023.html");
  // The week belonging to 2022 is labelled with its year; the two weeks numbered 52 stay apart.
  EXPECT_EQ(o["xAxis"]["data"], Json::parse(R"(["2022年第52周", "第1周", "第52周"])"));
  EXPECT_EQ(o["title"]["text"], "销售-2023年");
  const Json points = o["series"][0]["data"];
  auto point = [&](int x, int y) {
    for (const auto& p : points)
      if (p[0] == x && p[1] == y) return p[2];
    return Json("absent");
  };
  EXPECT_EQ(point(0, 6), 4.0);  // 2023-01-01
  // Two rows on one day keep the larger value, 7.
  EXPECT_EQ(point(2, 6), 7.0);  // 2023-12-31, the larger of 7 and 3
  EXPECT_EQ(point(1, 0), 1.0);
  // A weekday with no row, in a week that does occur, is filled with 0.
  EXPECT_EQ(point(0, 0), 0);    // a weekday without a row in an occurring week
  EXPECT_EQ(o["visualMap"]["min"], 1.0);
}

TEST(CalendarHeatmap, YearsInTableOrderMonthLayoutAndOrientation) {
  Capture c("calendar_years");
  auto df = table({{"d", "v"}, {"2024-03-05", 2.0}, {"2023-02-01", 5.0}, {Value(), 9.0}});
  EXPECT_EQ(calendar_heatmap(c.target, df, "d", "v", "月", ""), "输出日历图");
  // One page is written per year, in the order the years first appear in the table. The row with
  // an empty date yields no page and no error.
  EXPECT_EQ(c.opened, (std::vector<std::string>{"calendar_heatmap_2024.html", "calendar_heatmap_2023.html"}));
  EXPECT_EQ(c.option("calendar_heatmap_2024.html")["xAxis"]["data"], Json::parse(R"(["3月"])"));
  // The month layout puts the months present on the x axis and 31 day rows on the y axis.
  EXPECT_EQ(c.option("calendar_heatmap_2024.html")["yAxis"]["data"].size(), 31u);

  Capture d("calendar_orient");
  // An unknown orientation returns the advice text and writes no page, but an empty table returns
  // "输出日历图" even with the same bad value.
  EXPECT_EQ(calendar_heatmap(d.target, df, "d", "v", "日", ""), "参数orient填日有误，支持 周 月");
  EXPECT_TRUE(d.pages.empty());
  EXPECT_EQ(calendar_heatmap(d.target, table({{"d", "v"}}), "d", "v", "日", ""), "输出日历图");
  // A date cell that cannot be read as a date throws.
  EXPECT_THROW(calendar_heatmap(d.target, table({{"d", "v"}, {"不是日期", 1.0}}), "d", "v"), CallError);
}

TEST(Rank, TiesLimitMissingValuesAndLabels) {
  Capture c("rank");
  auto df = table({{"日期", "名", "值"},
                   {2021.0, "甲", 90.0},
                   {2021.0, "乙", 80.0},
                   {2021.0, "丙", 80.0},
                   {2021.0, "丁", 70.0},
                   {2022.0, "甲", Value()},
                   {2022.0, "丁", 95.0}});
  // This ranking keeps 2 per date. 乙 and 丙 tie at 80 and both rank 2, while 丁 (70) falls outside
  // and shows "-".
  EXPECT_EQ(rank(c.target, df, "日期", "名", "值", 2, ""), "输出排名图");
  const Json o = c.option("rank.html");
  EXPECT_EQ(o["xAxis"]["data"], Json::parse(R"(["2021", "2022"])"));
  std::map<std::string, Json> lines;
  for (const auto& s : o["series"]) lines[s["name"]] = s["data"];
  EXPECT_EQ(lines.size(), 4u);
  // 甲's missing value in 2022 shows "-", not a rank, and 丁 ranks first that year. Every name that
  // ever ranked gets a line, four in all.
  EXPECT_EQ(lines["甲"], Json::parse(R"([1, "-"])"));
  EXPECT_EQ(lines["乙"], Json::parse(R"([2, "-"])"));
  EXPECT_EQ(lines["丙"], Json::parse(R"([2, "-"])"));
  EXPECT_EQ(lines["丁"], Json::parse(R"(["-", 1])"));
  // The y axis stops at the limit, 2.
  EXPECT_EQ(o["yAxis"]["max"], 2);
  EXPECT_EQ(o["yAxis"]["axisLabel"]["formatter"], "#{value}");

  Capture w("rank_wind");
  auto wide = table({{"名", "2019", "10.05.0"}, {"甲", 3.0, Value()}, {"乙", 1.0, 2.0}});
  EXPECT_EQ(rank_wind(w.target, wide, {"2019", "10.05.0"}, "名", 10, "T"), "输出排名图");
  // The wide table's date columns sort as text, so "10.05.0" comes before "2019".
  EXPECT_EQ(w.option("rank.html")["xAxis"]["data"], Json::parse(R"(["10.05.0", "2019"])"));
}

TEST(Network, NodesCategoriesSizesAndTextNames) {
  Capture c("network");
  auto df = table({{"s", "t", "w", "cat", "ss", "ts"},
                   {"A", "B", 100.0, "分类1", 30.0, Value()},
                   {"A", "C", 2.5, "分类2", 99.0, 12.0},
                   {"D", "A", 1.234, "分类2", Value(), 40.0},
                   {1.0, 2.0, 3.0, Value(), 5.0, 6.0}});
  EXPECT_EQ(draw_network(c.target, df, "s", "t", "w", "cat", "ss", "ts"), "网络图生成成功");
  const Json s = series0(c, "network.html");
  std::vector<std::string> names;
  for (const auto& n : s["data"]) names.push_back(n["name"]);
  // Sources come first in row order (A, D, 1), then new targets (B, C, 2). The numbers 1.0 and 2.0
  // are written as "1" and "2".
  EXPECT_EQ(names, (std::vector<std::string>{"A", "D", "1", "B", "C", "2"}));
  EXPECT_EQ(s["data"][0]["symbolSize"], 30.0);   // first row as a source
  // D's only source row has an empty source size, and D is never a target, so it falls back to the
  // default of 10.
  EXPECT_EQ(s["data"][1]["symbolSize"], 10);     // D: empty source size, never a target
  EXPECT_EQ(s["data"][4]["symbolSize"], 12.0);   // C: target size
  EXPECT_EQ(s["data"][1]["category"], 1);
  // Categories come from a node's first source row. 1.0 has an empty category, and B, C and 2 are
  // never sources, so they all fall under "未知", the third colour.
  EXPECT_EQ(s["categories"], Json::parse(R"([{"name":"分类1","itemStyle":{"color":"#5470c6"}},
    {"name":"分类2","itemStyle":{"color":"#91cc75"}},{"name":"未知","itemStyle":{"color":"#fac858"}}])"));
  // The width is sqrt(100) × 0.8 = 8, and 2.5 is labelled with two decimals as "2.50".
  EXPECT_EQ(s["links"][0]["lineStyle"]["width"], 8.0);
  EXPECT_EQ(s["links"][1]["label"]["formatter"], "2.50");
  EXPECT_EQ(s["links"][3]["source"], "1");
  EXPECT_EQ(c.pages.at("network.html").charts[0].renderer, "svg");

  Capture d("network_default");
  // With no category column, every node is in "默认"; with no size columns, every node has size 10.
  draw_network(d.target, df, "s", "t", "w", "", std::nullopt, "");
  EXPECT_EQ(series0(d, "network.html")["data"][0]["category"], "默认");
  EXPECT_EQ(series0(d, "network.html")["data"][0]["symbolSize"], 10);
  // A missing weight refuses the page.
  EXPECT_THROW(draw_network(d.target, table({{"s", "t", "w"}, {"a", "b", Value()}}), "s", "t", "w"), CallError);
}

TEST(Network, ABlankRowInsideTheDataIsAMissingWeight) {
  // The rows after the data never reach a page; a wholly blank row inside
  // the data is a row like any other. Its weight is missing, which the
  // network page refuses; the 3-D bars draw it in their "" categories.
  const Value e;
  Capture c("network_blank_row");
  // The blank row's missing weight refuses the whole network page, so no file is written.
  EXPECT_THROW(draw_network(c.target, table({{"s", "t", "w"}, {"A", "B", 2.0}, {e, e, e}, {"B", "C", 3.0}}), "s", "t", "w"),
               CallError);
  EXPECT_FALSE(c.written("network.html"));
  Capture bars("bar_3d_blank_row");
  EXPECT_EQ(bar_3d(bars.target, table({{"x", "y", "z"}, {1.0, 2.0, 3.0}, {e, e, e}, {2.0, 1.0, 4.0}}), "x", "y", "z"),
            "输出3D柱状图");
  // bar_3d keeps the blank row as a third bar.
  EXPECT_EQ(series0(bars, "bar_3d.html")["data"].size(), 3u);
}

TEST(Network, ABadWeightFailsAtItsFirstRowBeforeAnythingIsWritten) {
  struct {
    std::vector<Value> weights;
    CallError::Kind kind;
  } cases[] = {
      {{1.0, Value(), "x"}, CallError::Kind::kValue},              // no label for a missing weight
      {{1.0, "x", Value()}, CallError::Kind::kType},               // no width for a text
      {{std::numeric_limits<double>::infinity()}, CallError::Kind::kType},
      {{std::nan("")}, CallError::Kind::kValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::vector<std::vector<Value>> rows = {{"s", "t", "w"}};
    for (std::size_t i = 0; i < c.weights.size(); ++i) rows.push_back({"a" + std::to_string(i), "b", c.weights[i]});
    Capture cap("network_bad");
    try {
      draw_network(cap.target, table(rows), "s", "t", "w");
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
    EXPECT_FALSE(cap.written("network.html"));
    EXPECT_TRUE(cap.opened.empty());
  }
}

TEST(Network, LayoutFollowsTheGraphSizeAndLabelsStayReadable) {
  struct {
    int nodes;
    bool edge_labels, hide_overlap;
  } cases[] = {{5, true, false}, {50, true, false}, {100, false, true}, {500, false, true}};
  double last_repulsion = 1e9, last_length = 1e9;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes);
    std::vector<std::vector<Value>> rows = {{"s", "t", "w"}};
    // A ring of n nodes and n links; the graphs of 50 nodes or fewer get one extra loop. Up to 51
    // links stay within the 60-link limit, so labels show; 100 and 500 links hide them and add
    // hideOverlap.
    for (int i = 0; i < c.nodes; ++i)
      rows.push_back({"n" + std::to_string(i), "n" + std::to_string((i + 1) % c.nodes), 1.0});
    if (c.nodes <= 50) rows.push_back({"n0", "n0", 4.0});  // a loop
    Capture cap("network_size");
    draw_network(cap.target, table(rows), "s", "t", "w");
    const Json s = series0(cap, "network.html");
    // The stated keys stay; spacing and repulsion shrink as the graph grows.
    EXPECT_EQ(s["force"]["friction"], 0.6);
    EXPECT_GE(s["force"]["gravity"].get<double>(), 0.05);
    EXPECT_LT(s["force"]["repulsion"].get<double>(), last_repulsion);
    // Worked spacing: 5 nodes give 300/√5 ≈ 134 with repulsion 224. 50 give about 42 and 71. 100
    // give 30 × 0.5^0.25 ≈ 25 and 42. 500 give about 13.4 × 0.1^0.25 ≈ 8 and 13.
    EXPECT_LT(s["force"]["edgeLength"].get<double>(), last_length);
    last_repulsion = s["force"]["repulsion"];
    last_length = s["force"]["edgeLength"];
    EXPECT_EQ(s["force"]["layoutAnimation"], false);
    EXPECT_EQ(s["roam"], true);
    EXPECT_EQ(s["links"][0]["label"]["show"], c.edge_labels);
    // A weight of 1.0 is whole, so its label is "1".
    EXPECT_EQ(s["links"][0]["label"]["formatter"], "1");
    EXPECT_EQ(s["emphasis"]["edgeLabel"]["show"], true);
    EXPECT_EQ(s.contains("labelLayout"), c.hide_overlap);
    // The loop's label stays hidden even in a small graph, because both ends print alike.
    if (c.nodes <= 50) EXPECT_EQ(s["links"].back()["label"]["show"], false);  // the loop: on hover
  }
}

TEST(ThreeD, CategoriesSortAndVisualMapsStayFixed) {
  Capture c("bar3d");
  auto df = table({{"x", "y", "z"}, {"10", "b", 30.0}, {"9", "a", 1.0}, {"2", "a", 2.0}});
  EXPECT_EQ(bar_3d(c.target, df, "x", "y", "z", "t"), "输出3D柱状图");
  const Json o = c.option("bar_3d.html");
  // Text categories sort as text, so "10" comes before "2" and "9". The option also carries no
  // title key.
  EXPECT_EQ(o["xAxis3D"]["data"], Json::parse(R"(["10", "2", "9"])"));
  EXPECT_EQ(o["visualMap"]["max"], 20);
  EXPECT_FALSE(o.contains("title"));
  auto nums = table({{"x", "y", "z"}, {3.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {2.0, 1.0, 1.0}});
  bar_3d(c.target, nums, "x", "y", "z");
  EXPECT_EQ(c.option("bar_3d.html")["xAxis3D"]["data"], Json::parse(R"(["1", "2", "3"])"));
  // A column that mixes a number with a text throws the type error.
  EXPECT_THROW(bar_3d(c.target, table({{"x", "y", "z"}, {1.0, "a", 1.0}, {"b", "a", 1.0}}), "x", "y", "z"), CallError);

  EXPECT_EQ(surface3d(c.target, nums, "x", "y", "z", "曲面"), "输出3D图");
  const Json s = c.option("3dsurface.html");
  // The surface's visual range is fixed at -1 to 1, whatever z holds.
  EXPECT_EQ(s["visualMap"]["min"], -1);
  EXPECT_EQ(s["visualMap"]["max"], 1);
  EXPECT_EQ(s["series"][0]["shading"], "color");
}

}  // namespace
}  // namespace bx::charts
