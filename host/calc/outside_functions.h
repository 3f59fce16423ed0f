// Worksheet functions that formulas may name but that lie outside this
// system: the chart dialogs write their formulas (a waterfall, a pyramid
// funnel, a relation graph, a tree and a candlestick chart), and the quote
// dialog writes bq_MinuteK (minute quotes), yet no module offers them. The
// binding layer answers such a call with #NAME? and a text that says the
// chart type or function is not part of this system, instead of the bare
// "unknown function".
//
// A constant table; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

struct OutsideFunction {
  const char* name;        // as formulas write it, e.g. "bc_waterfall"
  const char* chart_type;  // e.g. "瀑布图"; nullptr for a function that draws no chart
  const char* what = nullptr;  // without a chart type: what the function would give, e.g. "分时行情"
};

// Every such name, in a fixed order.
const std::vector<OutsideFunction>& outside_functions();

// The #NAME? text for `name` (case-insensitive, as formula names are) when it
// is one of them; nullopt otherwise.
std::optional<std::string> outside_function_message(std::string_view name);

}  // namespace bx
