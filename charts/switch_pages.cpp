// Two-view pages: map-and-bar and pie-and-bar, each two charts on one page
// and a page script that switches the first chart between two complete views
// on a timer, with a pause/resume button.
#include <cmath>

#include "charts/cellplots.h"
#include "charts/map_support.h"

namespace bx::charts {

using echarts::cell_json;

namespace {

// A cell for the switching script's lists, which are written Python-style;
// dates have no JSON form there.
Json script_cell(const Value& v) {
  // Dates are refused with Python's serialization error text. Numbers pass through as plain
  // doubles rather than through cell_json. Every other value, text included, goes through
  // cell_json.
  if (v.is_date()) raise_type_error("Object of type datetime is not JSON serializable");
  if (v.is_number()) return v.as_number();  // NaN stays NaN in the script
  return cell_json(v);
}

// Every value spliced into the two page scripts goes through this, so the bounds, palette, names
// and values all share the one Python-style form.
std::string py_json(const Json& j) { return echarts::to_js(j, {.python = true}); }

// Built once, on first use, from kDefaultPalette and then reused. The map's colour scale, the
// pie's colours and both scripts all read this one array.
const Json& default_palette() {
  static const Json p = palette_json(kDefaultPalette.data(), kDefaultPalette.data() + kDefaultPalette.size());
  return p;
}

// Three parallel arrays in one row order: data[i] pairs names[i] with values[i]. The map and pie
// take data, the bar axis takes names, and the bar series takes values.
struct Entries {
  Json data = Json::array();   // [{"name": .., "value": ..}]
  Json names = Json::array();
  Json values = Json::array();
};

// Walks the rows in the order given; for order {2, 0}, row 2's entry comes first. An empty order
// returns three empty arrays without calling column at all.
Entries entries(const DataTable& df, const std::vector<std::size_t>& order, const std::string& name_column,
                const std::string& value_column) {
  Entries e;
  if (order.empty()) return e;
  const auto& names = column(df, name_column);
  const auto& values = column(df, value_column);
  for (std::size_t row : order) {
    // A missing name (a blank row inside the data) labels its entry with
    // nothing rather than the script's "null"; its missing value draws none.
    Json n = names[row].is_empty() ? Json("") : script_cell(names[row]), v = script_cell(values[row]);
    // The same n and v go into all three arrays, so a blank name shows as "" both on the chart and
    // on the bar axis.
    e.data.push_back({{"name", n}, {"value", v}});
    e.names.push_back(n);
    e.values.push_back(v);
  }
  return e;
}

}  // namespace

std::string map_bar(const PageTarget& t, const DataTable& df, const std::string& city_column,
                    const std::string& value_column, const std::string& maptype, const std::string& title,
                    const std::string& color_series_name) {
  // The entries follow this value order, so the bar axis and the script's lists are in sorted
  // order, not table order.
  const std::vector<std::size_t> order = df.sort_order({{value_column, true}});
  const Entries e = entries(df, order, city_column, value_column);
  // Entries are built first, but an empty table stops here with Python's min() message, before
  // numeric_range needs values to bound the colour scale.
  if (order.empty()) raise_value_error("min() arg is an empty sequence");
  // lo and hi come from the value column over the sorted rows. They bound both the static
  // visualMap and the script's mapOption.
  const auto [lo, hi] = numeric_range([&] {
    std::vector<Value> v;
    for (std::size_t row : order) v.push_back(df.column(value_column)[row]);
    return v;
  }());

  // Entries named 台湾省 are dropped from this static map's data only. shown_data, used by the
  // script, keeps every entry.
  Json map_data = Json::array();
  for (const auto& item : e.data) {
    if (!(item["name"].is_string() && item["name"].get<std::string>() == "台湾省")) map_data.push_back(item);
  }
  // Region names are matched to the map's own (long or short form); the bar
  // axis keeps them as the table writes them. The script's view, the one
  // that stays on screen, always draws the china map.
  Json shown_data = e.data;
  // The china matcher rewrites shown_data's names for the script's china view. map_data is matched
  // against maptype's own map, with the china matcher called with false when maptype is china.
  const RegionMatcher china(t, "china");
  china.apply(shown_data);
  if (maptype == "china")
    china.apply(map_data, false);
  else
    RegionMatcher(t, maptype).apply(map_data);
  // Static option of the first chart. The script's closing setOption(mapOption) replaces it with
  // the china view.
  Json map_option = {
      {"visualMap", {{"type", "continuous"}, {"min", lo}, {"max", hi}, {"inRange", {{"color", default_palette()}}}}},
      {"series", Json::array({{{"type", "map"}, {"name", maptype + "地图"}, {"map", maptype},
                               {"data", std::move(map_data)}}})}};
  // The axis carries the names, but the series is empty. The bars actually seen come from the
  // script's barOption.
  Json bar_option = {{"xAxis", {{"type", "category"}, {"data", e.names}}}, {"yAxis", {{"type", "value"}}},
                     {"series", Json::array()}};

  // The button sits absolutely over the chart, which is why the parent is made position: relative.
  // Every 3000 ms doSwitch alternates the two views. setOption with true replaces the option
  // instead of merging, so no map series lingers under the bars. Pausing clears the interval and
  // sets timer to null, so the next click starts a fresh one.
  const std::string script =
      "(function () {\n"
      "  var container = document.getElementById('main_chart');\n"
      "  var parent = container.parentNode;\n"
      "  parent.style.position = 'relative';\n"
      "  var btn = document.createElement('button');\n"
      "  btn.id = 'toggleBtn';\n"
      "  btn.textContent = '停止切换 / Pause';\n"
      "  btn.style.cssText = 'position: absolute; top: 20px; left: 20px; z-index: 999; padding: 10px 20px; "
      "background: #4CAF50; color: white; border: none; border-radius: 4px; cursor: pointer; transition: background "
      "0.3s;';\n"
      "  btn.onmouseover = function () { btn.style.background = '#45a049'; };\n"
      "  btn.onmouseout = function () { btn.style.background = '#4CAF50'; };\n"
      "  parent.appendChild(btn);\n"
      "  var mapOption = {\n"
      "    visualMap: {left: 'right', min: " + py_json(Json(lo)) + ", max: " + py_json(Json(hi)) +
      ", inRange: {color: " + py_json(default_palette()) + "}, text: ['高值', '低值'], calculable: true},\n"
      "    series: [{type: 'map', map: 'china', roam: true, data: " + py_json(shown_data) +
      ", animationDurationUpdate: 1000, universalTransition: true}]\n"
      "  };\n"
      "  var barOption = {\n"
      "    yAxis: {type: 'category', data: " + py_json(e.names) + ", axisLabel: {rotate: 30, fontSize: 12}},\n"
      "    xAxis: {type: 'value', axisLabel: {fontSize: 12}},\n"
      "    series: [{type: 'bar', data: " + py_json(e.values) +
      ", animationDurationUpdate: 1000, universalTransition: true}]\n"
      "  };\n"
      "  var currentOption = mapOption;\n"
      "  var chart = echarts.init(container);\n"
      "  function doSwitch() {\n"
      "    currentOption = currentOption === mapOption ? barOption : mapOption;\n"
      "    chart.setOption(currentOption, true);\n"
      "  }\n"
      "  var timer = setInterval(doSwitch, 3000);\n"
      "  btn.onclick = function () {\n"
      "    if (timer) { clearInterval(timer); timer = null; btn.textContent = '开始切换 / Resume'; }\n"
      "    else { timer = setInterval(doSwitch, 3000); btn.textContent = '停止切换 / Pause'; }\n"
      "  };\n"
      "  chart.setOption(mapOption);\n"
      "})();";

  // The china map is added whenever maptype differs, because the script's view always draws china.
  // A map that map_asset does not find is simply not added to the page.
  const auto maps = load_maps(t);
  echarts::Page page;
  page.title = "地图和柱状图";
  if (auto asset = map_asset(maptype, maps)) page.maps.push_back(*asset);
  if (maptype != "china") {
    if (auto china = map_asset("china", maps)) page.maps.push_back(*china);
  }
  page.charts.push_back(chart(std::move(map_option), "main_chart"));
  page.charts.push_back(chart(std::move(bar_option), "main_chart"));
  page.charts.back().hidden = true;  // the script switches the first chart; this one takes no room
  page.post_scripts.push_back(script);
  // The page is written under "mpa_bar.html" as spelled. The returned text is only a status
  // message.
  publish(t, "mpa_bar.html", page);
  return "输出地图和柱状图";
}

// Rows keep table order, with no sorting. An empty table yields empty entries and an empty ring
// rather than an error.
std::string pie_bar(const PageTarget& t, const DataTable& df, const std::string& name_column,
                    const std::string& value_column, const std::string& title) {
  std::vector<std::size_t> order(df.rows());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const Entries e = entries(df, order, name_column, value_column);

  Json pie_option = {
      {"color", default_palette()},
      {"title", {{"text", title}}},
      // The series carries the id of the script's views, so its first view
      // (setOption(pieOption)) merges into this ring instead of adding a
      // second ring over it.
      {"series", Json::array({{{"type", "pie"}, {"id", "distribution"}, {"name", ""}, {"data", e.data}, {"radius", {"30%", "80%"}},
                               {"label", {{"show", true}, {"position", "inside"}, {"formatter", "{b}: {d}%"},
                                          {"color", "#fff"}}},
                               {"universalTransition", true}, {"animationDurationUpdate", 1000}}})}};
  // As in map_bar, only the axis is set here. The visible bars come from the script.
  Json bar_option = {{"xAxis", {{"type", "category"}, {"data", e.names}}}, {"yAxis", {{"type", "value"}}},
                     {"series", Json::array()}};

  // The button is inserted above the chart in normal flow. The pie shows at once, and
  // startSwitching begins a 2000 ms timer. Its !timer guard keeps repeated starts from stacking
  // intervals. Both views' series share the id "distribution", and with universalTransition this
  // lets sectors morph into bars and back. colorBy 'data' gives each bar its own palette colour,
  // matching the sectors.
  const std::string script =
      "(function () {\n"
      "  var container = document.getElementById('main_chart');\n"
      "  var parent = container.parentNode;\n"
      "  var btn = document.createElement('button');\n"
      "  btn.id = 'toggleBtn';\n"
      "  btn.textContent = '停止切换 / Pause';\n"
      "  btn.style.margin = '10px 0';\n"
      "  parent.insertBefore(btn, parent.firstChild);\n"
      "  var pieOption = {\n"
      "    color: " + py_json(default_palette()) + ",\n"
      "    series: [{type: 'pie', id: 'distribution', radius: ['30%', '80%'], label: {show: true, position: 'inside', "
      "formatter: '{b}: {d}%'}, universalTransition: true, animationDurationUpdate: 1000, data: " + py_json(e.data) +
      "}]\n"
      "  };\n"
      "  var barOption = {\n"
      "    colorBy: 'data',\n"
      "    tooltip: {trigger: 'axis', axisPointer: {type: 'shadow'}},\n"
      "    xAxis: {type: 'category', data: " + py_json(e.names) + ", axisTick: {alignWithLabel: true}},\n"
      "    yAxis: {type: 'value'},\n"
      "    series: [{type: 'bar', id: 'distribution', colorBy: 'data', data: " + py_json(e.values) +
      ", barWidth: '60%', universalTransition: true, animationDurationUpdate: 1000, label: {show: true, position: "
      "'top', formatter: '{c}'}}]\n"
      "  };\n"
      "  var currentOption = pieOption;\n"
      "  var chart = echarts.init(container);\n"
      "  chart.setOption(pieOption);\n"
      "  var timer = null;\n"
      "  function doSwitch() {\n"
      "    currentOption = currentOption === pieOption ? barOption : pieOption;\n"
      "    chart.setOption(currentOption, true);\n"
      "  }\n"
      "  function startSwitching() {\n"
      "    if (!timer) timer = setInterval(doSwitch, 2000);\n"
      "    btn.textContent = '停止切换 / Pause';\n"
      "  }\n"
      "  function stopSwitching() {\n"
      "    if (timer) { clearInterval(timer); timer = null; }\n"
      "    btn.textContent = '开始切换 / Resume';\n"
      "  }\n"
      "  btn.onclick = function () { if (timer) stopSwitching(); else startSwitching(); };\n"
      "  startSwitching();\n"
      "})();";

  echarts::Page page;
  page.title = "饼图和柱状图";
  page.charts.push_back(chart(std::move(pie_option), "main_chart"));
  page.charts.push_back(chart(std::move(bar_option), "main_chart"));
  // As in map_bar, the hidden second chart only carries its option onto the page. The script never
  // touches it.
  page.charts.back().hidden = true;  // the script switches the first chart; this one takes no room
  page.post_scripts.push_back(script);
  // Published as "pie_bar.html". The returned text is the status message, not a path.
  publish(t, "pie_bar.html", page);
  return "输出饼图和柱状图";
}

}  // namespace bx::charts
