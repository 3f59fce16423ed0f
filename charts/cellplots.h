// cellplots: the ECharts chart worksheet functions (the plotly.js figures are
// in charts/plotly_pages.h). Each turns a data table and column names into
// one chart page written under its fixed name into `target.dir` (the
// current folder), opens it through `target.open` and returns its Chinese
// status text ("输出词云图", ...). The map pages return the
// map-type advice text in place of a page for an unregistered map name, the
// calendar heat map its orientation message.
//
// The host reaches these through the `bc_` formula names registered in
// cellplots_module.cpp. Calls run on the host thread and keep no state.
// Failures throw bx::CallError (missing column: KeyError; a cell of the wrong
// kind: TypeError/ValueError; an unwritable page: OSError); a failing call
// writes no page and leaves an earlier one as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "charts/chart_common.h"
#include "core/data_table.h"
#include "host/calc/registry.h"

namespace bx::charts {

std::string wordcloud(const PageTarget& t, const DataTable& df, const std::string& word_column,
                      const std::string& weight_column, const std::string& title = "词云图");

// `color` empty: no colour column, every node and link in the first palette
// colour.
std::string sankey(const PageTarget& t, const DataTable& df, const std::string& source, const std::string& target,
                   const std::string& value, const std::string& color, const std::string& title = "");

std::string funnel(const PageTarget& t, const DataTable& df, const std::string& x, const std::string& y,
                   const std::string& title);

std::string geo(const PageTarget& t, const DataTable& df, const std::string& city_column,
                const std::string& weight_column, const std::string& maptype = "china", const std::string& title = "",
                const std::string& color_series = "蓝色");

std::string geoline(const PageTarget& t, const DataTable& df, const std::string& src_column,
                    const std::string& dest_column, const std::string& dest_label_column, const std::string& maptype,
                    const std::string& title = "");

std::string themap(const PageTarget& t, const DataTable& df, const std::string& city_column,
                   const std::string& weight_column, const std::string& maptype = "china",
                   const std::string& title = "", const std::string& color_series = "蓝色");

std::string map_ts(const PageTarget& t, const DataTable& df, const std::string& city_column,
                   const std::vector<std::string>& date_columns, const std::string& maptype = "china",
                   const std::string& title = "", const std::string& color_series = "蓝色");

std::string map_bar(const PageTarget& t, const DataTable& df, const std::string& city_column,
                    const std::string& value_column, const std::string& maptype = "china",
                    const std::string& title = "", const std::string& color_series = "蓝色");

std::string pie_bar(const PageTarget& t, const DataTable& df, const std::string& name_column,
                    const std::string& value_column, const std::string& title = "");

std::string pie_ts(const PageTarget& t, const DataTable& df, const std::string& name_column,
                   const std::vector<std::string>& date_columns, const std::string& title = "");

std::string calendar_heatmap(const PageTarget& t, const DataTable& df, const std::string& date_column,
                             const std::string& value_column, const std::string& orient = "周",
                             const std::string& title = "");

std::string rank(const PageTarget& t, const DataTable& df, const std::string& date_column,
                 const std::string& name_column, const std::string& value_column, std::int64_t limit = 10,
                 const std::string& title = "Bump Chart (Ranking)");

std::string rank_wind(const PageTarget& t, const DataTable& df, const std::vector<std::string>& date_columns,
                      const std::string& name_column, std::int64_t limit = 10,
                      const std::string& title = "Bump Chart (Ranking)");

// Optional columns: nullopt or "" leave the column out.
std::string draw_network(const PageTarget& t, const DataTable& df, const std::string& src_col,
                         const std::string& dest_col, const std::string& edge_col,
                         const std::optional<std::string>& category_col = std::nullopt,
                         const std::optional<std::string>& src_size_col = std::nullopt,
                         const std::optional<std::string>& dest_size_col = std::nullopt,
                         const std::string& title = "网络图");

std::string surface3d(const PageTarget& t, const DataTable& df, const std::string& x_column,
                      const std::string& y_column, const std::string& z_column, const std::string& title = "",
                      const std::string& color_series = "蓝色");

std::string bar_3d(const PageTarget& t, const DataTable& df, const std::string& x_column,
                   const std::string& y_column, const std::string& z_column, const std::string& title = "");

// The module's function table (what BRIVEX_MODULE(cellplots) registers).
std::vector<FunctionSpec> cellplots_functions();
// The demo sheet: one small table and formula per chart kind.
DemoSheet cellplots_demo_sheet();

// ---- Helpers exposed for tests and the long-table bindings ---------------
// A long table (one row per key and date) spread into one column per date:
// rows are the distinct keys (first appearance), columns the key column then
// one per distinct date label (dates "YYYY-MM-DD", whole numbers without
// ".0"), cells the value. Two rows for one key and date raise ValueError
// "Index contains duplicate entries, cannot reshape: ..." naming them.
// `date_labels` receives the date column names.
DataTable spread_long_table(const DataTable& df, const std::string& date_column, const std::string& key_column,
                            const std::string& value_column, std::vector<std::string>* date_labels);

// The timeline steps of the two time-series pages in play order: names that
// read as numbers ("1", "10", "2.5") by value, texts by their characters
// ("2024-10" before "2024-9"). Names of both kinds cannot be ordered
// together: TypeError.
void sort_step_names(std::vector<std::string>& names);

// Ranking labels: a text ending in ".0" whose rest is a whole number loses
// the ".0" ("2021.0" -> "2021"); any other text stays ("10.05.0").
std::string rank_label(const std::string& text);
// The edge label of the network page ("3", "2.50", or the text).
std::string format_edge_value(const Value& v);

}  // namespace bx::charts
