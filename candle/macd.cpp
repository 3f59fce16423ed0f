/*
 * Turns a price table into MACD columns and into the per-row lists the K-line page plots. price
 * converts each cell to a double. ema and macd_series derive DIF, DEA, the doubled histogram and
 * cross signals from the closes. calculate_macd stores those as four columns on a copy of the
 * table. split_data reuses a table's existing "macd" column or calls calculate_macd first, then
 * gathers the rows and the truncated volumes.
 */
#include "candle/macd.h"

#include <cmath>

#include "core/status.h"

namespace bx::candle {

namespace {

// A missing key raises KeyError with the key in quotes; "time" is the first key split_data asks
// for.
const std::string& mapped(const ColumnMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) raise_key_error("'" + key + "'");
  return it->second;
}

// Seeded with x[0], so x must not be empty; alpha is 2/(period+1), e.g. 2/13 for period 12.
std::vector<double> ema(const std::vector<double>& x, int period) {
  const double alpha = 2.0 / (period + 1);
  const double keep = 1.0 - alpha;
  std::vector<double> e(x.size());
  e[0] = x[0];
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double fresh = x[i] * alpha;
    const double old = e[i - 1] * keep;
    e[i] = fresh + old;
  }
  return e;
}

}  // namespace

double price(const Value& v, const std::string& what) {
  // An empty cell becomes NaN and flows on through the arithmetic instead of failing; bools count
  // as numbers.
  if (v.is_empty()) return std::nan("");
  if (v.is_number() || v.is_int() || v.is_bool()) return v.as_number();
  raise_type_error(what + " must be a number, got " + std::string(py_type_name(v)) + " " + py_repr(v));
}

// A signal needs a strict cross after a row at or below (or at or above) the other line, so row 0
// is always 0. Comparisons with NaN are false, so no signal fires once a NaN has entered the EMAs.
// Rounding alone can cross: constant closes of 14.15 leave dif[1] at about 1.8e-15 above dea[1],
// with both at 0 in row 0, so row 1 gets 1.
MacdSeries macd_series(const std::vector<double>& close, int fast_period, int slow_period, int signal_period) {
  MacdSeries s;
  const auto fast = ema(close, fast_period);
  const auto slow = ema(close, slow_period);
  const std::size_t n = close.size();
  s.dif.resize(n);
  for (std::size_t i = 0; i < n; ++i) s.dif[i] = fast[i] - slow[i];
  s.dea = ema(s.dif, signal_period);
  s.macd.resize(n);
  s.signal.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) s.macd[i] = (s.dif[i] - s.dea[i]) * 2;
  for (std::size_t i = 1; i < n; ++i) {
    if (s.dif[i] > s.dea[i] && s.dif[i - 1] <= s.dea[i - 1]) s.signal[i] = 1;
    else if (s.dif[i] < s.dea[i] && s.dif[i - 1] >= s.dea[i - 1]) s.signal[i] = -1;
  }
  return s;
}

DataTable calculate_macd(const DataTable& df, const ColumnMap& col_map, int fast_period, int slow_period,
                         int signal_period) {
  const std::string& close_name = mapped(col_map, "close");
  const auto& cells = df.column(close_name);
  // Checked here because ema writes e[0] unconditionally.
  if (cells.empty()) raise_value_error("the price table has no rows");
  std::vector<double> close;
  close.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i)
    close.push_back(price(cells[i], "close '" + close_name + "' in row " + std::to_string(i + 1)));
  const MacdSeries s = macd_series(close, fast_period, slow_period, signal_period);
  auto values = [](const std::vector<double>& v) { return std::vector<Value>(v.begin(), v.end()); };
  // Works on a copy, so the caller's table keeps its six columns; set_column appends new names and
  // replaces existing ones in place.
  DataTable out = df;
  out.set_column("dif", values(s.dif));
  out.set_column("dea", values(s.dea));
  out.set_column("macd", values(s.macd));
  std::vector<Value> signal;
  signal.reserve(s.signal.size());
  for (auto v : s.signal) signal.emplace_back(v);
  out.set_column("signal", std::move(signal));
  return out;
}

ChartData split_data(const DataTable& df_in, const ColumnMap& col_map) {
  ChartData d;
  d.times = df_in.column(mapped(col_map, "time"));
  const auto& volume = df_in.column(mapped(col_map, "volume"));
  // The same has_column test picks the source on both lines; when the table already has "macd",
  // computed stays a default table and is never read.
  const DataTable computed = df_in.has_column("macd") ? DataTable() : calculate_macd(df_in, col_map);
  const DataTable& df = df_in.has_column("macd") ? df_in : computed;
  d.macds = df.column("macd");
  d.difs = df.column("dif");
  d.deas = df.column("dea");
  const auto& open = df.column(mapped(col_map, "open"));
  const auto& close = df.column(mapped(col_map, "close"));
  const auto& low = df.column(mapped(col_map, "low"));
  const auto& high = df.column(mapped(col_map, "high"));
  const auto& signal = df.column("signal");
  d.datas.reserve(df.rows());
  for (std::size_t i = 0; i < df.rows(); ++i)
    d.datas.push_back({open[i], close[i], low[i], high[i], volume[i], signal[i], d.macds[i], d.difs[i], d.deas[i]});
  d.vols.reserve(volume.size());
  for (std::size_t i = 0; i < volume.size(); ++i) {
    const double v = price(volume[i], "volume in row " + std::to_string(i + 1));
    // NaN (an empty cell) and infinities are rejected; finite values truncate toward zero, e.g.
    // 1234.9 becomes 1234 while datas keeps 1234.9.
    if (!std::isfinite(v)) raise_value_error("volume in row " + std::to_string(i + 1) + " has no whole-number part");
    d.vols.push_back(static_cast<std::int64_t>(std::trunc(v)));
  }
  return d;
}

}  // namespace bx::candle
