// The K-line page's option tree, time labels and bad input.
#include <unistd.h>

#include <gtest/gtest.h>

#include "candle/kline_page.h"
#include "core/cell_array.h"
#include "core/status.h"

namespace bx::candle {
namespace {

namespace fs = std::filesystem;

// Closes move by ((i*7)%5 - 2)*0.13 per row: -0.26 for i=0, 0 for i=1, +0.26 for i=2, and so on.
// High and low sit 0.2 outside open and close, and volume is 1000+10i. Text dates are built as
// "2024-01-" plus 10+i and reach the axis unchanged; serial dates count up from 45292.
DataTable prices(int n, bool serial_dates = false) {
  std::vector<std::vector<Value>> rows = {{"日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"}};
  double close = 10;
  for (int i = 0; i < n; ++i) {
    const double open = close;
    close = open + ((i * 7) % 5 - 2) * 0.13;
    Value date = serial_dates ? Value(45292.0 + i) : Value("2024-01-" + std::to_string(10 + i));
    rows.push_back({date, open, std::max(open, close) + 0.2, std::min(open, close) - 0.2, close, 1000.0 + i * 10});
  }
  return DataTable::from_cell_array(CellArray::from_rows(rows));
}

// Each test gets a per-process temp directory, wiped and recreated, so a page left by an earlier
// run cannot satisfy an existence check. The callbacks capture this, so a Target must stay where
// it was constructed.
struct Target {
  fs::path dir;
  PageTarget t;
  std::vector<std::string> opened;
  std::optional<echarts::Page> page;
  Target() {
    dir = fs::temp_directory_path() / ("bx_kline_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    t.dir = dir;
    // Records the page name instead of opening it, so tests can check what would have been opened.
    t.open = [this](const std::string& n) { opened.push_back(n); };
    t.assets.npm_dir = BRIVEX_SOURCE_DIR "/deps/npm/node_modules";
    t.assets.mode = echarts::AssetMode::kLink;
    // std::any_cast throws std::bad_any_cast unless the payload is exactly a const echarts::Page*;
    // the Page is copied, because the pointer does not outlive the call.
    t.on_page = [this](const std::string&, const std::any& p) { page = *std::any_cast<const echarts::Page*>(p); };
  }
};

TEST(KlinePage, PanelsZoomAndScripts) {
  Target k;
  EXPECT_EQ(draw_kchart(k.t, prices(30), "日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"), "生成K线图");
  EXPECT_EQ(k.opened, std::vector<std::string>{"professional_kline_chart.html"});
  EXPECT_TRUE(fs::exists(k.dir / "professional_kline_chart.html"));
  ASSERT_TRUE(k.page.has_value());
  const auto& o = k.page->charts.at(0).option;
  EXPECT_EQ(k.page->charts[0].height, "90vh");
  EXPECT_EQ(o["grid"].size(), 3u);
  EXPECT_EQ(o["grid"][2]["top"], "82%");
  // The slider in the middle ends at 97% + 2.5% = 99.5% of the chart height.
  EXPECT_EQ(o["dataZoom"][0]["xAxisIndex"], echarts::Json::parse("[0, 0]"));
  EXPECT_EQ(o["dataZoom"][1]["top"], "97%");
  EXPECT_EQ(o["dataZoom"][1]["height"], "2.5%");  // ends inside the chart
  EXPECT_EQ(o["dataZoom"][2]["xAxisIndex"], echarts::Json::parse("[0, 2]"));
  std::vector<std::string> names;
  for (const auto& s : o["series"]) names.push_back(s["name"].get<std::string>() + "@" + std::to_string(s["xAxisIndex"].get<int>()));
  EXPECT_EQ(names, (std::vector<std::string>{"@0", "MA5@0", "Volumn@1", "MACD@2", "DIF@2", "DEA@2"}));
  EXPECT_EQ(o["series"][0]["data"][0].size(), 9u);
  EXPECT_EQ(o["xAxis"][0]["data"][0], "2024-01-10");
  ASSERT_EQ(k.page->pre_scripts.size(), 1u);
  // rfind with start position 0 tests whether the script starts with that text.
  EXPECT_EQ(k.page->pre_scripts[0].rfind("var barData = [[", 0), 0u);
}

// Expected widths are the character widths summed and rounded up: "1,400,000" is 7×7.7 + 2×4 =
// 61.9, giving 62; "-0.04" is 5 + 3×7.7 + 4 = 32.1, giving 33.
TEST(KlinePage, ValueLabelWidthFollowsTheLibrarysTicks) {
  // Widths of 12 px figures (7.7), separators (4) and the minus sign (5).
  struct Case {
    std::vector<double> values;
    bool scale;
    int split;
    double width;  // of the widest tick label
  } cases[] = {
      {{19.05, 20.15}, true, 5, 28},          // ticks 19 .. 20.2 by 0.2: "20.2"
      {{5000, 6800}, false, 2, 35},           // 0 .. 9,000 by 3,000: "9,000"
      {{-0.035, 0.012}, false, 4, 33},        // -0.04 .. 0.02 by 0.01: "-0.04"
      {{1234567}, false, 5, 62},              // 0 .. 1,400,000 by 200,000: "1,400,000"
      {{7, 7}, true, 5, 16},                  // a flat range widens to 3.5 .. 10.5, ticks by 1: "11"
      {{}, true, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(value_axis_label_width(c.values, c.scale, c.split), c.width);
  }
}

// Numbers and date values are formatted as dates, and a fraction of .75 adds 18:00:00. Text passes
// through untouched even with other separators.
TEST(KlinePage, SerialDatesBecomeDateLabels) {
  EXPECT_EQ(time_label(Value(45292.0)), "2024-01-01");
  EXPECT_EQ(time_label(Value::date(45292.75)), "2024-01-01 18:00:00");
  EXPECT_EQ(time_label(Value("2024/01/01")), "2024/01/01");
  EXPECT_EQ(time_label(Value()), "");
  Target k;
  draw_kchart(k.t, prices(3, true), "日期", "开盘价", "最高价", "最低价", "收盘价", "成交量");
  // Row 2 of prices(3, true) is serial 45294; the volume panel's axis carries the same labels as
  // the candles.
  EXPECT_EQ(k.page->charts[0].option["xAxis"][1]["data"][2], "2024-01-03");
}

TEST(KlinePage, BadInputWritesNoPage) {
  // One Target serves every case, so the checks after the loop show that none of them wrote or
  // opened a page.
  Target k;
  struct {
    const char* name;
    DataTable df;
    const char* close;
  } cases[] = {
      {"empty table", prices(0), "收盘价"},
      {"missing column", prices(5), "收盘"},
      {"text price", DataTable::from_cell_array(CellArray::from_rows(
                         {{"日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"}, {"d", 1.0, 2.0, 0.5, "高", 10.0}})),
       "收盘价"},
      // A day without prices inside the data (a range past the data is cut
      // before the table arrives): its volume has no whole-number part.
      {"blank row inside the data", DataTable::from_cell_array(CellArray::from_rows(
                         {{"日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"}, {"d", 1.0, 2.0, 0.5, 1.5, 10.0},
                          {Value(), Value(), Value(), Value(), Value(), Value()}, {"e", 1.5, 2.0, 1.0, 1.2, 12.0}})),
       "收盘价"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(draw_kchart(k.t, c.df, "日期", "开盘价", "最高价", "最低价", c.close, "成交量"), CallError);
  }
  EXPECT_FALSE(fs::exists(k.dir / "professional_kline_chart.html"));
  EXPECT_TRUE(k.opened.empty());
}

}  // namespace
}  // namespace bx::candle
