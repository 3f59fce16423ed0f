// Map pages: coordinate map (geo), route map (geoline), region map (themap)
// and map time series (map_ts).
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "charts/cellplots.h"
#include "charts/map_support.h"
#include "host/calc/result_size.h"

namespace bx::charts {

using echarts::cell_json;

namespace {

// Settings that pin_render_item writes into the script: the ring stroke width, the rings' opacity
// as they start to grow, and the scale they reach as they fade out.
struct PinStyle {
  double ring_width, start_opacity, end_scale;
};
// Coordinate-map pins have thin, fully opaque rings that grow to 1.5 times their size; route pins
// have thicker rings that start at 0.3 opacity and grow to 1.6.
constexpr PinStyle kGeoPin{0.5, 1, 1.5};
constexpr PinStyle kRoutePin{1, 0.3, 1.6};

// The pulsing pin: three rippling rings under a hopping map pin, drawn at the
// item's first two values (longitude, latitude).
Json pin_render_item(const PinStyle& s) {
  // The three numbers enter the script as text made by py_float_repr, so the generated function
  // stays the same from run to run.
  auto num = [](double d) { return py_float_repr(d); };
  return echarts::js_code(
      "function (params, api) {\n"
      "  var pos = api.coord([api.value(0), api.value(1)]);\n"
      "  var children = [];\n"
      "  for (var i = 0; i < 3; i++) {\n"
      "    children.push({type: 'circle', shape: {cx: 0, cy: 0, r: 20},\n"
      "      style: {stroke: 'red', fill: 'none', lineWidth: " + num(s.ring_width) + "},\n"
      "      keyframeAnimation: {duration: 3000, loop: true, delay: -i * 1000, keyframes: [\n"
      "        {percent: 0, scaleX: 0, scaleY: 0, style: {opacity: " + num(s.start_opacity) + "}},\n"
      "        {percent: 1, scaleX: " + num(s.end_scale) + ", scaleY: " + num(s.end_scale) +
      ", style: {opacity: 0}}]}});\n"
      "  }\n"
      "  children.push({type: 'path',\n"
      "    shape: {d: 'M16 0c-5.523 0-10 4.477-10 10 0 10 10 22 10 22s10-12 10-22c0-5.523-4.477-10-10-10zM16 16c-3.314 "
      "0-6-2.686-6-6s2.686-6 6-6 6 2.686 6 6-2.686 6-6 6z', x: -10, y: -35, width: 20, height: 40},\n"
      "    style: {fill: 'red'},\n"
      "    keyframeAnimation: {duration: 1000, loop: true, delay: Math.random() * 1000, keyframes: [\n"
      "      {percent: 0.5, y: -10, easing: 'cubicOut'}, {percent: 1, y: 0, easing: 'bounceOut'}]}});\n"
      "  return {type: 'group', x: pos[0], y: pos[1], children: children};\n"
      "}");
}

// A custom series on the first geo component at zlevel 1, so the pins get their own layer. Each
// data item must be an array whose first two values are the longitude and latitude the render
// function reads.
Json pin_series(Json points, const PinStyle& s) {
  return {{"type", "custom"}, {"coordinateSystem", "geo"}, {"geoIndex", 0},
          {"zlevel", 1},      {"data", std::move(points)}, {"renderItem", pin_render_item(s)}};
}

// A continuous scale from lo to hi. The colours are set only when color_series knows the named
// series; otherwise the chart library's default colours apply.
Json visual_map(double lo, double hi, const std::string& color_series_name) {
  Json vm = {{"type", "continuous"}, {"min", lo}, {"max", hi}};
  if (auto colors = color_series(color_series_name)) vm["inRange"] = {{"color", *colors}};
  return vm;
}

// Adds the map's script only when map_asset finds one for maptype. Callers run check_map_type
// first and return its advice, so no page is built for an unknown name.
echarts::Page map_page(const std::string& title, const std::vector<MapEntry>& maps, const std::string& maptype) {
  echarts::Page page;
  page.title = title;
  if (auto asset = map_asset(maptype, maps)) page.maps.push_back(*asset);
  return page;
}

// A JSON number or text of a place's coordinates plus a third value.
Json coord_value(const std::pair<Json, Json>& xy, Json third) { return Json::array({xy.first, xy.second, std::move(third)}); }

}  // namespace

std::string geo(const PageTarget& t, const DataTable& df, const std::string& city_column,
                const std::string& weight_column, const std::string& maptype, const std::string& title,
                const std::string& color_series_name) {
  // An unknown map type is not an error: the advice text becomes the result and no page is
  // written.
  const auto maps = load_maps(t);
  if (auto advice = check_map_type(maptype, maps)) return *advice;
  const Places places(t);
  const auto& weights = column(df, weight_column);
  // The colour scale runs over the weight column's numeric range, whatever else the column holds.
  const auto [lo, hi] = numeric_range(weights);
  const auto& cities = column(df, city_column);

  Json heat = Json::array(), pins = Json::array(), labels = Json::array();
  for (std::size_t i = 0; i < df.rows(); ++i) {
    // Cities are looked up by their cell text. A row without coordinates is left out of all three
    // series, so the heat points, pins and labels stay row-for-row alike.
    auto xy = places.find(cell_text(cities[i]));
    if (!xy) continue;  // no coordinates: no point, pin or label
    // The weight cell goes in as it is, as the third value of each point and pin.
    const Json w = cell_json(weights[i]);
    heat.push_back({{"name", cell_json(cities[i])}, {"value", coord_value(*xy, w)}});
    pins.push_back(coord_value(*xy, w));
    labels.push_back({{"name", cell_json(cities[i])}, {"value", coord_value(*xy, w)}});
  }
  const Json label = {{"show", true}, {"formatter", "{b}"}, {"position", "right"}, {"fontSize", 16}, {"color", "black"}};
  Json series = Json::array();
  series.push_back({{"type", "heatmap"}, {"name", maptype + "地图"}, {"coordinateSystem", "geo"},
                    {"data", std::move(heat)}, {"symbolSize", 12}, {"label", label}});
  series.push_back(pin_series(std::move(pins), kGeoPin));
  // The pins carry the same label settings as the other two series.
  series.back()["label"] = label;
  // A scatter of one-pixel points whose only job is to show each city's name to its right.
  series.push_back({{"type", "scatter"}, {"name", "地点标签"}, {"coordinateSystem", "geo"},
                    {"data", std::move(labels)}, {"symbolSize", 1}, {"label", label}});
  Json option = {{"title", {{"text", title}}},
                 {"geo", {{"map", maptype}}},
                 {"visualMap", visual_map(lo, hi, color_series_name)},
                 {"series", std::move(series)}};
  echarts::Page page = map_page("坐标地图", maps, maptype);
  page.charts.push_back(chart(std::move(option)));
  publish(t, "geo.html", page);
  return "输出坐标地图";
}

std::string geoline(const PageTarget& t, const DataTable& df, const std::string& src_column,
                    const std::string& dest_column, const std::string& dest_label_column, const std::string& maptype,
                    const std::string& title) {
  const auto maps = load_maps(t);
  if (auto advice = check_map_type(maptype, maps)) return *advice;
  const Places places(t);
  // Blank cells become empty text before reading. A blank route end then looks up "", and a blank
  // label becomes "", which the label function shows as nothing.
  const DataTable filled = df.filled(Value(std::string()));
  const auto& src = column(filled, src_column);
  const auto& dst = column(filled, dest_column);
  const auto& lab = column(filled, dest_label_column);

  // Every place named as a source or a destination, once each.
  Json all = Json::array();
  // Places are told apart by their cell text, so the first cell with a given text names the point.
  // A name without coordinates is still marked seen and is not looked up again.
  std::unordered_set<std::string> seen;
  auto add_place = [&](const Value& v) {
    const std::string name = cell_text(v);
    if (!seen.insert(name).second) return;
    if (auto xy = places.find(name)) all.push_back({{"name", cell_json(v)}, {"value", coord_value(*xy, 0)}});
  };
  for (const auto& v : src) add_place(v);
  for (const auto& v : dst) add_place(v);

  Json pins = Json::array();
  // Pins mark source places only, one per distinct text, with 0 as the third value.
  std::unordered_set<std::string> pinned;
  for (const auto& v : src) {
    const std::string name = cell_text(v);
    if (!pinned.insert(name).second) continue;
    if (auto xy = places.find(name)) pins.push_back(coord_value(*xy, 0));
  }

  // Routes with both ends placed; the label list keeps each kept route's own
  // row label at the route's position in the series data.
  Json routes = Json::array(), route_labels = Json::array();
  // A route needs coordinates at both ends. Its label is pushed in the same step, so
  // route_labels[k] belongs to the k-th route; for example, with rows A→B (no B), A→C labelled
  // "x", dataIndex 0 shows "x".
  for (std::size_t i = 0; i < filled.rows(); ++i) {
    auto a = places.find(cell_text(src[i]));
    auto b = places.find(cell_text(dst[i]));
    if (!a || !b) continue;
    routes.push_back({{"fromName", cell_json(src[i])},
                      {"toName", cell_json(dst[i])},
                      {"coords", Json::array({Json::array({a->first, a->second}), Json::array({b->first, b->second})})}});
    route_labels.push_back(cell_json(lab[i]));
  }
  // The labels are baked into the function as a literal array, indexed by the data position of the
  // line being labelled. Falsy entries such as "", 0 or null show as nothing.
  Json label_fn = echarts::js_code("function (params) {\n  var labels = " + echarts::to_js(route_labels) +
                                   ";\n  var v = labels[params.dataIndex];\n  return v ? v : '';\n}");

  Json series = Json::array();
  series.push_back({{"type", "scatter"}, {"name", "所有城市"}, {"coordinateSystem", "geo"}, {"data", std::move(all)},
                    {"symbolSize", 1},
                    {"label", {{"show", true}, {"formatter", "{b}"}, {"position", "right"}, {"color", "black"},
                               {"fontSize", 14}}}});
  series.push_back(pin_series(std::move(pins), kRoutePin));
  series.push_back({{"type", "lines"}, {"name", "线路"}, {"coordinateSystem", "geo"}, {"data", std::move(routes)},
                    {"effect", {{"show", true}, {"symbol", "arrow"}, {"symbolSize", 6}, {"color", "#ffa500"}}},
                    {"lineStyle", {{"curveness", 0.2}, {"color", "#666666"}, {"width", 0.7}, {"opacity", 0.3}}},
                    {"label", {{"show", true}, {"formatter", std::move(label_fn)}, {"position", "middle"},
                               {"color", "blue"}, {"fontSize", 16}}}});
  Json option = {{"title", {{"text", title}}},
                 {"tooltip", {{"trigger", "item"}}},
                 {"geo", {{"map", maptype}}},
                 {"series", std::move(series)}};
  echarts::Page page = map_page("坐标地图路线", maps, maptype);
  page.charts.push_back(chart(std::move(option)));
  publish(t, "geo_mapline.html", page);
  return "输出坐标地图路线";
}

std::string themap(const PageTarget& t, const DataTable& df, const std::string& city_column,
                   const std::string& weight_column, const std::string& maptype, const std::string& title,
                   const std::string& color_series_name) {
  const auto maps = load_maps(t);
  if (auto advice = check_map_type(maptype, maps)) return *advice;
  const auto& weights = column(df, weight_column);
  const auto [lo, hi] = numeric_range(weights);
  const auto& cities = column(df, city_column);
  Json data = Json::array();
  for (std::size_t i = 0; i < df.rows(); ++i)
    data.push_back({{"name", cell_json(cities[i])}, {"value", cell_json(weights[i])}});
  // The records are passed through the map type's RegionMatcher before they move into the option.
  RegionMatcher(t, maptype).apply(data);
  Json option = {{"title", {{"text", title}}},
                 {"visualMap", visual_map(lo, hi, color_series_name)},
                 {"series", Json::array({{{"type", "map"}, {"name", maptype + "地图"}, {"map", maptype},
                                          {"data", std::move(data)}}})}};
  echarts::Page page = map_page("地图", maps, maptype);
  page.charts.push_back(chart(std::move(option)));
  publish(t, "geomap.html", page);
  return "输出地图";
}

std::string map_ts(const PageTarget& t, const DataTable& df, const std::string& city_column,
                   const std::vector<std::string>& date_columns, const std::string& maptype, const std::string& title,
                   const std::string& color_series_name) {
  const auto maps = load_maps(t);
  if (auto advice = check_map_type(maptype, maps)) return *advice;
  // Every row on every step (a column may be named again and again).
  if (auto why = past_cell_limit("the page's data", df.rows(), date_columns.size())) raise_value_error(*why);
  // One colour scale for every frame. lo and hi take the smallest and largest ends that are not
  // NaN across all steps; for example, ranges (2,5), (NaN,NaN) and (1,4) give 1 to 5. With no
  // numbers at all, both stay NaN.
  double lo = std::nan(""), hi = std::nan("");
  for (const auto& name : date_columns) {
    auto [a, b] = numeric_range(column(df, name));
    if (!std::isnan(a) && (std::isnan(lo) || a < lo)) lo = a;
    if (!std::isnan(b) && (std::isnan(hi) || b > hi)) hi = b;
  }
  std::vector<std::string> steps = date_columns;
  // The frames follow the order sort_step_names gives, and a repeated column name still yields its
  // own frame.
  sort_step_names(steps);
  // With no rows the city column is not read, and each step gets empty data.
  const auto& cities = df.rows() > 0 ? column(df, city_column) : std::vector<Value>{};
  Json options = Json::array(), labels = Json::array();
  const RegionMatcher regions(t, maptype);
  for (const auto& step : steps) {
    Json data = Json::array();
    if (df.rows() > 0) {
      const auto& values = column(df, step);
      for (std::size_t i = 0; i < df.rows(); ++i)
        data.push_back({{"name", cell_json(cities[i])}, {"value", cell_json(values[i])}});
    }
    // Each step has the same city names, so any misses are logged on the first step only.
    regions.apply(data, step == steps.front());  // logs the misses once
    options.push_back({{"title", {{"text", title}}},
                       {"visualMap", visual_map(lo, hi, color_series_name)},
                       {"series", Json::array({{{"type", "map"}, {"name", maptype + "地图"}, {"map", maptype},
                                                {"data", std::move(data)}}})}});
    labels.push_back(step);
  }
  // The timeline in baseOption lists the step names; "options" holds one frame per step in the
  // same order. The timeline plays by itself and loops, one step every 1500 ms.
  Json option = {{"baseOption",
                  {{"timeline", {{"axisType", "category"}, {"orient", "horizontal"}, {"autoPlay", true},
                                 {"loop", true}, {"playInterval", 1500}, {"controlPosition", "right"},
                                 {"bottom", "0"}, {"show", true}, {"data", std::move(labels)}}}}},
                 {"options", std::move(options)}};
  echarts::Page page = map_page("地图序列", maps, maptype);
  // Unlike the other map pages, this chart uses the element id "main_chart".
  page.charts.push_back(chart(std::move(option), "main_chart"));
  publish(t, "geomap.html", page);
  return "输出地图序列";
}

}  // namespace bx::charts
