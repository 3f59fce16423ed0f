// The two series the K-line page computes from its chart data: the moving
// average of the close and the spans between MACD cross days, labelled with
// traded volume. Pure functions of the chart data; any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "candle/macd.h"

namespace bx::candle {

using Json = nlohmann::ordered_json;

// "%.2f" and back: the price rounded to two decimals as a double.
double round2(double x);
// round2(x) in Python's shortest text with at least one decimal, + " M".
std::string span_label(double x);
// The high of a rising row (close above open), else its low, rounded.
double mark_height(const ChartData& d, std::size_t row);

// n entries: "-" for the first `day_count` rows, then the absolute value of
// the rounded mean of the close and the day_count-1 closes before it.
Json moving_average(const ChartData& d, int day_count);

// Pairs [{"xAxis", "yAxis", "value"}, {"xAxis", "yAxis"}] between signal rows.
Json span_list(const ChartData& d);

}  // namespace bx::candle
