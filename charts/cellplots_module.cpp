// cellplots registration: the one table of chart worksheet functions, under
// the `bc_` names the chart dialogs write, plus the wide-table forms of the
// two timeline pages. Each handler builds the page target of the call (the
// current folder, the browser, the settings) and calls the page function.
//
// Formula shapes that differ from the page functions are bridged here:
//  - bc_Map_ts / bc_pie_ts pass a long table (date, key, value columns); it is
//    spread into one column per date before map_ts / pie_ts run.
//  - bc_GeoLine is written with 7 arguments; the 4th (the dialog's weight
//    column) is the route label column, the 7th (a colour series) is accepted
//    and unused, an empty map type means "china".
//  - bc_sankey with an empty colour column draws every flow in one colour.
//  - bc_Network's empty optional columns mean "not used".
#include <filesystem>

#include "charts/cellplots.h"
#include "host/context.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/settings.h"

namespace bx::charts {
namespace {

using P = ParamKind;

PageTarget target_of(CallContext& ctx) { return page::page_target(ctx); }

// A text parameter whose empty text means "use the default".
std::string or_default(const Args& a, std::size_t i, const char* fallback) {
  const std::string& s = a.str(i);
  return s.empty() ? fallback : s;
}

// Column names from a range of header cells (or one name), as the table
// names its columns.
std::vector<std::string> column_names(const Args& a, std::size_t i) {
  std::vector<std::string> out;
  for (const Value& v : a.list(i)) out.push_back(column_name(v));
  return out;
}

// A parameter without annotation naming a column or giving a title.
std::string any_text(const Args& a, std::size_t i) {
  const Value& v = a.value(i);
  return v.is_text() ? v.as_text() : py_str(v);
}

std::optional<std::string> optional_column(const Args& a, std::size_t i) {
  if (a.is_none(i)) return std::nullopt;
  return a.str(i);
}

std::vector<FunctionSpec> table() {
  return {
      {"bc_WordCloud",
       {req("df", P::kTable), req("word_column", P::kStr), req("weight_column", P::kStr),
        opt("title", P::kStr, "词云图")},
       "Word cloud page (wordcloud.html) from words and weights",
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(wordcloud(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3)));
       }},
      {"bc_sankey",
       {req("df", P::kTable), req("source", P::kStr), req("target", P::kStr), req("value", P::kStr),
        req("color", P::kStr), opt("title", P::kStr, "")},
       "Sankey page (chart.html) from flows; an empty colour column draws one colour",
       "=bc_sankey($A$1:$D$8, \"Source\", \"Target\", \"Value\", \"Color\", \"桑基图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(sankey(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_Geo",
       {req("df", P::kTable), req("city_column", P::kStr), req("weight_column", P::kStr),
        opt("maptype", P::kStr, "china"), opt("title", P::kStr, ""), opt("color_series", P::kStr, "蓝色")},
       "Coordinate map page (geo.html): weighted places with pulsing pins",
       "=bc_Geo($A$1:$B$6, \"城市\", \"权重\", \"china\", \"地理图\", \"蓝色\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(geo(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_GeoLine",
       {req("df", P::kTable), req("src_column", P::kStr), req("dest_column", P::kStr),
        req("dest_label_column", P::kStr), req("maptype", P::kStr), opt("title", P::kStr, ""),
        opt("color_series", P::kStr, "蓝色")},
       "Route map page (geo_mapline.html): labelled routes between places",
       "=bc_GeoLine($A$1:$C$5, \"起点\", \"终点\", \"终点标签\", \"china\", \"地理线图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(geoline(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), or_default(a, 4, "china"),
                              a.str(5)));
       }},
      {"bc_Map",
       {req("df", P::kTable), req("city_column", P::kStr), req("weight_column", P::kStr),
        opt("maptype", P::kStr, "china"), opt("title", P::kStr, ""), opt("color_series", P::kStr, "蓝色")},
       "Region map page (geomap.html): regions coloured by weight",
       "=bc_Map($A$1:$B$16, \"地区\", \"值\", \"china\", \"地图\", \"蓝色\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(themap(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_Map_ts",
       {req("df", P::kTable), req("date_column", P::kStr), req("province_column", P::kStr),
        req("value_column", P::kStr), opt("maptype", P::kStr, "china"), opt("title", P::kStr, ""),
        opt("color_series", P::kStr, "蓝色")},
       "Map time-series page (geomap.html) from a long table of date, region and value",
       "=bc_Map_ts($A$1:$C$7, \"Date\", \"Province\", \"Value\", \"china\", \"时间序列地图\", \"蓝色\")",
       [](CallContext& c, const Args& a) -> CallResult {
         std::vector<std::string> dates;
         const DataTable wide = spread_long_table(a.table(0), a.str(1), a.str(2), a.str(3), &dates);
         return Value(map_ts(target_of(c), wide, a.str(2), dates, a.str(4), a.str(5), a.str(6)));
       }},
      {"map_ts",
       {req("df", P::kTable), req("city_column", P::kStr), req("date_columns", P::kList),
        opt("maptype", P::kStr, "china"), opt("title", P::kStr, ""), opt("color_series", P::kStr, "蓝色")},
       "Map time-series page (geomap.html) from a wide table, one column per date",
       "=map_ts($A$1:$D$35, \"省份\", $B$1:$D$1, \"china\", \"\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(map_ts(target_of(c), a.table(0), a.str(1), column_names(a, 2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_map_bar",
       {req("df", P::kTable), req("city_column", P::kStr), req("value_column", P::kStr),
        opt("maptype", P::kStr, "china"), opt("title", P::kStr, ""), opt("color_series", P::kStr, "蓝色")},
       "Map-and-bar page (mpa_bar.html) switching between a region map and bars",
       "=bc_map_bar($A$1:$B$11, \"省份\", \"数值\", \"china\", \"地图柱状图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(map_bar(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_pie_bar",
       {req("df", P::kTable), req("name_column", P::kStr), req("value_column", P::kStr), opt("title", P::kStr, "")},
       "Pie-and-bar page (pie_bar.html) switching between a ring and bars",
       "=bc_pie_bar($A$1:$B$7, \"产品\", \"销售额\", \"饼图和柱状图组合\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(pie_bar(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3)));
       }},
      {"bc_pie_ts",
       {req("df", P::kTable), req("date_column", P::kStr), req("name_column", P::kStr),
        req("value_column", P::kStr), opt("title", P::kStr, "")},
       "Pie time-series page (piets.html) from a long table of date, name and value",
       "=bc_pie_ts($A$1:$C$7, \"Date\", \"Name\", \"Value\", \"时间序列饼图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         std::vector<std::string> dates;
         const DataTable wide = spread_long_table(a.table(0), a.str(1), a.str(2), a.str(3), &dates);
         return Value(pie_ts(target_of(c), wide, a.str(2), dates, a.str(4)));
       }},
      {"pie_ts",
       {req("df", P::kTable), req("name_column", P::kStr), req("date_columns", P::kList), opt("title", P::kStr, "")},
       "Pie time-series page (piets.html) from a wide table, one column per date",
       "=pie_ts($A$1:$D$4, \"名称\", $B$1:$D$1, \"\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(pie_ts(target_of(c), a.table(0), a.str(1), column_names(a, 2), a.str(3)));
       }},
      {"bc_calendar_heatmap",
       {req("df", P::kTable), req("date_column", P::kStr), req("value_column", P::kStr),
        opt("orient", P::kStr, "周"), opt("title", P::kStr, "")},
       "Calendar heat-map pages (calendar_heatmap_<year>.html), weeks or months",
       "=bc_calendar_heatmap($A$1:$B$522, \"日期\", \"北京最高气温\", \"周\", \"热力图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(calendar_heatmap(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4)));
       }},
      {"bc_funnel",
       {req("df", P::kTable), req("x"), req("y"), req("title")},
       "Funnel page (funnel.html) from stage names and values",
       "=bc_funnel($A$1:$B$6, \"阶段\", \"人数\", \"漏斗图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(funnel(target_of(c), a.table(0), any_text(a, 1), any_text(a, 2), any_text(a, 3)));
       }},
      {"bc_rank",
       {req("df", P::kTable), req("date_column", P::kStr), req("name_column", P::kStr),
        req("value_column", P::kStr), opt("limit", P::kInt, 10), opt("title", P::kStr, "Bump Chart (Ranking)")},
       "Ranking (bump) page (rank.html) from a long table",
       "=bc_rank($A$1:$C$21, \"分组字段\", \"名称\", \"规模\", 10, \"排名图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(rank(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.integer(4), a.str(5)));
       }},
      {"bc_rank_wind",
       {req("df", P::kTable), req("date_columns", P::kList), req("name_column", P::kStr),
        opt("limit", P::kInt, 10), opt("title", P::kStr, "Bump Chart (Ranking)")},
       "Ranking (bump) page (rank.html) from a wide table, one column per date",
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", 10, \"排名图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(rank_wind(target_of(c), a.table(0), column_names(a, 1), a.str(2), a.integer(3), a.str(4)));
       }},
      {"bc_Network",
       {req("df", P::kTable), req("src_col", P::kStr), req("dest_col", P::kStr), req("edge_col", P::kStr),
        opt("category_col", P::kStr, Value(), true), opt("src_size_col", P::kStr, Value(), true),
        opt("dest_size_col", P::kStr, Value(), true), opt("title", P::kStr, "网络图")},
       "Network graph page (network.html) from an edge table",
       "=bc_Network($A$1:$F$10, \"源节点\", \"目标节点\", \"权重\", \"源节点分类\", \"源节点大小\", \"目标节点大小\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(draw_network(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), optional_column(a, 4),
                                   optional_column(a, 5), optional_column(a, 6), a.str(7)));
       }},
      {"bc_surface3d",
       {req("df", P::kTable), req("x_column", P::kStr), req("y_column", P::kStr), req("z_column", P::kStr),
        opt("title", P::kStr, ""), opt("color_series", P::kStr, "蓝色")},
       "3-D surface page (3dsurface.html)",
       "=bc_surface3d($A$1:$C$3601, \"X\", \"Y\", \"Z\", \"3D曲面图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(surface3d(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_bar_3d",
       {req("df", P::kTable), req("x_column"), req("y_column"), req("z_column"), opt("title", P::kStr, "")},
       "3-D bar page (bar_3d.html)",
       "=bc_bar_3d($A$1:$C$577, \"X\", \"Y\", \"Z\", \"3D柱状图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(bar_3d(target_of(c), a.table(0), any_text(a, 1), any_text(a, 2), any_text(a, 3), a.str(4)));
       }},
  };
}

}  // namespace

std::vector<FunctionSpec> cellplots_functions() { return table(); }

}  // namespace bx::charts

BRIVEX_MODULE(cellplots) {
  for (auto& f : bx::charts::cellplots_functions()) registry.add_function(f);
  registry.add_demo_sheet(bx::charts::cellplots_demo_sheet());
}
