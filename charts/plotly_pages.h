// plotly.js figure pages of cellplots: the plotting family (one function for
// the seventeen kinds of charts/plotly_figure.h), the line figure's trail
// animation, the income Sankey figure and the finishing step they share.
//
// Every figure ends in show_or_save(): it gets the D3 colour order and a
// centred title, is shown in the browser (a page in this run's folder under
// the temporary directory; folders of finished runs, and fallback folders
// left empty, are removed when a run shows its first figure) and, when
// asked, written as "<title>.html" into the active workbook's folder (a
// workbook never saved: the current folder). The title becomes a file name
// that stays inside that folder: path separators, "..", control characters
// and characters that Windows or Linux refuse are replaced by "_"; an empty
// title gives the current Unix time in seconds, and a second figure of the
// same calculation saved under the same time "<seconds>-2" (then -3, ...).
// Figures with the same title replace each other.
//
// Pages carry the "plotly" template (share/plotly/template_plotly.json) with
// the font "Microsoft YaHei" and CJK fallbacks, and plotly.js from the page
// kit's assets. Calls run on the host thread; failures throw bx::CallError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "charts/chart_common.h"
#include "charts/plotly_figure.h"
#include "core/data_table.h"

namespace bx {
class CallContext;
}

namespace bx::charts {

struct FigureTarget {
  // Assets, launcher, settings, share folder; on_page sees every figure page
  // with a `const plotly::Json*` model (the finished figure). page.dir is not
  // used.
  PageTarget page;
  std::filesystem::path show_dir;  // where shown pages are written
  std::filesystem::path save_dir;  // the active workbook's folder; empty: current folder
  std::function<std::int64_t()> now;  // Unix seconds; unset: the clock
  // The path (without ".html") a page is saved under, given the path its
  // name makes and whether that name was made up (no title: the time);
  // unset: that path. The call's: another figure of the calculation saved
  // under the same made-up name makes it "<seconds>-2" (CallContext::
  // save_path).
  std::function<std::string(const std::string& path, bool made_up)> save_path;
};

// The target of a worksheet call: the call's page target, this run's show
// folder (finished runs' folders removed on first use) and the active
// workbook's folder (TypeError-free: no workbook gives the current folder).
FigureTarget figure_target(CallContext& ctx);

// The file name a title is saved under (without ".html"): see above.
std::string safe_file_name(const std::string& title);

// Finishes `fig` (layout colorway and title placement, in place), shows it
// and, when `is_save`, writes it. Returns "输出到浏览器" or the written path.
std::string show_or_save(const FigureTarget& t, plotly::Json& fig, bool is_save);

// One member of the plotting family: the figure of `kind` from `df` and the
// options, finished by show_or_save. `kwargs` must be an object (TypeError
// "kwargs must be a mapping" otherwise) and is not changed. For "line" the
// option "trial" (true: trail animation, see line_trails) is taken out before
// the figure is built.
std::string plot(const FigureTarget& t, const std::string& kind, const DataTable& df, bool save_html,
                 const plotly::Json& kwargs);

// The trail animation figure of `line`: every group (option
// "animation_group", a text column) draws its path up to the current frame
// (option "animation_frame"); the table is completed with a row for every
// missing (frame, group) pair, frame values that are all whole numbers become
// their decimal texts, and both axes are fixed to the data's span plus 5 %.
// KeyError when animation_group/animation_frame/x/y are missing; ValueError
// naming the group and frame of a duplicate row; TypeError for a group value
// that is not a text.
plotly::Json line_trails(const DataTable& df, const plotly::Json& options);

// The income Sankey figure: nodes ("label", "color"), connections
// ("sourceRownum", "rownum", "value", "color"), always saved; returns the
// path. A non-empty `unit` follows the values in the flow and node hover
// texts (the trace's value suffix); `link_labels` name the flows in hover.
std::string sankey_income(const FigureTarget& t, const DataTable& nodes, const DataTable& connections,
                          const std::string& title, const std::string& unit = "",
                          const std::vector<std::string>& link_labels = {});
plotly::Json sankey_income_figure(const DataTable& nodes, const DataTable& connections, const std::string& title,
                                  const std::string& unit, const std::string& docs_url,
                                  const std::vector<std::string>& link_labels = {});

// The two ranges of the income-statement dialog as the tables above. Tables
// that already have those columns are returned unchanged. Otherwise the node
// range is read by position as (name, type) and the link range as (source
// name, target name, value[, note]): nodes are numbered in table order (names
// only seen in links are added), coloured by type (收入 blue, 利润 green,
// 成本/费用 red, others grey), links take their target's colour, lighter;
// links from a node to itself (the sheet's totals) and empty rows are left
// out; the note becomes the link's hover label. KeyError when a range has
// too few columns.
struct IncomeTables {
  DataTable nodes, connections;
  std::vector<std::string> link_labels;  // per connection; empty when none
};
IncomeTables income_tables(const DataTable& nodes, const DataTable& links);

// The figure page's HTML.
Result<std::string> render_figure_page(const plotly::Json& fig, const PageTarget& target);

}  // namespace bx::charts
