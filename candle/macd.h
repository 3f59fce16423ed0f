// Price table computations of the K-line page: MACD columns with cross
// signals, and the chart data (the lists the page plots).
//
// The EMA recurrences are evaluated exactly in the stated form, each product
// rounded to double before the sum (this file is compiled without
// floating-point contraction), so dif/dea match plain double arithmetic bit
// for bit and the cross signals with them.
// Pure functions; any thread. Failures throw bx::CallError.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/data_table.h"

namespace bx::candle {

// Logical name ("open", "high", "low", "close", "volume", "time") -> column.
using ColumnMap = std::map<std::string, std::string>;

struct MacdSeries {
  std::vector<double> dif, dea, macd;
  std::vector<std::int64_t> signal;
};

// The kernel: EMAs seeded with the first value. REQUIRES: !close.empty().
MacdSeries macd_series(const std::vector<double>& close, int fast_period = 12, int slow_period = 26,
                       int signal_period = 9);

// A copy of `df` with the columns "dif", "dea", "macd" and "signal" (added
// after the others, or replaced where they stand). KeyError for a missing
// key or column, ValueError for an empty table, TypeError for a text close
// (an empty close counts as NaN).
DataTable calculate_macd(const DataTable& df, const ColumnMap& col_map, int fast_period = 12, int slow_period = 26,
                         int signal_period = 9);

struct ChartData {
  // open, close, low, high, volume, signal, macd, dif, dea (cells unchanged)
  std::vector<std::vector<Value>> datas;
  std::vector<Value> times;
  std::vector<std::int64_t> vols;  // truncated toward zero
  std::vector<Value> macds, difs, deas;
};

// The chart data; computes the MACD columns first when the table has no
// "macd" column. ValueError for a volume that has no whole-number part.
ChartData split_data(const DataTable& df, const ColumnMap& col_map);

// A cell as a price or volume: numbers as they are, empty as NaN; texts
// raise TypeError naming `what`.
double price(const Value& v, const std::string& what);

}  // namespace bx::candle
