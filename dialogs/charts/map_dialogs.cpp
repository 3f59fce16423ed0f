// The map dialogs: coordinate map, route map, map time series and map-bar.
#include "dialogs/charts/chart_dialogs.h"
#include "dialogs/charts/map_registry.h"

namespace bx::plot {

namespace {
using K = FieldKind;
using A = ArgKind;
}  // namespace

// All four map dialogs offer the same list of map types, fetched again from map_type_names() on
// every call.
std::vector<std::string> GeoChartDialog::get_all_map_names() { return map_type_names(); }
std::vector<std::string> GeoLineChartDialog::get_all_map_names() { return map_type_names(); }
std::vector<std::string> MapTsChartDialog::get_all_map_names() { return map_type_names(); }
std::vector<std::string> MapBarChartDialog::get_all_map_names() { return map_type_names(); }

const ChartDialogSpec& GeoChartDialog::chart_spec() {
  // The map type and colour series are optional. The colour field is a fixed list of ten choices
  // with an empty default, and both are paired with kQuoted.
  static const ChartDialogSpec desc{
      "地理图", 0.7, "bc_Geo", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含城市和权重两列)", "range", true},
       {K::kColumn, "第二步：指定城市列名", "city_column", true},
       {K::kColumn, "第三步：指定权重列名", "weight_column", true},
       {K::kMapType, "第四步：选择地图类型", "map_type", false},
       {K::kText, "第五步：图表标题（可选）", "chart_title", false, "地理图"},
       {K::kFixedList, "第六步：颜色系列（可选）", "color_series", false, "",
        {"蓝色", "红色", "黄色", "绿色", "紫色", "橙色", "青色", "粉色", "棕色", "灰色"}}},
      {{"range", A::kRaw}, {"city_column", A::kQuoted}, {"weight_column", A::kQuoted}, {"map_type", A::kQuoted},
       {"chart_title", A::kTitle}, {"color_series", A::kQuoted}},
      "地理图示例数据",
      [] {
        // City names are texts and weights plain integers.
        return ExampleTable{{"城市", "权重"}, {"深圳", 100}, {"广州", 80}, {"东莞", 60}, {"梅州", 50}, {"揭阳", 40}};
      }};
  return desc;
}
GeoChartDialog::GeoChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& GeoLineChartDialog::chart_spec() {
  // Only the map type and title are optional; the three column fields must all be filled in.
  static const ChartDialogSpec desc{
      "地理线图", 0.7, "bc_GeoLine", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，字段应包含起始城市、目标城市和权重)", "range", true},
       {K::kColumn, "第二步：指定起始城市列名", "from_city_column", true},
       {K::kColumn, "第三步：指定目标城市列名", "to_city_column", true},
       {K::kColumn, "第四步：指定目的地标签列名", "to_label_column", true},
       {K::kMapType, "第五步：地图类型", "map_type", false},
       {K::kText, "第六步：图表标题（可选）", "title", false, "地理线图"}},
      {{"range", A::kRaw}, {"from_city_column", A::kQuoted}, {"to_city_column", A::kQuoted},
       {"to_label_column", A::kQuoted}, {"map_type", A::kQuoted}, {"title", A::kTitle}},
      "地理线图示例数据",
      [] {
        // Three text columns. The first route starts and ends in the same city.
        return ExampleTable{{"起点", "终点", "终点标签"},
                            {"深圳", "深圳", "1. 2020年在华强北送快递"},
                            {"深圳", "天津", "2. 2023年在茶楼听相声"},
                            {"天津", "杭州", "3. 22024年在灵隐寺拜神"},
                            {"杭州", "深圳", "4. 2025年在福田地铁站检票"}};
      }};
  return desc;
}
GeoLineChartDialog::GeoLineChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& MapTsChartDialog::chart_spec() {
  // Date, province and value columns are required; the map type is optional and the title defaults
  // to the dialog's name under "chart_title".
  static const ChartDialogSpec desc{
      "时间序列地图", 0.5, "bc_Map_ts", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保包含日期、省份和值三列)", "range", true},
       {K::kColumn, "第二步：指定日期列名", "date_column", true},
       {K::kColumn, "第三步：指定省份列名", "province_column", true},
       {K::kColumn, "第四步：指定值列名", "value_column", true},
       {K::kMapType, "第五步：地图类型", "map_type", false},
       {K::kText, "第六步：图表标题（可选）", "chart_title", false, "时间序列地图"}},
      {{"range", A::kRaw}, {"date_column", A::kQuoted}, {"province_column", A::kQuoted}, {"value_column", A::kQuoted},
       {"map_type", A::kQuoted}, {"chart_title", A::kTitle}},
      "时间序列地图示例数据",
      [] {
        // Two provinces over three dates give six rows; the dates stay texts exactly as written.
        return ExampleTable{{"Date", "Province", "Value"},   {"2023-01-01", "北京", 100}, {"2023-01-01", "上海", 80},
                            {"2023-01-02", "北京", 120},     {"2023-01-02", "上海", 90},  {"2023-01-03", "北京", 110},
                            {"2023-01-03", "上海", 85}};
      }};
  return desc;
}
MapTsChartDialog::MapTsChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& MapBarChartDialog::chart_spec() {
  // Province and value columns are required; the map type and title are optional, with the title
  // defaulting to the dialog's name.
  static const ChartDialogSpec desc{
      "地图柱状图", 0.5, "bc_map_bar", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域", "range", true},
       {K::kColumn, "第二步：指定省份列名", "province_column", true},
       {K::kColumn, "第三步：指定值列名", "value_column", true},
       {K::kMapType, "第四步：选择地图类型", "map_type", false},
       {K::kText, "第五步：图表标题（可选）", "title", false, "地图柱状图"}},
      {{"range", A::kRaw}, {"province_column", A::kQuoted}, {"value_column", A::kQuoted}, {"map_type", A::kQuoted},
       {"title", A::kTitle}},
      "地图柱状图示例数据",
      [] {
        // Five provinces with integer values, header first.
        return ExampleTable{{"Province", "Value"}, {"北京", 100}, {"上海", 80}, {"广东", 60}, {"四川", 50}, {"湖北", 40}};
      }};
  return desc;
}
MapBarChartDialog::MapBarChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

}  // namespace bx::plot
