// 3-D pages (echarts-gl): surface and bars.
#include "charts/cellplots.h"

namespace bx::charts {

using echarts::cell_json;

// Builds one surface series whose points are [x, y, z] from each row (cells converted by
// cell_json) and publishes it as 3dsurface.html, returning the status text. The visual map colours
// by dimension 2, the z value, over a fixed range of -1 to 1 that is not derived from the data.
std::string surface3d(const PageTarget& t, const DataTable& df, const std::string& x_column,
                      const std::string& y_column, const std::string& z_column, const std::string& title,
                      const std::string& color_series_name) {
  const auto& xs = column(df, x_column);
  const auto& ys = column(df, y_column);
  const auto& zs = column(df, z_column);
  Json points = Json::array();
  // Each column is read at the same row index, from 0 up to df.rows().
  for (std::size_t i = 0; i < df.rows(); ++i)
    points.push_back(Json::array({cell_json(xs[i]), cell_json(ys[i]), cell_json(zs[i])}));
  // zAxis3D is an empty object, so that axis takes the library's defaults.
  Json option = {
      {"title", {{"text", title}}},
      {"visualMap", {{"dimension", 2}, {"min", -1}, {"max", 1},
                     {"inRange", {{"color", palette_json(kDefaultPalette2.data(),
                                                         kDefaultPalette2.data() + kDefaultPalette2.size())}}}}},
      {"xAxis3D", {{"type", "value"}}},
      {"yAxis3D", {{"type", "value"}}},
      {"zAxis3D", Json::object()},
      {"grid3D", {{"boxWidth", 100}, {"boxHeight", 40}, {"boxDepth", 100}}},
      {"series", Json::array({{{"type", "surface"}, {"name", ""}, {"shading", "color"}, {"data", std::move(points)}}})}};
  echarts::Page page;
  page.title = "3D曲面图";
  // Marks the page as a gl page, the kind the surface and bar3D series types are built into.
  page.gl = true;
  page.charts.push_back(chart(std::move(option)));
  publish(t, "3dsurface.html", page);
  return "输出3D图";
}

// Builds a bar3D series over two category axes and publishes it as bar_3d.html. Each bar is [x
// text, y text, z], and the visual map's maximum is fixed at 20.
std::string bar_3d(const PageTarget& t, const DataTable& df, const std::string& x_column,
                   const std::string& y_column, const std::string& z_column, const std::string& title) {
  const auto& xs = column(df, x_column);
  const auto& ys = column(df, y_column);
  const auto& zs = column(df, z_column);
  // Categories sorted by value; both the axis categories and the bars carry
  // the category texts, so bars are placed by name, never by index.
  auto categories = [&](const std::string& name, const std::vector<Value>& cells) {
    bool numbers = false, texts = false;
    // An empty cell is not text, so it counts as a number here. A blank row therefore mixes with
    // numbers but not with texts.
    for (const auto& v : cells) (v.is_text() ? texts : numbers) = true;
    if (numbers && texts) raise_type_error("'<' not supported between instances of 'str' and 'float'");
    Json out = Json::array();
    // The axis follows unique_sorted's order, and cell_text writes the values: texts "10", "2",
    // "9" stay in text order, while numbers 3, 1, 2 become "1", "2", "3".
    for (const auto& v : df.unique_sorted(name)) out.push_back(cell_text(v));
    return out;
  };
  Json x_list = categories(x_column, xs), y_list = categories(y_column, ys);
  Json data = Json::array();
  for (std::size_t i = 0; i < df.rows(); ++i)
    data.push_back(Json::array({cell_text(xs[i]), cell_text(ys[i]), cell_json(zs[i])}));
  Json option = {
      {"visualMap", {{"max", 20}, {"inRange", {{"color", palette_json(kDefaultPalette2.data(),
                                                                     kDefaultPalette2.data() + kDefaultPalette2.size())}}}}},
      {"xAxis3D", {{"type", "category"}, {"data", std::move(x_list)}}},
      {"yAxis3D", {{"type", "category"}, {"data", std::move(y_list)}}},
      {"zAxis3D", {{"type", "value"}}},
      {"grid3D", Json::object()},
      {"series", Json::array({{{"type", "bar3D"}, {"name", ""}, {"data", std::move(data)}}})}};
  echarts::Page page;
  page.title = "3D柱状图";
  page.gl = true;
  page.charts.push_back(chart(std::move(option)));
  publish(t, "bar_3d.html", page);
  return "输出3D柱状图";
}

}  // namespace bx::charts
