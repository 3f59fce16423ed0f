#include "candle/kline_page.h"

#include <cmath>
#include <map>

#include "candle/kline_spans.h"
#include "core/status.h"

namespace bx::candle {

namespace {

Json cell(const Value& v) {
  if (v.is_numeric() || v.is_bool()) {
    const double d = v.as_number();
    if (v.is_int()) return v.as_int();
    return d;  // NaN is written as null
  }
  return echarts::cell_json(v);
}

Json cells(const std::vector<Value>& v) {
  Json out = Json::array();
  for (const auto& x : v) out.push_back(cell(x));
  return out;
}

}  // namespace

std::string time_label(const Value& v) {
  if (v.is_number() || v.is_int()) {
    if (!std::isfinite(v.as_number())) return "";
    return echarts::cell_json(Value::date(v.as_number())).get<std::string>();
  }
  if (v.is_empty()) return "";
  if (v.is_text()) return v.as_text();
  const Json j = echarts::cell_json(v);
  return j.is_string() ? j.get<std::string>() : py_str(v);
}

echarts::Page kline_page(const DataTable& df_in, const ColumnMap& col_map) {
  const DataTable df = calculate_macd(df_in, col_map);
  const ChartData d = split_data(df, col_map);
  // A signal day carries marks of no length on one point (on the first
  // signal day its running total and its "M" label): a second mark on a
  // point gets its label moved a line away, upward on every other signal day
  // and downward on the others, so labels of one day and of nearby days
  // stand apart.
  Json spans = span_list(d);
  {
    std::map<std::string, int> on_point;
    int day = -1;
    std::string last_point;
    for (auto& pair : spans) {
      if (pair.size() != 2 || pair[0]["xAxis"] != pair[1]["xAxis"] || pair[0]["yAxis"] != pair[1]["yAxis"]) continue;
      const std::string point = pair[0]["xAxis"].dump() + "/" + pair[0]["yAxis"].dump();
      if (point != last_point) ++day;
      last_point = point;
      const int n = on_point[point]++;
      const int line = day % 2 == 0 ? -18 : 18;
      pair[0]["label"] = {{"offset", Json::array({0, n == 0 && day == 0 ? 0 : line * std::max(n, 1)})}};
    }
  }
  const Json spans_area = span_list(d);
  const Json ma5 = moving_average(d, 5);

  Json times = Json::array();
  for (const auto& t : d.times) times.push_back(time_label(t));
  Json datas = Json::array();
  for (const auto& row : d.datas) datas.push_back(cells(row));
  Json vols = Json::array();
  for (auto v : d.vols) vols.push_back(v);

  const Json vol_color = echarts::js_code(
      "function (params) {\n  var row = barData[params.dataIndex];\n  return row[1] > row[0] ? '#ef232a' : '#14b143';\n}");
  const Json macd_color = echarts::js_code("function (params) {\n  return params.data >= 0 ? '#ef232a' : '#14b143';\n}");
  auto hidden_category = [&](int grid) {
    return Json{{"type", "category"}, {"data", times}, {"gridIndex", grid}, {"axisLabel", {{"show", false}}}};
  };
  Json option = {
      {"title", {{"text", "K线周期图表"}, {"left", "2%"}}},
      {"tooltip", {{"trigger", "axis"}, {"axisPointer", {{"type", "line"}}}}},
      {"legend", Json::array({{{"data", {"MA5"}}}, {{"show", false}}, {{"show", false}}})},
      {"dataZoom", Json::array({{{"type", "inside"}, {"show", false}, {"xAxisIndex", {0, 0}}, {"end", 100}},
                                {{"show", true}, {"xAxisIndex", {0, 1}}, {"top", "97%"}, {"end", 100},
                                 {"height", "2.5%"}},  // the library's 30 px would be cut at the chart's foot
                                {{"show", false}, {"xAxisIndex", {0, 2}}, {"end", 100}}})},
      {"grid", Json::array({{{"left", "3%"}, {"right", "3%"}, {"height", "60%"}},
                            {{"left", "3%"}, {"right", "3%"}, {"top", "71%"}, {"height", "10%"}},
                            {{"left", "3%"}, {"right", "3%"}, {"top", "82%"}, {"height", "14%"}}})},
      {"xAxis", Json::array({{{"type", "category"}, {"data", times}, {"gridIndex", 0}, {"scale", true},
                              {"boundaryGap", false}, {"axisLine", {{"onZero", false}}},
                              {"splitLine", {{"show", false}}}, {"splitNumber", 20}, {"min", "dataMin"},
                              {"max", "dataMax"}},
                             hidden_category(1), hidden_category(2)})},
      {"yAxis", Json::array({{{"gridIndex", 0}, {"scale", true}, {"splitLine", {{"show", true}}}},
                             {{"gridIndex", 1}},
                             {{"gridIndex", 2}, {"splitNumber", 4}, {"axisLine", {{"onZero", false}}},
                              {"axisTick", {{"show", false}}}, {"splitLine", {{"show", false}}},
                              {"axisLabel", {{"show", true}}}}})},
      {"series",
       Json::array({
           {{"type", "candlestick"}, {"name", ""}, {"data", datas}, {"xAxisIndex", 0}, {"yAxisIndex", 0},
            {"itemStyle", {{"color", "#ef232a"}, {"color0", "#14b143"}, {"borderColor", "#ef232a"},
                           {"borderColor0", "#14b143"}}},
            {"markPoint", {{"data", Json::array({{{"type", "max"}, {"name", "最大值"}},
                                                 {{"type", "min"}, {"name", "最小值"}}})}}},
            {"markLine", {{"data", spans}, {"label", {{"position", "middle"}, {"color", "blue"}, {"fontSize", 15}}},
                          {"symbol", {"circle", "none"}}}},
            {"markArea", {{"silent", true}, {"data", spans_area}}}},
           {{"type", "line"}, {"name", "MA5"}, {"data", ma5}, {"xAxisIndex", 0}, {"yAxisIndex", 0},
            {"smooth", true}, {"lineStyle", {{"opacity", 0.5}}}, {"label", {{"show", false}}}},
           {{"type", "bar"}, {"name", "Volumn"}, {"data", vols}, {"xAxisIndex", 1}, {"yAxisIndex", 1},
            {"label", {{"show", false}}}, {"itemStyle", {{"color", vol_color}}}},
           {{"type", "bar"}, {"name", "MACD"}, {"data", cells(d.macds)}, {"xAxisIndex", 2}, {"yAxisIndex", 2},
            {"label", {{"show", false}}}, {"itemStyle", {{"color", macd_color}}}},
           {{"type", "line"}, {"name", "DIF"}, {"data", cells(d.difs)}, {"xAxisIndex", 2}, {"yAxisIndex", 2},
            {"label", {{"show", false}}}},
           {{"type", "line"}, {"name", "DEA"}, {"data", cells(d.deas)}, {"xAxisIndex", 2}, {"yAxisIndex", 2},
            {"label", {{"show", false}}}},
       })}};
  echarts::Page page;
  page.title = "K线周期图表";
  page.pre_scripts.push_back("var barData = " + echarts::to_js(datas) + ";");
  echarts::ChartSpec chart;
  chart.height = "90vh";
  chart.background.clear();
  chart.option = std::move(option);
  page.charts.push_back(std::move(chart));
  return page;
}

void generate_kline_chart(const PageTarget& t, const DataTable& df, const ColumnMap& col_map) {
  echarts::publish(t, "professional_kline_chart.html", kline_page(df, col_map));
}

std::string draw_kchart(const PageTarget& t, const DataTable& df, const std::string& date_column,
                        const std::string& open_column, const std::string& high_column,
                        const std::string& low_column, const std::string& close_column,
                        const std::string& volume_column) {
  const ColumnMap col_map = {{"open", open_column}, {"high", high_column},     {"low", low_column},
                             {"close", close_column}, {"volume", volume_column}, {"time", date_column}};
  generate_kline_chart(t, df, col_map);
  return "生成K线图";
}

}  // namespace bx::candle
