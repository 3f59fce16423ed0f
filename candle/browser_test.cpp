// The K-line page in headless Chromium: three panels drawn, barData defined
// before the first drawing, no error, every label inside the window.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "candle/kline_page.h"
#include "candle/kline_spans.h"
#include "core/cell_array.h"
#include "host/testing/browser_check.h"

namespace bx::candle {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("bx_kline_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

PageTarget target(const fs::path& dir) {
  PageTarget t;
  t.dir = dir;
  t.assets.npm_dir = BRIVEX_SOURCE_DIR "/deps/npm/node_modules";
  return t;
}

// Sixty days of random candles whose closes cross (MACD) only on rows 51
// and 56: flat closes, a rise from row 51, a fall from row 56 to the lowest
// prices of the table a few rows later.
std::vector<std::vector<Value>> late_crossings() {
  std::uint32_t seed = 20240611;
  auto random = [&seed] {  // uniform in [0, 1)
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  std::vector<std::vector<Value>> rows = {{"日期", "开盘", "最高", "最低", "收盘", "成交量"}};
  double close = 20;
  for (int i = 0; i < 60; ++i) {
    const double prev = close;
    if (i >= 51 && i < 56) close = prev * (1.003 + 0.002 * random());
    if (i >= 56) close = prev * ((i == 56 ? 0.94 : 0.995) - 0.005 * random());
    const double open = i < 51 ? close + 0.6 * (random() - 0.5) : prev;
    rows.push_back({Value::date(45292.0 + i), open, std::max(open, close) * (1 + 0.01 * random()),
                    std::min(open, close) * (1 - 0.01 * random()), close, std::floor(40000 + 20000 * random())});
  }
  return rows;
}

struct Box {
  std::string text;
  double x, y, w, h;
  bool overlaps(const Box& o) const {
    return std::min(x + w, o.x + o.w) - std::max(x, o.x) > 0.5 && std::min(y + h, o.y + o.h) - std::max(y, o.y) > 0.5;
  }
};

Box box_of(const nlohmann::json& t) {
  return {t["text"], t["x"].get<double>(), t["y"].get<double>(), t["w"].get<double>(), t["h"].get<double>()};
}

// The labels of the price panel's marks stay readable: no two span labels
// overlap, none overlaps the highest or lowest price's pin (the pin's
// balloon, 50 px high), and all stand inside the price panel.
TEST(KlinePageInChromium, NearbySignalDaysKeepTheirLabelsApart) {
  if (bx::testing::chromium_path().empty()) GTEST_SKIP() << "no chromium";
  const fs::path dir = fresh_dir("late");
  const DataTable df = DataTable::from_cell_array(CellArray::from_rows(late_crossings()));
  const ColumnMap col_map = {{"open", "开盘"}, {"high", "最高"}, {"low", "最低"},
                             {"close", "收盘"}, {"volume", "成交量"}, {"time", "日期"}};
  const ChartData d = split_data(calculate_macd(df, col_map), col_map);
  std::vector<int> signal_rows;
  for (std::size_t i = 0; i < d.datas.size(); ++i)
    if (d.datas[i][5].as_number() != 0) signal_rows.push_back(static_cast<int>(i));
  ASSERT_EQ(signal_rows, (std::vector<int>{51, 56}));
  std::set<std::string> span_texts;
  for (const auto& pair : span_list(d)) {  // numbers as the page writes them: 85992.0 as "85992"
    const auto& v = pair[0]["value"];
    const double x = v.is_string() ? 0 : v.get<double>();
    span_texts.insert(v.is_string() ? v.get<std::string>()
                      : x == std::floor(x) ? std::to_string(static_cast<long long>(x))
                                           : py_float_repr(x));
  }
  ASSERT_EQ(draw_kchart(target(dir), df, "日期", "开盘", "最高", "最低", "收盘", "成交量"), "生成K线图");
  const auto reports = bx::testing::check_pages_in_chromium({dir / "professional_kline_chart.html"}, dir / "harness");
  const auto& r = reports.at(0);
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
  const auto& chart = r["charts"].at(0);
  // The price panel: from the first date label (aligned on the plot's left
  // edge, less its 6 px padding) to the end of the last one (on its right
  // edge), from the highest price tick to the date labels.
  const auto is_number = [](const std::string& s) {
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0';
  };
  const auto is_date = [](const std::string& s) { return s.size() == 10 && s[4] == '-' && s[7] == '-'; };
  double left = 1e9, right = 0, top = 1e9, bottom = 1e9;
  for (const auto& t : chart["texts"]) {
    const Box b = box_of(t);
    if (is_date(b.text)) left = std::min(left, b.x - 6), right = std::max(right, b.x + b.w + 6), bottom = std::min(bottom, b.y);
  }
  std::vector<Box> spans, pins;
  for (const auto& t : chart["texts"]) {
    const Box b = box_of(t);
    if (span_texts.count(b.text)) spans.push_back(b);
    else if (is_number(b.text) && b.y < bottom && b.x + b.w <= left) top = std::min(top, b.y + b.h / 2);  // price tick
    else if (is_number(b.text) && b.y < bottom && b.x >= left) pins.push_back(b);
  }
  ASSERT_EQ(pins.size(), 2u) << chart["texts"].dump();  // the highest and the lowest price
  for (auto& p : pins) {  // the pin's balloon around its label
    const double cx = p.x + p.w / 2, cy = p.y + p.h / 2;
    p.x = cx - std::max(15.0, p.w / 2), p.w = 2 * (cx - p.x), p.y = cy - 25, p.h = 50;
  }
  EXPECT_EQ(spans.size(), span_list(d).size()) << chart["texts"].dump();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Box& a = spans[i];
    EXPECT_TRUE(a.x >= left - 0.5 && a.x + a.w <= right + 0.5 && a.y >= top - 0.5 && a.y + a.h <= bottom + 0.5)
        << a.text << " outside the price panel " << a.x << "," << a.y << "," << a.w << "," << a.h << " in " << left << "," << top << "," << right << "," << bottom;
    for (std::size_t j = i + 1; j < spans.size(); ++j) EXPECT_FALSE(a.overlaps(spans[j])) << a.text << " / " << spans[j].text;
    for (const auto& p : pins) EXPECT_FALSE(a.overlaps(p)) << a.text << " over the pin of " << p.text << " " << a.x << "," << a.y << "," << a.w << " pin " << p.x << "," << p.y << "," << p.w;
  }
  fs::remove_all(dir);
}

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
  // A volume bar takes its candle's colour: red when the day closed above
  // its open, green otherwise (the empty close of row 8 included).
  const auto& colors = r["charts"][0]["colors"];
  ASSERT_EQ(colors.size(), 6u);
  ASSERT_EQ(colors[2].size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    const Value& open = rows[i + 1][1];
    const Value& close = rows[i + 1][4];
    const bool rose = !close.is_empty() && close.as_number() > open.as_number();
    EXPECT_EQ(colors[2][i], rose ? "#ef232a" : "#14b143") << "volume bar " << i;
  }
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
