/*
 * Keeps a fixed table of names that formulas may call but this system does not provide, and builds
 * the #NAME? text for one. The name is matched regardless of case, and the first matching entry
 * decides. An entry with a chart type names that chart; an entry without one uses its `what` text.
 */
#include "host/calc/outside_functions.h"

#include <cctype>

namespace bx {

const std::vector<OutsideFunction>& outside_functions() {
  // A function-local static, so it is built once on the first call.
  static const std::vector<OutsideFunction> table = {
      {"bc_waterfall", "瀑布图"}, {"bc_funnel_pyramid", "金字塔漏斗图"}, {"bc_graph", "关系图"},
      {"bc_tree", "树图"},        {"bc_candlestick", "K线图（蜡烛图）"},
      {"bq_MinuteK", nullptr, "分时行情"},
  };
  return table;
}

std::optional<std::string> outside_function_message(std::string_view name) {
  // Compares byte by byte through unsigned char, because tolower on a negative char is undefined.
  // Only ASCII letters fold; multibyte text must match exactly.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (const auto& f : outside_functions())
    if (same(name, f.name) && !f.chart_type)
      return std::string(f.name) + ": " + f.what + "函数不属于本系统，本系统不提供此函数";
    else if (same(name, f.name))
      return std::string(f.name) + ": 图表类型“" + f.chart_type + "”不属于本系统，本系统不提供此函数";
  return std::nullopt;
}

}  // namespace bx
