// Figure builder: a data table and named options -> a plotly.js figure
// (JSON with "data", "layout" and, when animated, "frames"), for the
// seventeen kinds of the plotting family:
//
//   scatter scatter_3d scatter_polar scatter_map line line_3d line_map area
//   bar violin box ecdf strip histogram pie treemap sunburst
//
// The figures follow the conventions of the express-style builders that
// analysts know: one trace per colour group (and per symbol / dash /
// line-group value), in order of first appearance, each with its legend
// entry (shown once per colour/symbol group); axis titles from the column
// names (renamed by `labels`); hover templates "column=value"; `path`
// turned into ids/parents/values for the hierarchy kinds (values summed over
// the leaves); the ecdf computed here (sorted values, cumulative share);
// histograms binned by plotly.js (y given: summed per bin); frames, slider and
// play buttons for `animation_frame`; colours from the "plotly" template's
// qualitative order.
//
// Options (a JSON object, option name -> value; a column is named by its
// header text, or by a number as a header cell shows it (2021), a list of
// columns is a JSON array or one name):
//   every kind: title, labels {column: shown name}, hover_name, hover_data
//   (column or list), color (texts: grouped; numbers: a colour bar on
//   scatter scatter_3d scatter_polar scatter_map bar, grouped on the others;
//   on a pie it colours each slice by its value, one colour per value; on
//   the hierarchy kinds numbers shade the sectors (for `names` and `path`),
//   texts colour them by value, "(?)" where a sector's rows differ)
//   x y            scatter line area bar violin box strip histogram ecdf:
//                  one of them is enough (scatter/line/area count rows on
//                  the other, "index"; bar too, or 1 per bar beside texts)
//   orientation    "v"/"h" for those kinds; without it a figure lies when x
//                  holds numbers and y does not, or when only x is given to
//                  bar violin box strip, only y to the others
//   z              scatter_3d line_3d (with x, y)
//   r theta        scatter_polar
//   lat lon        scatter_map line_map (map_style, default "open-street-map",
//                  whose tiles come from the internet; zoom, default: every
//                  point in view; center, default: the points' mean)
//   size           scatter scatter_3d scatter_polar scatter_map
//   symbol         scatter scatter_3d scatter_polar
//   line_dash      line line_3d
//   line_group     line line_3d line_map area
//   animation_frame animation_group range_x range_y
//                  scatter line area bar (range_x/range_y also the others with x/y axes)
//   markers        line line_3d area ecdf
//   nbins histfunc histogram
//   points         violin box
//   names values   pie
//   path values    treemap sunburst (color, branchvalues); or, in place of
//                  path, names parents: one node per row, its parent named
//                  by label (path with names/parents raises ValueError). A
//                  path may end early for a whole branch (lower levels
//                  empty); an empty cell above a filled one, or a row ending
//                  where others go deeper, raises ValueError
//   hole           pie
// An option the kind does not take raises TypeError
// "<kind>() got an unexpected keyword argument '<name>'"; a column the table
// lacks raises KeyError naming it; a missing required option ValueError.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data_table.h"

namespace bx::charts::plotly {

using Json = nlohmann::ordered_json;

// The kinds, in the family's order.
const std::vector<std::string>& kinds();
bool is_kind(const std::string& kind);

// The options with each column given as a number (an option naming one
// column, or in a list of columns) made the name a header cell showing that
// number has, as the table names its columns (column_name: 2021 -> "2021",
// 2.5 -> "2.5"). build_figure reads its options so.
Json with_column_names(Json options);

// The figure of `kind`. Throws bx::CallError as described above.
Json build_figure(const std::string& kind, const DataTable& df, const Json& options);

// The "plotly" template's qualitative colours (traces take them in turn).
extern const std::vector<std::string> kPlotlyColors;
// The D3 category10 colours, the finished figure's colour order.
extern const std::vector<std::string> kD3Colors;

// A cell as a figure value: numbers as numbers, texts as texts, dates as
// "YYYY-MM-DD[ HH:MM:SS]", empty as null, booleans as booleans.
Json cell_json(const Value& v);

// An option value as the figure shows it as a text (a title): a text as it
// is, a number as the sheet shows it (2021.0 -> "2021", 2.5 -> "2.5"),
// anything else as JSON ("true"); null gives "".
std::string json_text(const Json& j);

}  // namespace bx::charts::plotly
