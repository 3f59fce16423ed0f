// The K-line page in headless Chromium: three panels drawn, barData defined
// before the first drawing, no error, every label inside the window.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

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
  // The two marks of one signal day (its total and its "M" label) stand apart.
  const auto& texts = r["charts"][0]["texts"];
  std::vector<std::string> marks_overlapping;
  std::size_t marks = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string a = texts[i]["text"];
    marks += a.size() > 2 && a.compare(a.size() - 2, 2, " M") == 0;
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const auto& p = texts[i];
      const auto& q = texts[j];
      const double w = std::min(p["x"].get<double>() + p["w"].get<double>(), q["x"].get<double>() + q["w"].get<double>()) -
                       std::max(p["x"].get<double>(), q["x"].get<double>());
      const double h = std::min(p["y"].get<double>() + p["h"].get<double>(), q["y"].get<double>() + q["h"].get<double>()) -
                       std::max(p["y"].get<double>(), q["y"].get<double>());
      const std::string b = q["text"];
      // The first signal day's total and its "M" label show the same number.
      const bool one_day = (a.find(" M") != std::string::npos) != (b.find(" M") != std::string::npos) &&
                           std::strtod(a.c_str(), nullptr) == std::strtod(b.c_str(), nullptr);
      if (w > 2 && h > 2 && one_day) marks_overlapping.push_back(a + " / " + b);
    }
  }
  EXPECT_GT(marks, 0u) << texts.dump();
  EXPECT_EQ(marks_overlapping, std::vector<std::string>{});
  EXPECT_EQ(r["layout"]["scrollHeight"], r["layout"]["innerHeight"]);

  // Every label stands inside the chart's width; the value labels of the
  // three panels end at one x (the panels' plots line up) and no two axis
  // labels overlap.
  const auto& box = r["charts"][0]["box"];
  const double left = box["x"].get<double>(), right = left + box["w"].get<double>();
  double first_date = right;
  std::vector<const nlohmann::json*> axis_labels;
  for (const auto& t : texts) {
    const double x = t["x"].get<double>(), w = t["w"].get<double>();
    EXPECT_GE(x, left - 0.5) << t.dump();
    EXPECT_LE(x + w, right + 0.5) << t.dump();
    const std::string s = t["text"];
    if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
      first_date = std::min(first_date, x);
      axis_labels.push_back(&t);
    }
  }
  EXPECT_LT(first_date, left + 0.15 * box["w"].get<double>());  // the first day is labelled
  std::set<long> value_label_ends;
  double top = right, bottom = 0;
  for (const auto& t : texts) {
    const std::string s = t["text"];
    const double x = t["x"].get<double>(), y = t["y"].get<double>(), w = t["w"].get<double>();
    if (s.find_first_not_of("-0123456789.,") != std::string::npos || x + w > first_date) continue;
    value_label_ends.insert(std::lround(x + w));
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    axis_labels.push_back(&t);
  }
  EXPECT_EQ(value_label_ends.size(), 1u) << texts.dump();
  EXPECT_LT(top, box["y"].get<double>() + 0.3 * box["h"].get<double>());     // price panel
  EXPECT_GT(bottom, box["y"].get<double>() + 0.85 * box["h"].get<double>());  // MACD panel
  for (std::size_t i = 0; i < axis_labels.size(); ++i)
    for (std::size_t j = i + 1; j < axis_labels.size(); ++j) {
      const nlohmann::json& p = *axis_labels[i];
      const nlohmann::json& q = *axis_labels[j];
      const bool apart = p["x"].get<double>() + p["w"].get<double>() <= q["x"].get<double>() + 0.5 ||
                         q["x"].get<double>() + q["w"].get<double>() <= p["x"].get<double>() + 0.5 ||
                         p["y"].get<double>() + p["h"].get<double>() <= q["y"].get<double>() + 0.5 ||
                         q["y"].get<double>() + q["h"].get<double>() <= p["y"].get<double>() + 0.5;
      EXPECT_TRUE(apart) << p.dump() << " / " << q.dump();
    }
}

}  // namespace
}  // namespace bx::candle
