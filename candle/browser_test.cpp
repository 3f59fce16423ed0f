// The K-line page in headless Chromium: three panels drawn, barData defined
// before the first drawing, no error.
#include <unistd.h>

#include <gtest/gtest.h>

#include "candle/kline_page.h"
#include "core/cell_array.h"
#include "host/testing/browser_check.h"

namespace bx::candle {
namespace {

TEST(KlinePageInChromium, ThreePanelsWithoutErrors) {
  if (bx::testing::chromium_path().empty()) GTEST_SKIP() << "no chromium";
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bx_kline_browser_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::vector<Value>> rows = {{"日期", "开盘", "最高", "最低", "收盘", "成交量"}};
  double close = 20;
  for (int i = 0; i < 40; ++i) {
    const double open = close;
    close = open * (1 + ((i * 37) % 11 - 5) / 200.0);
    rows.push_back({Value::date(45292.0 + i), open, std::max(open, close) * 1.01, std::min(open, close) * 0.99, close,
                    i == 7 ? Value() : Value(5000.0 + 300 * (i % 7))});
  }
  rows[8][4] = Value();  // an empty close: NaN from there on, no failure
  PageTarget t;
  t.dir = dir;
  t.assets.npm_dir = BRIVEX_SOURCE_DIR "/deps/npm/node_modules";
  rows[8][5] = Value(1.0);
  EXPECT_EQ(draw_kchart(t, DataTable::from_cell_array(CellArray::from_rows(rows)), "日期", "开盘", "最高", "最低", "收盘",
                        "成交量"),
            "生成K线图");
  const auto reports = bx::testing::check_pages_in_chromium({dir / "professional_kline_chart.html"}, dir / "harness");
  const auto& r = reports.at(0);
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
  ASSERT_EQ(r["charts"].size(), 1u);
  EXPECT_TRUE(r["charts"][0]["exists"].get<bool>());
  std::vector<std::string> types;
  for (const auto& s : r["charts"][0]["series"]) types.push_back(s["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"candlestick", "line", "bar", "bar", "line", "line"}));
  EXPECT_EQ(r["globals"]["barData"], "object");
  EXPECT_EQ(r["charts"][0]["series"][2]["data"].size(), 40u);
}

}  // namespace
}  // namespace bx::candle
