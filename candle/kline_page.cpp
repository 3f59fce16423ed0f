#include "candle/kline_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// The finite numbers of JSON arrays (nested arrays included).
void numbers_of(const Json& j, std::vector<double>& out) {
  if (j.is_number()) {
    const double d = j.get<double>();
    if (std::isfinite(d)) out.push_back(d);
  } else if (j.is_array()) {
    for (const auto& e : j) numbers_of(e, out);
  }
}

// The text ECharts writes for a value-axis tick: thousands separators, the
// decimals the tick has.
std::string tick_text(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
  std::string s = buf;
  const std::size_t dot = std::min(s.find('.'), s.size());
  for (std::size_t i = dot; i > 3; i -= 3) s.insert(i - 3, ",");
  if (v < 0 && s.find_first_not_of("0.,") != std::string::npos) s.insert(0, "-");
  return s;
}

// The span labels of the price panel are laid out in pixels once the chart
// has been drawn, and again after every zoom or resize: each label takes
// the first place, going away from its line in steps of one label height
// (first on its own side: above a rising day's high, below a falling day's
// low), where its box stays inside the plot and meets no label placed
// before it and neither the highest nor the lowest price's pin. A label of
// a day (a line of no length) also moves sideways into the plot. The
// library's own label layout leaves the labels of mark lines alone.
constexpr const char* kSpanLabelLayout = R"JS((function (chart) {
  var FONT = 15, GAP = 3, DIST = 5;
  var spans = JSON.parse(JSON.stringify(chart.getOption().series[0].markLine.data));
  var ctx = document.createElement('canvas').getContext('2d');
  ctx.font = FONT + 'px sans-serif';
  var last = '';
  function meets(a, b) {
    return Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x) > 0 && Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y) > 0;
  }
  function inside(a, g) { return a.x >= g.x && a.y >= g.y && a.x + a.w <= g.x + g.width && a.y + a.h <= g.y + g.height; }
  // The screen box of a label whose local box is [x0, x1] x [y0, y1],
  // turned by `rot` about (cx, cy) as the library turns it.
  function turned(cx, cy, rot, x0, x1, y0, y1) {
    var c = Math.cos(rot), s = Math.sin(rot), xs = [], ys = [];
    [[x0, y0], [x1, y0], [x0, y1], [x1, y1]].forEach(function (p) {
      xs.push(cx + p[0] * c + p[1] * s);
      ys.push(cy - p[0] * s + p[1] * c);
    });
    var l = Math.min.apply(null, xs), t = Math.min.apply(null, ys);
    return {x: l, y: t, w: Math.max.apply(null, xs) - l, h: Math.max.apply(null, ys) - t};
  }
  function layout() {
    var grid = chart.getModel().getComponent('grid', 0).coordinateSystem.getRect();
    var placed = [];
    // The highest and lowest price pins stand on the extremes of the candles'
    // first value (the open) over the rows in view, the tip on the point and
    // the balloon above it.
    var zoom = chart.getOption().dataZoom[0] || {};
    var first = Math.max(0, zoom.startValue || 0), end = Math.min(barData.length - 1, zoom.endValue == null ? barData.length - 1 : zoom.endValue);
    var hi = -1, lo = -1;
    for (var r = first; r <= end; ++r) {
      var o = barData[r][0];
      if (typeof o !== 'number' || !isFinite(o)) continue;
      if (hi < 0 || o > barData[hi][0]) hi = r;
      if (lo < 0 || o < barData[lo][0]) lo = r;
    }
    [hi, lo].forEach(function (r) {
      if (r < 0) return;
      var p = chart.convertToPixel({xAxisIndex: 0, yAxisIndex: 0}, [r, barData[r][0]]);
      if (p && isFinite(p[0]) && isFinite(p[1])) placed.push({x: p[0] - 20, y: p[1] - 52, w: 40, h: 54});
    });
    var data = spans.map(function (pair) {
      var a = chart.convertToPixel({xAxisIndex: 0, yAxisIndex: 0}, [pair[0].xAxis, pair[0].yAxis]);
      var b = chart.convertToPixel({xAxisIndex: 0, yAxisIndex: 0}, [pair[1].xAxis, pair[1].yAxis]);
      var v = pair[0].value;
      var w = ctx.measureText(v == null ? '-' : String(v)).width;
      var item = [Object.assign({}, pair[0]), Object.assign({}, pair[1])];
      delete item[0].label;
      if (!a || !b || !isFinite(a[1]) || !isFinite(b[1])) return item;
      var cx = (a[0] + b[0]) / 2, cy = (a[1] + b[1]) / 2;
      if (cx < grid.x || cx > grid.x + grid.width) return item;
      var point = a[0] === b[0] && a[1] === b[1];
      var rot = point ? 0 : -Math.atan2(b[1] - a[1], b[0] - a[0]);
      if (b[0] < a[0]) rot += Math.PI;
      var dx = point ? Math.min(Math.max(0, grid.x - (cx - w / 2)), grid.x + grid.width - (cx + w / 2)) : 0;
      // A day's mark stands on its high when it rose, on its low when not.
      var row = barData[pair[0].xAxis] || [];
      var below = point && !(row[1] > row[0]);
      var above = [], under = [];
      for (var k = 0; k < 12; ++k) {
        above.push(DIST + k * (FONT + GAP));
        under.push(-(DIST + FONT) - k * (FONT + GAP));
      }
      var own = below ? under : above, other = below ? above : under;
      var tries = own.slice(0, 4).concat(other.slice(0, 4), own.slice(4), other.slice(4));
      var best = null;
      for (var t = 0; t < tries.length; ++t) {
        var box = turned(cx, cy, rot, dx - w / 2, dx + w / 2, -tries[t] - FONT, -tries[t]);
        if (!inside(box, grid)) continue;
        if (!best) best = {d: tries[t], box: box};
        if (!placed.some(function (q) { return meets(box, q); })) { best = {d: tries[t], box: box}; break; }
      }
      if (!best) return item;
      placed.push(best.box);
      item[0].label = {distance: [DIST, best.d], offset: [dx, 0]};
      return item;
    });
    var key = JSON.stringify(data);
    if (key === last) return;
    last = key;
    chart.setOption({series: [{markLine: {data: data}}]});
  }
  layout();
  chart.on('datazoom', layout);
  if (window.ResizeObserver) new ResizeObserver(layout).observe(chart.getDom());
  window.addEventListener('resize', layout);
})(chart_0);
)JS";

}  // namespace

double value_axis_label_width(const std::vector<double>& values, bool scale, int split_number) {
  if (values.empty()) return 0;
  double lo = *std::min_element(values.begin(), values.end());
  double hi = *std::max_element(values.begin(), values.end());
  if (!scale) lo = std::min(lo, 0.0), hi = std::max(hi, 0.0);
  if (hi == lo) {  // the library widens a flat extent by half its value
    const double half = lo == 0 ? 1 : std::fabs(lo) / 2;
    lo -= half, hi += half;
  }
  // The library's tick interval: a nice number (1, 2, 3 or 5 times a power
  // of ten) near span / split_number; ticks run over the extent widened to
  // whole intervals.
  const double raw = (hi - lo) / split_number;
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  const double f = raw / std::pow(10.0, exponent);
  const double nice = f < 1.5 ? 1 : f < 2.5 ? 2 : f < 4 ? 3 : f < 7 ? 5 : 10;
  if (nice == 10) ++exponent;
  const double interval = (nice == 10 ? 1 : nice) * std::pow(10.0, exponent);
  const int decimals = std::max(0, -exponent);
  // Figures of the library's 12 px sans-serif font, rounded up.
  auto width = [](const std::string& t) {
    double w = 0;
    for (char c : t) w += (c >= '0' && c <= '9') ? 7.7 : c == '-' ? 5.0 : 4.0;
    return w;
  };
  double widest = 0;
  for (double tick = std::floor(lo / interval) * interval; tick <= std::ceil(hi / interval) * interval + interval / 2;
       tick += interval)
    widest = std::max(widest, width(tick_text(tick, decimals)));
  return std::ceil(widest);
}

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
  const Json spans = span_list(d);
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
  const Json mark_point_text = echarts::js_code(
      "function (params) {\n  var v = Number(params.value);\n  return isFinite(v) ? String(Math.round(v * 100) / 100) : '';\n}");
  const Json macd_color = echarts::js_code("function (params) {\n  return params.data >= 0 ? '#ef232a' : '#14b143';\n}");
  // The three panels line up: each grid holds its axis labels
  // (containLabel) and every y axis gives its labels the width of the widest
  // one of the three, so the plots start at one x.
  double label_width = 0;
  {
    std::vector<double> prices, macd_lines;
    for (const auto& row : datas)
      for (std::size_t i = 0; i < 4 && i < row.size(); ++i) numbers_of(row[i], prices);
    numbers_of(ma5, prices);
    std::vector<double> volumes(d.vols.begin(), d.vols.end());
    numbers_of(cells(d.macds), macd_lines);
    numbers_of(cells(d.difs), macd_lines);
    numbers_of(cells(d.deas), macd_lines);
    label_width = std::max({value_axis_label_width(prices, true, 5), value_axis_label_width(volumes, false, 2),
                            value_axis_label_width(macd_lines, false, 4), 20.0});
  }
  // (A label's box counts in the grid's room only where it is drawn: hence
  // the transparent background of the fixed-width box.)
  const Json y_labels = {
      {"formatter", "{w|{value}}"},
      {"rich", {{"w", {{"width", label_width}, {"align", "right"}, {"backgroundColor", "transparent"}}}}}};
  Json volume_labels = y_labels;
  volume_labels["showMinLabel"] = false;
  Json macd_labels = y_labels;
  macd_labels["show"] = true;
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
      {"grid", Json::array({{{"left", "3%"}, {"right", "3%"}, {"height", "60%"}, {"containLabel", true}},
                            {{"left", "3%"}, {"right", "3%"}, {"top", "71%"}, {"height", "10%"}, {"containLabel", true}},
                            {{"left", "3%"}, {"right", "3%"}, {"top", "82%"}, {"height", "14%"}, {"containLabel", true}}})},
      {"xAxis", Json::array({{{"type", "category"}, {"data", times}, {"gridIndex", 0}, {"scale", true},
                              {"boundaryGap", false}, {"axisLine", {{"onZero", false}}},
                              {"splitLine", {{"show", false}}}, {"splitNumber", 20}, {"min", "dataMin"},
                              {"max", "dataMax"},
                              // The first and last days are always labelled, inside the
                              // plot's width; a label they would overlap gives way.
                              // (The padding, counted through the transparent background,
                              // keeps labels that would touch apart.)
                              {"axisLabel", {{"showMinLabel", true}, {"showMaxLabel", true},
                                             {"alignMinLabel", "left"}, {"alignMaxLabel", "right"},
                                             {"padding", {0, 6}}, {"backgroundColor", "transparent"}}}},
                             hidden_category(1), hidden_category(2)})},
      {"yAxis", Json::array({{{"gridIndex", 0}, {"scale", true}, {"splitLine", {{"show", true}}}, {"axisLabel", y_labels}},
                             // two intervals: the volume panel is a tenth of the chart high
                             // (its 0 would meet the top label of the MACD panel)
                             {{"gridIndex", 1}, {"splitNumber", 2}, {"axisLabel", volume_labels}},
                             {{"gridIndex", 2}, {"splitNumber", 4}, {"axisLine", {{"onZero", false}}},
                              {"axisTick", {{"show", false}}}, {"splitLine", {{"show", false}}},
                              {"axisLabel", macd_labels}}})},
      {"series",
       Json::array({
           {{"type", "candlestick"}, {"name", ""}, {"data", datas}, {"xAxisIndex", 0}, {"yAxisIndex", 0},
            {"itemStyle", {{"color", "#ef232a"}, {"color0", "#14b143"}, {"borderColor", "#ef232a"},
                           {"borderColor0", "#14b143"}}},
            // The highest and lowest prices read to the cent, as the span labels
            // do: the library's full-precision text (19.220201950349416) is
            // wider than the room beside a point near either edge.
            {"markPoint", {{"data", Json::array({{{"type", "max"}, {"name", "最大值"}},
                                                 {{"type", "min"}, {"name", "最小值"}}})},
                           {"label", {{"formatter", mark_point_text}}}}},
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
  page.post_scripts.push_back(kSpanLabelLayout);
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
