// The sixteen chart dialogs of the first set. Each is created with no
// arguments (by ChartDialogFactory), builds its window in the constructor and
// writes one chart formula on OK; its example button writes a sample table.
// Class descriptions are the chart name + "配置对话框".
//
// Dialog thread only. Constructors throw when a field cannot be built (the
// map dialogs when the map registry is unreadable).
#pragma once

#include <string>
#include <vector>

#include "dialogs/charts/chart_dialog_template.h"

namespace bx::plot {

#define BX_CHART_DIALOG(NAME)                          \
  class NAME : public TemplateChartDialog {            \
   public:                                             \
    NAME();                                            \
    static const ChartDialogSpec& chart_spec();        \
  };

// 词云图配置对话框 / 三维折线图 / 三维散点图 / 桑基图 / 矩形树图 / 旭日图
BX_CHART_DIALOG(WordCloudDialog)
BX_CHART_DIALOG(Line3dChartDialog)
BX_CHART_DIALOG(Scatter3dChartDialog)
BX_CHART_DIALOG(SankeyChartDialog)
BX_CHART_DIALOG(TreemapChartDialog)
BX_CHART_DIALOG(SunburstChartDialog)
// 3D曲面图 / 饼图和柱状图组合 / 时间序列饼图 / 3D柱状图 / 排名图 / 排名图 Wind指标风格
BX_CHART_DIALOG(Surface3dChartDialog)
BX_CHART_DIALOG(PieBarChartDialog)
BX_CHART_DIALOG(PieTsChartDialog)
BX_CHART_DIALOG(Bar3dChartDialog)
BX_CHART_DIALOG(RankChartDialog)
BX_CHART_DIALOG(RankWindChartDialog)
#undef BX_CHART_DIALOG

// The map dialogs offer the map-type list (get_all_map_names).
#define BX_MAP_DIALOG(NAME)                                   \
  class NAME : public TemplateChartDialog {                   \
   public:                                                    \
    NAME();                                                   \
    static const ChartDialogSpec& chart_spec();               \
    std::vector<std::string> get_all_map_names();             \
                                                              \
   protected:                                                 \
    std::vector<std::string> map_type_options() override {    \
      return get_all_map_names();                             \
    }                                                         \
  };

// 地理图 / 地理线图 / 时间序列地图 / 地图柱状图
BX_MAP_DIALOG(GeoChartDialog)
BX_MAP_DIALOG(GeoLineChartDialog)
BX_MAP_DIALOG(MapTsChartDialog)
BX_MAP_DIALOG(MapBarChartDialog)
#undef BX_MAP_DIALOG

// Sample tables (header row first) of the generated kinds, for tests.
ExampleTable bar3d_example_table(std::mt19937& rng);
ExampleTable surface3d_example_table();

}  // namespace bx::plot
