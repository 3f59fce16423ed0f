/*
 * Implements the series worksheet functions. Each one reads cell ranges into vectors of doubles,
 * with gaps as NaN, and passes them to the spline, KNN, decomposition or forecast helpers. The
 * results are then laid back out as a new CellArray. The table functions find their columns by the
 * header text in row 0 and read records from row 1 on. prophet checks column names, result size
 * and date limits before it predicts, then right-joins the table's records onto the forecast dates
 * by whole-microsecond keys.
 */
#include "cellfuncs/series/trend_functions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "cellfuncs/series/cubic_spline.h"
#include "cellfuncs/series/forecast_model.h"
#include "cellfuncs/series/knn_impute.h"
#include "cellfuncs/series/py_convert.h"
#include "cellfuncs/series/seasonal_decompose.h"
#include "core/bulk.h"
#include "core/excel_date.h"
#include "core/status.h"
#include "host/calc/result_size.h"

namespace bx::series {

namespace {

// Fills an array of the dimensions of `shape` row by row. Values beyond rows*cols are dropped and
// missing positions stay default (empty) Values through the resize; for example, a 2 x 3 shape
// with 4 values ends in two empty cells.
CellArray shaped_like(const CellArray& shape, const std::vector<double>& values) {
  const std::size_t n = shape.rows() * shape.cols();
  std::vector<Value> cells;
  reserve_bulk(cells, n);
  for (std::size_t i = 0; i < values.size() && i < n; ++i) cells.emplace_back(values[i]);
  cells.resize(n);
  return CellArray(shape.rows(), shape.cols(), std::move(cells));
}

// NaN becomes an empty cell, so a trend or residual without a value shows blank.
Value number_or_empty(double d) { return std::isnan(d) ? Value() : Value(d); }

// Header cells are compared by their column_name text, so among duplicate headers the leftmost
// wins. An array without rows, or without a match, raises KeyError carrying the Python repr of the
// name.
std::size_t find_column(const CellArray& arr, const Value& name) {
  const std::string wanted = column_name(name);
  if (arr.rows() > 0)
    for (std::size_t c = 0; c < arr.cols(); ++c)
      if (column_name(arr.at(0, c)) == wanted) return c;
  raise_key_error(py_repr(name));
}

// The rows a sheet holds: a forecast longer than this is refused before any
// work rather than built and then cut off.
constexpr std::int64_t kSheetRows = 1048576;
constexpr double kLastSerial = 2958465;  // 9999-12-31

// An empty cell and an empty text both count as no column name.
bool names_nothing(const Value& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); }

// The y column read as numbers, as pandas' to_numeric reads it: empty cells
// are missing values; a text that is no number or an error value fails.
double forecast_value(const Value& v, std::size_t position) {
  if (v.is_empty() || (v.is_text() && v.as_text().empty())) return std::numeric_limits<double>::quiet_NaN();
  if (v.is_text()) {
    auto d = parse_py_float(v.as_text());
    if (!d) raise_value_error("Unable to parse string \"" + v.as_text() + "\" at position " + std::to_string(position));
    return *d;
  }
  // Error values raise TypeError. Other non-text values such as numbers and booleans go through
  // py_float. The position in each message is the zero-based record index, not the sheet row.
  if (v.is_error()) raise_type_error("Invalid object type at position " + std::to_string(position));
  return py_float(v);
}

// Day serials become rounded whole microseconds (86400e6 per day), so equal dates compare exactly
// despite floating rounding; serial 1.5 gives 129600000000.
std::int64_t micros(double serial) { return std::llround(serial * 86400e6); }

}  // namespace

std::vector<double> read_series(const CellArray& arr) {
  std::vector<double> out;
  out.reserve(arr.size());
  // Unlike forecast_value, an empty text is no gap here; it goes to py_float.
  for (const Value& v : arr.cells()) out.push_back(v.is_empty() ? std::numeric_limits<double>::quiet_NaN() : py_float(v));
  return out;
}

CellArray as_array(const Value& v) { return CellArray::from_rows({{v}}); }

CellArray fill_with_cs(const CellArray& arr) {
  std::vector<double> series = read_series(arr);
  std::vector<double> x, y;
  x.reserve(series.size());
  y.reserve(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    // Known points keep their original index as x, and the spline is evaluated for all
    // series.size() positions, the known ones included.
    if (std::isnan(series[i])) continue;
    x.push_back(static_cast<double>(i));
    y.push_back(series[i]);
  }
  CubicSpline spline(std::move(x), y);
  return shaped_like(arr, spline.evaluate_positions(series.size()));
}

CellArray fill_with_knn(const CellArray& arr1, const CellArray& arr2, const Value& n_neighbors) {
  std::vector<double> a = read_series(arr1);
  std::vector<double> b = read_series(arr2);
  if (a.size() != b.size())
    raise_value_error("arr1 and arr2 must hold the same number of cells (" + std::to_string(a.size()) + " and " +
                      std::to_string(b.size()) + ")");
  // int() errors for n_neighbors surface before the range check on k.
  std::int64_t k = py_int(n_neighbors);
  if (k < 1)
    raise_value_error("The 'n_neighbors' parameter of KNNImputer must be an int in the range [1, inf). Got " +
                      std::to_string(k) + " instead.");
  auto all_gaps = [](const std::vector<double>& s) {
    for (double d : s)
      if (!std::isnan(d)) return false;
    return true;
  };
  // Sizes are already equal here, so an empty arr1 means an empty arr2 too.
  if (a.empty()) raise_value_error("Found array with 0 sample(s) (shape=(0, 2)) while a minimum of 1 is required by KNNImputer.");
  // When both series are all gaps, the message names arr1.
  if (all_gaps(a) || all_gaps(b))
    throw CallError(CallError::Kind::kIndex, std::string("index 1 is out of bounds for axis 1 with size 1 (") +
                      (all_gaps(a) ? "arr1" : "arr2") + " holds no value)");
  return shaped_like(arr2, knn_fill(a, b, static_cast<std::size_t>(k)));
}

CellArray seasonal_decom(const CellArray& arr, const Value& ds, const Value& y, const Value& period) {
  const std::size_t ds_col = find_column(arr, ds);
  const std::size_t y_col = find_column(arr, y);
  // find_column has already raised on an array without rows, so rows() is at least 1 and this
  // cannot wrap.
  const std::size_t records = arr.rows() - 1;
  std::vector<double> dates(records);
  // Dates are read before the three-record check, so an unreadable date raises before the too-few
  // error.
  for (std::size_t r = 0; r < records; ++r) dates[r] = normalize_excel_serial(py_float(arr.at(r + 1, ds_col)));
  if (records < 3) raise_value_error("Need at least 3 dates to infer frequency");
  std::vector<double> x(records);
  for (std::size_t r = 0; r < records; ++r) {
    const Value& v = arr.at(r + 1, y_col);
    x[r] = v.is_empty() ? std::numeric_limits<double>::quiet_NaN() : py_float(v);
  }
  std::int64_t p = py_int(period);
  if (p < 1) raise_value_error("period must be a positive integer, got " + std::to_string(p));
  Decomposition d = seasonal_decompose(x, static_cast<std::size_t>(p));

  std::vector<Value> cells;
  reserve_bulk(cells, (records + 1) * 5);
  // The header echoes the table's own column names.
  cells.emplace_back(column_name(arr.at(0, ds_col)));
  cells.emplace_back(column_name(arr.at(0, y_col)));
  cells.emplace_back("趋势");
  cells.emplace_back("季节性");
  cells.emplace_back("残差");
  for (std::size_t r = 0; r < records; ++r) {
    cells.push_back(Value::date(dates[r]));
    // The original y cell is copied as it stands, not its parsed number.
    cells.push_back(arr.at(r + 1, y_col));
    cells.push_back(number_or_empty(d.trend[r]));
    // The seasonal part goes in as a number without the NaN-to-empty mapping used for trend and
    // residual.
    cells.emplace_back(d.seasonal[r]);
    cells.push_back(number_or_empty(d.resid[r]));
  }
  return CellArray(records + 1, 5, std::move(cells));
}

CellArray prophet(const CellArray& arr, const Value& ds, const Value& y, const Value& periods) {
  std::vector<std::string> header;
  // Header cells are turned to text with py_str, while has() only matches a name that is itself
  // text.
  if (arr.rows() > 0)
    for (std::size_t c = 0; c < arr.cols(); ++c) header.push_back(py_str(arr.at(0, c)));
  auto has = [&](const Value& name) {
    return name.is_text() && std::find(header.begin(), header.end(), name.as_text()) != header.end();
  };
  std::vector<const Value*> required;
  // Names that name nothing are left out, and a y whose repr equals that of ds is not listed
  // twice; ds "d" with y "d" requires one column.
  for (const Value* name : {&ds, &y})
    if (!names_nothing(*name) && !(required.size() == 1 && py_repr(*required[0]) == py_repr(*name)))
      required.push_back(name);
  for (const Value* name : required)
    if (!has(*name)) {
      std::string set;
      for (const Value* r : required) set += (set.empty() ? "" : ", ") + py_repr(*r);
      // The message lists every required name, not only the missing one.
      throw CallError(CallError::Kind::kAssertion, "Missing columns in DataFrame. Required: {" + set + "}");
    }
  // An empty ds is not in the required set, so it reaches find_column and raises KeyError here.
  const std::size_t ds_col = find_column(arr, ds);
  // An empty `y` renames nothing: the model then looks for a column
  // literally named "y".
  if (names_nothing(y) && !has(Value("y")))
    raise_value_error("Dataframe must have columns \"ds\" and \"y\" with the dates and values respectively.");
  const std::size_t y_col = find_column(arr, names_nothing(y) ? Value("y") : y);
  const std::size_t records = arr.rows() == 0 ? 0 : arr.rows() - 1;
  std::vector<double> dates(records), values(records);
  for (std::size_t r = 0; r < records; ++r) dates[r] = normalize_excel_serial(py_float(arr.at(r + 1, ds_col)));
  for (std::size_t r = 0; r < records; ++r) values[r] = forecast_value(arr.at(r + 1, y_col), r);
  // periods is parsed after the values, so value errors come first.
  const std::int64_t horizon = py_int(periods);

  // The model is fitted before the length checks, so fitting errors take precedence over them.
  const ForecastModel model = fit_forecast_model(dates, values);
  std::vector<double> distinct = forecast_dates(dates, 0);
  // With 1,000 distinct dates, periods 1,047,576 gives 1,048,576, which is refused; the >= keeps a
  // row free for the header.
  if (horizon > 0 && static_cast<std::int64_t>(distinct.size()) + horizon >= kSheetRows)
    raise_value_error("periods = " + std::to_string(horizon) + " gives more rows than a sheet holds (" +
                      std::to_string(kSheetRows) + ")");
  // The last distinct date, floored to its day, plus the horizon must not pass kLastSerial.
  if (horizon > 0 && std::floor(distinct.back()) + static_cast<double>(horizon) > kLastSerial)
    raise_value_error("periods = " + std::to_string(horizon) + " reaches past 9999-12-31");
  // A row per record (each on its date) and per day beyond the last, under
  // the header: refused before the forecast is made when no sheet could
  // take it.
  check_result_size(1 + records + static_cast<std::uint64_t>(std::max<std::int64_t>(horizon, 0)), 5);
  const std::vector<double> when = forecast_dates(dates, horizon);
  const Forecast fc = predict_forecast(model, when);

  // Right join of the table's (ds, y) onto the forecast by date.
  std::vector<std::size_t> by_date(records);
  // The stable sort by microsecond key keeps records of one date in table order.
  for (std::size_t r = 0; r < records; ++r) by_date[r] = r;
  std::stable_sort(by_date.begin(), by_date.end(),
                   [&](std::size_t a, std::size_t b) { return micros(dates[a]) < micros(dates[b]); });
  std::vector<Value> cells;
  reserve_bulk(cells, (when.size() + records + 1) * 5);
  for (const char* h : {"ds", "y", "yhat", "yhat_lower", "yhat_upper"}) cells.emplace_back(h);
  // next walks the sorted records once, alongside the forecast dates; rows starts at 1 for the
  // header.
  std::size_t next = 0, rows = 1;
  for (std::size_t i = 0; i < when.size(); ++i) {
    const std::int64_t key = micros(when[i]);
    while (next < records && micros(dates[by_date[next]]) < key) ++next;
    auto emit = [&](const Value& yv) {
      cells.push_back(Value::date(when[i]));
      cells.push_back(yv);
      cells.emplace_back(fc.yhat[i]);
      cells.emplace_back(fc.yhat_lower[i]);
      cells.emplace_back(fc.yhat_upper[i]);
      ++rows;
    };
    // No record on this date gives one row with an empty y.
    if (next >= records || micros(dates[by_date[next]]) != key) {
      emit(Value());
      continue;
    }
    // Each record of the date gets its own row, all repeating the same forecast values.
    for (; next < records && micros(dates[by_date[next]]) == key; ++next) emit(arr.at(by_date[next] + 1, y_col));
  }
  // rows is counted because records sharing a date make it differ from when.size() + 1.
  return CellArray(rows, 5, std::move(cells));
}

}  // namespace bx::series
