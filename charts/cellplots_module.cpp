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
//  - The figure formulas the chart dialogs write (bc_Scatter, bc_Line, ...)
//    pass a range and column names by position: each name becomes the named
//    option of the figure builder ("" = not given; a path "大类,子类" lists
//    columns); they show the figure and save nothing.
//  - The plotting family under the kind names (scatter, line, ...) takes the
//    options as a JSON object text or a two-column range of names and values.
//  - bc_Sankey_income's fourth argument, the unit, follows the values in the
//    figure's hover texts.
#include <filesystem>

#include "charts/cellplots.h"
#include "charts/plotly_pages.h"
#include "host/book/a1.h"
#include "host/calc/column_path.h"
#include "host/calc/context.h"
#include "host/book/workbook.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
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

std::optional<std::string> optional_column(const Args& a, std::size_t i) {
  if (a.is_none(i)) return std::nullopt;
  return a.str(i);
}


// ---- plotly.js figures --------------------------------------------------------

using plotly::Json;

// A column option from a column parameter; "" leaves it out.
void put_column(Json& o, const char* option, const Args& a, std::size_t i) {
  const std::string& s = a.str(i);
  if (!s.empty()) o[option] = s;
}

// A path of columns (host/calc/column_path.h): the names written out, or the
// address of cells the dialog's picker wrote: header cells "$A$1:$C$1", one
// cell "$A$1", whole columns "$A:$C", the header and data "$A$1:$C$13", on
// another sheet "层级!$A$1:$B$1" / "'My Sheet'!$A:$B". The names of an
// address are the texts of the pick's header row: its first row whose texts
// all name columns of `df`, however far down the pick reaches. A pick
// without one is refused, naming the pick and its first row. An address is
// read from its own sheet (unqualified: the calling sheet).
Json path_columns(CallContext& ctx, const std::string& text, const DataTable& df) {
  Json out = Json::array();
  const ColumnPath path = read_column_path(text);
  if (!path.address) {
    for (const auto& n : path.names) out.push_back(n);
    return out;
  }
  const Reference& ref = *path.address;
  const auto caller = ctx.caller();
  if (!caller || !caller->sheet) raise_value_error("path " + text + " needs the calling sheet");
  Worksheet* sheet = caller->sheet;
  if (!ref.sheet.empty()) {
    Workbook* book = caller->book ? caller->book : caller->sheet->workbook();
    sheet = book ? book->sheet(ref.sheet) : nullptr;
    if (!sheet) raise_value_error("path " + text + ": the workbook has no sheet '" + ref.sheet + "'");
  }
  const RangeRef& r = ref.areas.front();
  // The header is the first row of the pick whose texts all name columns
  // of the table (a title above the table is passed over); without one,
  // the first row holding anything is refused by name.
  int row = -1, first = -1;
  bool all_columns = true, found = false;
  std::vector<std::string> names, first_names;
  auto row_done = [&] {
    if (row < 0 || found) return;
    if (first < 0) first = row, first_names = names;
    if (all_columns) found = true;
  };
  sheet->for_each_cell_in(r, [&](int at, int, const Cell& cell) {
    if (found || cell.value.is_empty()) return;
    if (at != row) {
      row_done();
      if (found) return;
      row = at;
      all_columns = true;
      names.clear();
    }
    names.push_back(column_name(cell.value));  // as the table names its columns
    all_columns = all_columns && df.has_column(names.back());
  });
  row_done();
  if (row < 0) return out;
  if (!found) {
    std::string listed;
    for (const auto& n : first_names) listed += (listed.empty() ? "" : "、") + n;
    raise_value_error("路径区域 " + text + " 里没有表头：第一行（" + listed +
                      "）不是数据区域的列名，请选表头里的路径列");
  }
  for (const auto& n : names) out.push_back(n);
  return out;
}

// The family's settings: omitted -> {}; a JSON object text; a two-column
// range of option names and values (a value text that reads as a JSON list,
// mapping or true/false is taken as one).
Json kwargs_of(const Args& a, std::size_t i) {
  if (!a.given(i)) return Json::object();
  if (a.is_array(i)) {
    const CellArray& arr = a.array(i);
    if (arr.cols() != 2) raise_type_error("kwargs must be a mapping (a two-column range of option names and values)");
    Json o = Json::object();
    for (std::size_t r = 0; r < arr.rows(); ++r) {
      const Value& k = arr.at(r, 0);
      if (k.is_empty()) continue;
      const Value& v = arr.at(r, 1);
      Json val = plotly::cell_json(v);
      if (v.is_text()) {
        const std::string& t = v.as_text();
        if (!t.empty() && (t[0] == '[' || t[0] == '{' || t == "true" || t == "false")) {
          Json parsed = Json::parse(t, nullptr, false);
          if (!parsed.is_discarded()) val = parsed;
        }
      }
      o[py_str(k)] = val;
    }
    return o;
  }
  const Value& v = a.value(i);
  if (v.is_text()) {
    Json o = Json::parse(v.as_text(), nullptr, false);
    if (!o.is_discarded() && o.is_object()) return o;
  }
  raise_type_error("kwargs must be a mapping (a JSON object text or a two-column range), got " + py_str(v));
}

CallResult figure(CallContext& c, const std::string& kind, const DataTable& df, const Json& options) {
  return Value(plot(figure_target(c), kind, df, false, options));
}

FunctionSpec family_member(const std::string& kind) {
  return {kind,
          {req("data_frame", P::kTable), req("save_html"), opt("kwargs", P::kAny, Value())},
          "plotly.js " + kind + " figure from a table; kwargs: the builder's options as JSON or a name/value range",
          "=" + kind + "($A$1:$C$7, FALSE, \"{\"\"x\"\": \"\"X\"\", \"\"y\"\": \"\"Y\"\"}\")",
          [kind](CallContext& c, const Args& a) -> CallResult {
            const Json kw = kwargs_of(a, 2);
            // The usual truth rule; a range is true when it holds cells.
            const bool save = a.is_array(1) ? !a.array(1).empty() : a.value(1).truthy();
            return Value(plot(figure_target(c), kind, a.table(0), save, kw));
          }};
}

std::vector<FunctionSpec> table() {
  std::vector<FunctionSpec> t = {
      {"bc_WordCloud",
       {req("df", P::kTable), req("word_column", P::kStr), req("weight_column", P::kStr),
        opt("title", P::kTitle, "词云图")},
       "Word cloud page (wordcloud.html) from words and weights",
       "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(wordcloud(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3)));
       }},
      {"bc_sankey",
       {req("df", P::kTable), req("source", P::kStr), req("target", P::kStr), req("value", P::kStr),
        req("color", P::kStr), opt("title", P::kTitle, "")},
       "Sankey page (chart.html) from flows; an empty colour column draws one colour",
       "=bc_sankey($A$1:$D$8, \"Source\", \"Target\", \"Value\", \"Color\", \"桑基图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(sankey(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_Geo",
       {req("df", P::kTable), req("city_column", P::kStr), req("weight_column", P::kStr),
        opt("maptype", P::kStr, "china"), opt("title", P::kTitle, ""), opt("color_series", P::kStr, "蓝色")},
       "Coordinate map page (geo.html): weighted places with pulsing pins",
       "=bc_Geo($A$1:$B$6, \"城市\", \"权重\", \"china\", \"地理图\", \"蓝色\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(geo(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_GeoLine",
       {req("df", P::kTable), req("src_column", P::kStr), req("dest_column", P::kStr),
        req("dest_label_column", P::kStr), req("maptype", P::kStr), opt("title", P::kTitle, ""),
        opt("color_series", P::kStr, "蓝色")},
       "Route map page (geo_mapline.html): labelled routes between places",
       "=bc_GeoLine($A$1:$C$5, \"起点\", \"终点\", \"终点标签\", \"china\", \"地理线图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(geoline(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), or_default(a, 4, "china"),
                              a.str(5)));
       }},
      {"bc_Map",
       {req("df", P::kTable), req("city_column", P::kStr), req("weight_column", P::kStr),
        opt("maptype", P::kStr, "china"), opt("title", P::kTitle, ""), opt("color_series", P::kStr, "蓝色")},
       "Region map page (geomap.html): regions coloured by weight",
       "=bc_Map($A$1:$B$16, \"地区\", \"值\", \"china\", \"地图\", \"蓝色\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(themap(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_Map_ts",
       {req("df", P::kTable), req("date_column", P::kStr), req("province_column", P::kStr),
        req("value_column", P::kStr), opt("maptype", P::kStr, "china"), opt("title", P::kTitle, ""),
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
        opt("maptype", P::kStr, "china"), opt("title", P::kTitle, ""), opt("color_series", P::kStr, "蓝色")},
       "Map time-series page (geomap.html) from a wide table, one column per date",
       "=map_ts($A$1:$D$35, \"省份\", $B$1:$D$1, \"china\", \"\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(map_ts(target_of(c), a.table(0), a.str(1), column_names(a, 2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_map_bar",
       {req("df", P::kTable), req("city_column", P::kStr), req("value_column", P::kStr),
        opt("maptype", P::kStr, "china"), opt("title", P::kTitle, ""), opt("color_series", P::kStr, "蓝色")},
       "Map-and-bar page (mpa_bar.html) switching between a region map and bars",
       "=bc_map_bar($A$1:$B$11, \"省份\", \"数值\", \"china\", \"地图柱状图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(map_bar(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_pie_bar",
       {req("df", P::kTable), req("name_column", P::kStr), req("value_column", P::kStr), opt("title", P::kTitle, "")},
       "Pie-and-bar page (pie_bar.html) switching between a ring and bars",
       "=bc_pie_bar($A$1:$B$7, \"产品\", \"销售额\", \"饼图和柱状图组合\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(pie_bar(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3)));
       }},
      {"bc_pie_ts",
       {req("df", P::kTable), req("date_column", P::kStr), req("name_column", P::kStr),
        req("value_column", P::kStr), opt("title", P::kTitle, "")},
       "Pie time-series page (piets.html) from a long table of date, name and value",
       "=bc_pie_ts($A$1:$C$7, \"Date\", \"Name\", \"Value\", \"时间序列饼图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         std::vector<std::string> dates;
         const DataTable wide = spread_long_table(a.table(0), a.str(1), a.str(2), a.str(3), &dates);
         return Value(pie_ts(target_of(c), wide, a.str(2), dates, a.str(4)));
       }},
      {"pie_ts",
       {req("df", P::kTable), req("name_column", P::kStr), req("date_columns", P::kList), opt("title", P::kTitle, "")},
       "Pie time-series page (piets.html) from a wide table, one column per date",
       "=pie_ts($A$1:$D$4, \"名称\", $B$1:$D$1, \"\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(pie_ts(target_of(c), a.table(0), a.str(1), column_names(a, 2), a.str(3)));
       }},
      {"bc_calendar_heatmap",
       {req("df", P::kTable), req("date_column", P::kStr), req("value_column", P::kStr),
        opt("orient", P::kStr, "周"), opt("title", P::kTitle, "")},
       "Calendar heat-map pages (calendar_heatmap_<year>.html), weeks or months",
       "=bc_calendar_heatmap($A$1:$B$522, \"日期\", \"北京最高气温\", \"周\", \"热力图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(calendar_heatmap(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4)));
       }},
      {"bc_funnel",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), req("title", P::kTitle)},
       "Funnel page (funnel.html) from stage names and values",
       "=bc_funnel($A$1:$B$6, \"阶段\", \"人数\", \"漏斗图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(funnel(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3)));
       }},
      {"bc_rank",
       {req("df", P::kTable), req("date_column", P::kStr), req("name_column", P::kStr),
        req("value_column", P::kStr), opt("limit", P::kInt, 10), opt("title", P::kTitle, "Bump Chart (Ranking)")},
       "Ranking (bump) page (rank.html) from a long table",
       "=bc_rank($A$1:$C$21, \"分组字段\", \"名称\", \"规模\", 10, \"排名图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(rank(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.integer(4), a.str(5)));
       }},
      {"bc_rank_wind",
       {req("df", P::kTable), req("date_columns", P::kList), req("name_column", P::kStr),
        opt("limit", P::kInt, 10), opt("title", P::kTitle, "Bump Chart (Ranking)")},
       "Ranking (bump) page (rank.html) from a wide table, one column per date",
       "=bc_rank_wind($A$1:$H$32, $B$1:$H$1, \"指标名称\", 10, \"排名图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(rank_wind(target_of(c), a.table(0), column_names(a, 1), a.str(2), a.integer(3), a.str(4)));
       }},
      {"bc_Network",
       {req("df", P::kTable), req("src_col", P::kStr), req("dest_col", P::kStr), req("edge_col", P::kStr),
        opt("category_col", P::kStr, Value(), true), opt("src_size_col", P::kStr, Value(), true),
        opt("dest_size_col", P::kStr, Value(), true), opt("title", P::kTitle, "网络图")},
       "Network graph page (network.html) from an edge table",
       "=bc_Network($A$1:$F$10, \"源节点\", \"目标节点\", \"权重\", \"源节点分类\", \"源节点大小\", \"目标节点大小\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(draw_network(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), optional_column(a, 4),
                                   optional_column(a, 5), optional_column(a, 6), a.str(7)));
       }},
      {"bc_surface3d",
       {req("df", P::kTable), req("x_column", P::kStr), req("y_column", P::kStr), req("z_column", P::kStr),
        opt("title", P::kTitle, ""), opt("color_series", P::kStr, "蓝色")},
       "3-D surface page (3dsurface.html)",
       "=bc_surface3d($A$1:$C$3601, \"X\", \"Y\", \"Z\", \"3D曲面图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(surface3d(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5)));
       }},
      {"bc_bar_3d",
       {req("df", P::kTable), req("x_column", P::kColumn), req("y_column", P::kColumn), req("z_column", P::kColumn),
        opt("title", P::kTitle, "")},
       "3-D bar page (bar_3d.html)",
       "=bc_bar_3d($A$1:$C$577, \"X\", \"Y\", \"Z\", \"3D柱状图\")",
       [](CallContext& c, const Args& a) -> CallResult {
         return Value(bar_3d(target_of(c), a.table(0), a.str(1), a.str(2), a.str(3), a.str(4)));
       }},
      {"bc_Scatter",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), opt("hover_data", P::kColumn, ""), opt("size", P::kColumn, ""),
        opt("color", P::kColumn, "")},
       "Scatter figure (plotly.js) shown in the browser",
       "=bc_Scatter($A$1:$E$10, \"X轴字段\", \"Y轴字段\", \"悬浮文字字段\", \"散点大小字段\", \"颜色字段\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "x", a, 1);
         put_column(o, "y", a, 2);
         if (!a.str(3).empty()) o["hover_data"] = Json::array({a.str(3)});
         put_column(o, "size", a, 4);
         put_column(o, "color", a, 5);
         return figure(c, "scatter", a.table(0), o);
       }},
      {"bc_Scatter3d",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), req("z", P::kColumn), opt("hover_data", P::kColumn, ""), opt("size", P::kColumn, ""),
        opt("color", P::kColumn, "")},
       "3-D scatter figure (plotly.js) shown in the browser",
       "=bc_Scatter3d($A$1:$F$10, \"X轴字段\", \"Y轴字段\", \"Z轴字段\", \"悬浮文字字段\", \"散点大小字段\", \"颜色字段\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "x", a, 1);
         put_column(o, "y", a, 2);
         put_column(o, "z", a, 3);
         if (!a.str(4).empty()) o["hover_data"] = Json::array({a.str(4)});
         put_column(o, "size", a, 5);
         put_column(o, "color", a, 6);
         return figure(c, "scatter_3d", a.table(0), o);
       }},
      {"bc_Line",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), opt("color", P::kColumn, "")},
       "Line figure (plotly.js) shown in the browser, one line per colour group",
       "=bc_Line($A$1:$C$7, \"X轴字段\", \"Y轴字段\", \"颜色字段\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "x", a, 1);
         put_column(o, "y", a, 2);
         put_column(o, "color", a, 3);
         return figure(c, "line", a.table(0), o);
       }},
      {"bc_Line3d",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), req("z", P::kColumn)},
       "3-D line figure (plotly.js) shown in the browser",
       "=bc_Line3d($A$1:$C$12, \"X轴\", \"Y轴\", \"Z轴\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "x", a, 1);
         put_column(o, "y", a, 2);
         put_column(o, "z", a, 3);
         return figure(c, "line_3d", a.table(0), o);
       }},
      {"bc_Area",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), opt("color", P::kColumn, ""), opt("line_group", P::kColumn, "")},
       "Stacked area figure (plotly.js) shown in the browser",
       "=bc_Area($A$1:$D$6, \"X轴字段\", \"Y轴字段\", \"颜色字段\", \"线条分组字段\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "x", a, 1);
         put_column(o, "y", a, 2);
         put_column(o, "color", a, 3);
         put_column(o, "line_group", a, 4);
         return figure(c, "area", a.table(0), o);
       }},
      {"bc_Bar",
       {req("df", P::kTable), req("x", P::kColumn), req("y", P::kColumn), opt("color", P::kColumn, "")},
       "Bar figure (plotly.js) shown in the browser, stacked by colour group",
       "=bc_Bar($A$1:$C$13, \"X轴字段\", \"y轴字段\", \"颜色字段\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "x", a, 1);
         put_column(o, "y", a, 2);
         put_column(o, "color", a, 3);
         return figure(c, "bar", a.table(0), o);
       }},
      {"bc_Pie",
       {req("df", P::kTable), req("names", P::kColumn), req("values", P::kColumn)},
       "Pie figure (plotly.js) shown in the browser",
       "=bc_Pie($A$1:$B$4, \"类别\", \"值\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = Json::object();
         put_column(o, "names", a, 1);
         put_column(o, "values", a, 2);
         return figure(c, "pie", a.table(0), o);
       }},
      {"bc_Treemap",
       {req("df", P::kTable), req("path", P::kColumn), req("values", P::kColumn)},
       "Treemap figure (plotly.js) from path columns (\"大类,子类\") and a value column",
       "=bc_Treemap($A$1:$D$13, \"大类,子类,子子类\", \"数值\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = {{"path", path_columns(c, a.str(1), a.table(0))}};
         put_column(o, "values", a, 2);
         return figure(c, "treemap", a.table(0), o);
       }},
      {"bc_Sunburst",
       {req("df", P::kTable), req("path", P::kColumn), req("values", P::kColumn)},
       "Sunburst figure (plotly.js) from path columns (\"大类,子类\") and a value column",
       "=bc_Sunburst($A$1:$D$13, \"大类,子类\", \"数值\")",
       [](CallContext& c, const Args& a) -> CallResult {
         Json o = {{"path", path_columns(c, a.str(1), a.table(0))}};
         put_column(o, "values", a, 2);
         return figure(c, "sunburst", a.table(0), o);
       }},
      {"bc_Sankey_income",
       {req("nodes", P::kTable), req("connections", P::kTable), opt("title", P::kTitle, ""), opt("unit", P::kTitle, "")},
       "Income-statement Sankey figure, saved as <title>.html beside the workbook; returns its path",
       "=bc_Sankey_income($A$1:$B$21, $D$1:$G$24, \"收入表桑基图\", \"亿\")",
       [](CallContext& c, const Args& a) -> CallResult {
         const IncomeTables t = income_tables(a.table(0), a.table(1));
         return Value(sankey_income(figure_target(c), t.nodes, t.connections, a.str(2), a.str(3),
                                    t.link_labels));
       }},
  };
  for (const auto& kind : plotly::kinds()) t.push_back(family_member(kind));
  return t;
}

}  // namespace

std::vector<FunctionSpec> cellplots_functions() {
  std::vector<FunctionSpec> t = table();
  for (auto& f : t) {
    f.tables_need_rows = true;  // a table with nothing to draw is no page
    f.acts = true;              // writes its page and opens it
    f.one_value = true;         // its status text or the page's path
  }
  return t;
}

}  // namespace bx::charts

BRIVEX_MODULE(cellplots) {
  for (auto& f : bx::charts::cellplots_functions()) registry.add_function(f);
  registry.add_demo_sheet(bx::charts::cellplots_demo_sheet());
}
