#include "dialogs/charts/chart_dialog_factory.h"

#include "core/status.h"
#include "dialogs/charts/chart_dialogs.h"

namespace bx::plot {

namespace {
template <class T>
ChartDialogFactory::Entry entry(const char* key, const char* class_name) {
  return panel::dialog_entry<T>(key, class_name);
}
}  // namespace

const std::vector<ChartDialogFactory::Entry>& ChartDialogFactory::dialog_map() {
  // Positions follow the full key table; the keys of the second set of chart
  // dialogs join it when those dialogs exist.
  static const std::vector<Entry> table = {
      entry<WordCloudDialog>("wordcloud", "WordCloudDialog"),
      entry<GeoChartDialog>("geo", "GeoChartDialog"),
      entry<GeoLineChartDialog>("geoline", "GeoLineChartDialog"),
      entry<PieBarChartDialog>("pie_bar", "PieBarChartDialog"),
      entry<RankChartDialog>("rank", "RankChartDialog"),
      entry<RankWindChartDialog>("rank_wind", "RankWindChartDialog"),
      entry<Line3dChartDialog>("line3d", "Line3dChartDialog"),
      entry<Scatter3dChartDialog>("scatter3d", "Scatter3dChartDialog"),
      entry<SankeyChartDialog>("sankey", "SankeyChartDialog"),
      entry<TreemapChartDialog>("treemap", "TreemapChartDialog"),
      entry<SunburstChartDialog>("sunburst", "SunburstChartDialog"),
      entry<MapTsChartDialog>("map_ts", "MapTsChartDialog"),
      entry<Surface3dChartDialog>("surface3d", "Surface3dChartDialog"),
      entry<PieTsChartDialog>("pie_ts", "PieTsChartDialog"),
      entry<MapBarChartDialog>("map_bar", "MapBarChartDialog"),
      entry<Bar3dChartDialog>("bar3d", "Bar3dChartDialog"),
  };
  return table;
}

std::unique_ptr<panel::ChartDialogBase> ChartDialogFactory::create_dialog(const std::string& chart_type,
                                                                          const void* /*control*/) {
  for (const auto& e : dialog_map())
    if (e.key == chart_type) return e.create();
  raise_value_error("不支持的图表类型: " + chart_type);
}

}  // namespace bx::plot
