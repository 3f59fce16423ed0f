// The shape every chart dialog shares: a help strip, numbered fields (data
// ranges, column drop-downs refilled from the range's header row, fixed
// lists, a map-type list, titles and typed texts), OK/Cancel, and one chart
// formula on OK.
//
// A chart dialog is one ChartDialogRow: its key, class name, texts, fields,
// formula arguments and sample table. The module's one table of rows
// (chart_dialog_table.h) is all there is of a dialog; TemplateChartDialog
// builds the window from a row. The refill trace on "range" is registered
// last, and only when the row has column lists, so building the fields runs
// no refill.
//
// Dialog thread only; the constructor throws when a field's options cannot
// be built (the map registry), destroying the half-built window.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dialogs/base/chart_dialog_base.h"

namespace bx::plot {

using panel::ExampleTable;
using panel::WidgetId;

// Every chart dialog's help link opens this page.
// The chart help pages: the "docs.url" setting (shared with the chart pages'
// footers) followed by "charts/".
std::string chart_docs_url();

enum class FieldKind {
  kRange,      // make_range_selector (a pick only)
  kColumn,     // make_dropdown over the header row, refilled on each pick
  kFixedList,  // make_dropdown over fixed options (the first one chosen)
  kMapType,    // make_searchable_dropdown over the map-type list
  kText,       // make_input_selector with a default text (typed or picked)
  kEntry,      // make_entry with a default text (typed only)
};

struct FieldSpec {
  FieldKind kind;
  std::string label;
  std::string name;
  bool required = false;
  std::string default_value;         // kText, kEntry
  std::vector<std::string> options;  // kFixedList
  bool pick_cell = false;            // kText: its "选择" takes one cell only
};

enum class ArgKind {
  kRaw,        // a picked address, as it stands
  kQuoted,     // between double quotes, embedded quotes doubled
  kTitle,      // the chart titles' rule: one cell stays a reference, anything else is quoted
  kPath,       // quoted; an address is read by the chart (its header row), names are checked at OK
               // against the data range's first row (host/calc/column_path.h)
  kWholeLimit, // a whole number (10 when empty) or one cell; anything else is refused
  kLimitText,  // as kWholeLimit, but empty stays empty
};

struct ArgSpec {
  std::string field;
  ArgKind kind;
};

struct ChartDialogRow {
  std::string key;           // chart type key; empty: no key, the factory cannot create it
  std::string class_name;    // e.g. "WaterfallChartDialog"
  std::string desc;          // the class's description, e.g. "瀑布图配置对话框"
  std::string title;         // window title
  double height_ratio = 0.5; // fraction of the screen height (the width is 0.3 for all)
  std::string help_text;     // the help link's text
  std::string function;      // the worksheet function of the formula
  std::string required_message;  // shown when a required field is empty
  std::vector<FieldSpec> fields;  // in step order
  std::vector<ArgSpec> args;      // the formula's arguments in order
  std::string sheet_name;         // of the example-data sheet
  std::function<ExampleTable()> example;
};

// Error text when a limit is neither a whole number nor (where one is
// taken) a cell.
inline constexpr const char* kLimitNotInteger = "显示的最大排名数量必须是整数";

class TemplateChartDialog : public panel::ChartDialogBase {
 public:
  // Builds the window of `row`, which must outlive the dialog.
  explicit TemplateChartDialog(const ChartDialogRow& row);

  // The formula the fields give now, or the message that refuses it.
  struct Composed {
    std::string formula;  // empty when refused
    std::string error;
    // Addresses the formula holds as texts that the chart reads all the
    // same (a path picked as cells): the cell written must lie outside them.
    std::vector<std::string> text_reads;
    // Column names a path holds, to head columns of the data range when the
    // formula is written (a path typed as names).
    std::vector<NamedColumns> path_names;
  };
  Composed compose() const;

  // Refills the column drop-downs from the range's header row.
  void update_column_dropdowns();
  void create_example_data();
  void on_ok();

  const ChartDialogRow& row() const { return row_; }
  const std::string& class_name() const { return row_.class_name; }
  // The column drop-downs in widget order (the refill's default indexes).
  const std::vector<WidgetId>& column_frames() const { return column_frames_; }

 private:
  const ChartDialogRow& row_;
  std::vector<WidgetId> column_frames_;
};

// Pseudo-random source of generated sample tables (unseeded by default;
// tests seed it for a reproducible table).
std::mt19937& example_random();
void seed_example_random(std::uint32_t seed);

}  // namespace bx::plot
