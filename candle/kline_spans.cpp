/*
 * Computes the two series the K-line page draws from ChartData rows: a rounded moving average of
 * the close, and volume-labelled spans between rows whose cross signal is non-zero. Rounding goes
 * through "%.2f" text, so values match a printed two-decimal figure. mark_height puts each span
 * end at the high of a rising row or the low of any other row. span_list walks the rows once,
 * carrying an anchor row, a running volume total and a phase between iterations.
 */
#include "candle/kline_spans.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/value.h"

namespace bx::candle {

double round2(double x) {
  // "%.2f" of the largest finite double prints about 309 integer digits plus ".00", so 400 bytes
  // holds any finite value without truncation.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return std::strtod(buf, nullptr);
}

std::string span_label(double x) { return py_float_repr(round2(x)) + " M"; }

double mark_height(const ChartData& d, std::size_t row) {
  const auto& r = d.datas[row];
  const double open = price(r[0], "open"), close = price(r[1], "close");
  return round2(close > open ? price(r[3], "high") : price(r[2], "low"));
}

// A row gets an average only from index day_count on, so the first average covers rows
// 1..day_count; e.g. closes 10..15 with day_count 5 give "-" five times, then (11+12+13+14+15)/5 =
// 13.0 at row 5.
Json moving_average(const ChartData& d, int day_count) {
  Json out = Json::array();
  const std::size_t n = d.times.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<long>(i) < day_count) {
      out.push_back("-");
      continue;
    }
    double sum = 0.0;
    for (int k = 0; k < day_count; ++k) sum += price(d.datas[i - k][1], "close");
    out.push_back(std::fabs(round2(sum / day_count)));
  }
  return out;
}

Json span_list(const ChartData& d) {
  Json out = Json::array();
  std::size_t anchor = 0;
  double total = 0;
  int phase = 0;
  auto point = [&](std::size_t row) { return Json{{"xAxis", row}, {"yAxis", mark_height(d, row)}}; };
  // Trace with signals at rows 2 and 5 and volumes 100..160: row 2 enters phase 1 with 120, adds
  // 120 (240) and pushes 240 as a number, then resets to 120, adds 120 again and pushes "240.0 M";
  // rows 3–4 bring the total to 390, pushed at row 5 from anchor 2; row 5 then gives 150+150 and
  // "300.0 M". Volume after the last signal is never pushed.
  for (std::size_t i = 0; i < d.times.size(); ++i) {
    const double signal = price(d.datas[i][5], "signal");
    const double volume = price(d.datas[i][4], "volume");
    const bool crossing = signal != 0;  // NaN counts as a signal, as a comparison with 0 says
    if (crossing && phase == 0) {
      anchor = i;
      total = volume;
      phase = 1;
    }
    if (phase == 1) total += volume;
    if (crossing || phase == 1) {
      Json start = point(anchor);
      start["value"] = total;
      out.push_back(Json::array({std::move(start), point(i)}));
      anchor = i;
      total = volume;
      phase = 2;
    }
    if (phase == 2) total += volume;
    if (crossing && phase == 2) {
      Json start = point(anchor);
      start["value"] = span_label(total);
      out.push_back(Json::array({std::move(start), point(i)}));
      anchor = i;
      total = volume;
    }
  }
  return out;
}

}  // namespace bx::candle
