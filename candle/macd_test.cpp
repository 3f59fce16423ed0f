// MACD kernel against the same recurrence in Python floats (bit for bit),
// the table functions around it, the moving average and the span list.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "candle/kline_spans.h"
#include "candle/macd.h"
#include "core/cell_array.h"
#include "core/status.h"

namespace bx::candle {
namespace {

DataTable table(const std::vector<std::vector<Value>>& rows) {
  return DataTable::from_cell_array(CellArray::from_rows(rows));
}

// Maps the logical keys to the one-character headers the test tables use; "time" points at "日".
const ColumnMap kMap = {{"open", "开"}, {"high", "高"}, {"low", "低"}, {"close", "收"}, {"volume", "量"}, {"time", "日"}};

// Compares Python-style reprs, so every digit of each double must agree, not just a nearby value.
TEST(Macd, KernelEqualsPythonFloatsBitForBit) {
  std::ifstream in(BRIVEX_SOURCE_DIR "/candle/testdata/macd_cases.json");
  const auto cases = nlohmann::json::parse(in);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto s = macd_series(c["close"].get<std::vector<double>>());
    for (std::size_t i = 0; i < s.dif.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(py_float_repr(s.dif[i]), c["dif"][i].get<std::string>());
      EXPECT_EQ(py_float_repr(s.dea[i]), c["dea"][i].get<std::string>());
      EXPECT_EQ(py_float_repr(s.macd[i]), c["macd"][i].get<std::string>());
      EXPECT_EQ(s.signal[i], c["signal"][i].get<int>());
    }
  }
}

TEST(Macd, StatedVectors) {
  // dif and dea both start at 0 in row 0, so the first rise crosses at row 1; the fall through 10
  // and 9 crosses back at row 5.
  const auto rise = macd_series({10, 11, 12, 11, 10, 9});
  EXPECT_EQ(rise.signal, (std::vector<std::int64_t>{0, 1, 0, 0, 0, -1}));
  EXPECT_NEAR(rise.dif[1], 0.079772, 5e-7);
  EXPECT_NEAR(rise.macd[5], -0.086675, 5e-7);
  const auto flat = macd_series(std::vector<double>(6, 14.15));
  EXPECT_EQ(flat.dif[1], 1.7763568394002505e-15);
  EXPECT_EQ(flat.dea[1], 3.552713678800501e-16);
  EXPECT_EQ(flat.signal[1], 1);
  // Unlike 14.15, constant closes of 10.0 yield no cross at all.
  const auto ten = macd_series(std::vector<double>(6, 10.0));
  for (auto s : ten.signal) EXPECT_EQ(s, 0);
  // A NaN close stops every later signal without failing.
  const auto gap = macd_series({10, std::nan(""), 12, 9, 14});
  for (auto s : gap.signal) EXPECT_EQ(s, 0);
  EXPECT_TRUE(std::isnan(gap.dif[4]));
}

TEST(Macd, TableFunctions) {
  auto df = table({{"日", "开", "高", "低", "收", "量"},
                   {"2024-01-02", 10.0, 10.5, 9.8, 10.0, 1234.9},
                   {"2024-01-03", 10.0, 11.2, 9.9, 11.0, 2000.0}});
  // calculate_macd adds dif, dea, macd and signal after the six input columns; split_data then
  // reuses them instead of recomputing.
  const DataTable m = calculate_macd(df, kMap);
  EXPECT_EQ(m.names(), (std::vector<std::string>{"日", "开", "高", "低", "收", "量", "dif", "dea", "macd", "signal"}));
  EXPECT_EQ(df.cols(), 6u);  // the input keeps its columns
  EXPECT_EQ(m.at(1, "signal"), Value(std::int64_t{1}));
  const ChartData d = split_data(m, kMap);
  EXPECT_EQ(d.vols, (std::vector<std::int64_t>{1234, 2000}));
  EXPECT_EQ(d.datas[0][4], Value(1234.9));
  EXPECT_EQ(d.datas[1][1], Value(11.0));  // close at position 1
  EXPECT_EQ(d.datas[1][2], Value(9.9));   // low at position 2
  // Each case should fail with a CallError: no rows, a text close, a missing volume column, an
  // empty volume (NaN) and a map without "time".
  struct {
    std::vector<std::vector<Value>> rows;
    ColumnMap map;
  } bad[] = {
      {{{"日", "开", "高", "低", "收", "量"}}, kMap},                                   // no rows
      {{{"日", "开", "高", "低", "收", "量"}, {"d", 1.0, 1.0, 1.0, "贵", 1.0}}, kMap},  // text close
      {{{"日", "开", "高", "低", "收"}, {"d", 1.0, 1.0, 1.0, 1.0}}, kMap},              // no volume column
      {{{"日", "开", "高", "低", "收", "量"}, {"d", 1.0, 1.0, 1.0, 1.0, Value()}}, kMap},  // NaN volume
      {{{"日", "开", "高", "低", "收", "量"}, {"d", 1.0, 1.0, 1.0, 1.0, 1.0}}, {{"close", "收"}}},  // no "time" key
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.rows.size());
    EXPECT_THROW(split_data(table(b.rows), b.map), CallError);
  }
}

// With the default open of 0 and positive closes, every row rises, so spans sit on highs at
// close+2.125; lows are close-1.005. The MACD cells are zero because these functions only read
// signal, volume and prices.
ChartData chart_data(const std::vector<double>& close, const std::vector<int>& signal, const std::vector<double>& vol,
                     double open = 0) {
  ChartData d;
  for (std::size_t i = 0; i < close.size(); ++i) {
    d.times.emplace_back("t");
    d.datas.push_back({open, close[i], close[i] - 1.005, close[i] + 2.125, vol[i], Value(std::int64_t{signal[i]}),
                       0.0, 0.0, 0.0});
  }
  return d;
}

TEST(KlineSpans, MovingAverageWindowAndRounding) {
  const auto d = chart_data({10, 11, 12, 13, 14, 15}, std::vector<int>(6, 0), std::vector<double>(6, 1));
  EXPECT_EQ(moving_average(d, 5), Json::parse(R"(["-", "-", "-", "-", "-", 13.0])"));
  // The average of six copies of 10.125 is 10.125, which prints as 10.12 with "%.2f".
  const auto even = chart_data(std::vector<double>(6, 10.125), std::vector<int>(6, 0), std::vector<double>(6, 1));
  EXPECT_EQ(moving_average(even, 5)[5], 10.12);
  const auto few = chart_data({1, 2, 3, 4, 5}, std::vector<int>(5, 0), std::vector<double>(5, 1));
  for (const auto& v : moving_average(few, 5)) EXPECT_EQ(v, "-");
}

TEST(KlineSpans, SpanListOfTheStatedExample) {
  // Rows 2 (rising: open 0) and 5 (falling: open 100) carry the signals.
  auto d = chart_data({10, 11, 12, 13, 14, 15, 16}, {0, 0, 1, 0, 0, -1, 0}, {100, 110, 120, 130, 140, 150, 160});
  // With open at 100, row 5 no longer rises, so its span end sits on the low, 15-1.005.
  d.datas[5][0] = Value(100.0);
  const Json spans = span_list(d);
  ASSERT_EQ(spans.size(), 4u);
  // 12+2.125 is exactly 14.125, so the expected height is built through round2 rather than written
  // as a literal.
  const double high2 = round2(12 + 2.125), low5 = round2(15 - 1.005);
  EXPECT_EQ(spans[0], Json::parse(R"([{"xAxis":2,"yAxis":)" + py_float_repr(high2) + R"(,"value":240.0},{"xAxis":2,"yAxis":)" +
                                  py_float_repr(high2) + "}]"));
  // 240 is row 2's volume of 120 counted twice, and 390 is 120+130+140.
  EXPECT_EQ(spans[1][0]["value"], "240.0 M");
  EXPECT_EQ(spans[2][0]["value"], 390.0);
  EXPECT_EQ(spans[2][1]["xAxis"], 5);
  EXPECT_EQ(spans[2][1]["yAxis"], low5);
  EXPECT_EQ(spans[3][0]["value"], "300.0 M");
  // A single row without a signal never leaves phase 0 and yields no spans.
  EXPECT_EQ(span_list(chart_data({1}, {0}, {5})), Json::array());
}

TEST(KlineSpans, RoundingTexts) {
  EXPECT_EQ(round2(10.125), 10.12);  // exact tie to even
  EXPECT_EQ(span_label(240), "240.0 M");
  EXPECT_EQ(span_label(1234.5), "1234.5 M");
  // 240.125 rounds to 240.12 before being printed, and trailing digits are kept only where they
  // are non-zero.
  EXPECT_EQ(span_label(240.125), "240.12 M");
}

}  // namespace
}  // namespace bx::candle
