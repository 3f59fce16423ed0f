// The shape every chart dialog shares: a help strip, numbered fields (data
// range, column drop-downs refilled from the range's header row, a map-type
// list, typed texts), OK/Cancel, and one chart formula on OK.
//
// Each dialog class is a ChartDialogSpec (its texts, fields, formula
// arguments and sample table) given to TemplateChartDialog. The refill trace
// on "range" is registered last, so building the fields runs no refill.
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
  kFixedList,  // make_dropdown over fixed options
  kMapType,    // make_searchable_dropdown over the map-type list
  kText,       // make_input_selector with a default text
};

struct FieldSpec {
  FieldKind kind;
  std::string label;
  std::string name;
  bool required = false;
  std::string default_value;         // kText
  std::vector<std::string> options;  // kFixedList
};

enum class ArgKind {
  kRaw,        // a picked address, as it stands
  kQuoted,     // between double quotes, embedded quotes doubled
  kTitle,      // the title rule
  kWholeLimit, // a whole number (10 when empty); a non-integer is refused
  kLimitText,  // as typed when an integer or a reference; empty stays empty
};

struct ArgSpec {
  std::string field;
  ArgKind kind;
};

struct ChartDialogSpec {
  std::string chart_name;    // in the window title, help link and title default
  double height_ratio = 0.5;
  std::string function;      // the worksheet function of the formula
  std::string required_message;
  std::vector<FieldSpec> fields;
  std::vector<ArgSpec> args;
  std::string sheet_name;    // of the example-data sheet
  std::function<ExampleTable()> example;
};

// Error text when a limit is not a whole number.
inline constexpr const char* kLimitNotInteger = "显示的最大排名数量必须是整数";

class TemplateChartDialog : public panel::ChartDialogBase {
 public:
  explicit TemplateChartDialog(const ChartDialogSpec& desc);

  // The formula the fields give now, or the message that refuses it.
  struct Composed {
    std::string formula;  // empty when refused
    std::string error;
  };
  Composed compose() const;

  // Refills the column drop-downs from the range's header row.
  void update_column_dropdowns();
  void create_example_data();
  void on_ok();

  const ChartDialogSpec& desc() const { return spec_; }
  // The column drop-downs in widget order (the refill's default indexes).
  const std::vector<WidgetId>& column_frames() const { return column_frames_; }

 protected:
  // Only map dialogs offer a map-type list.
  virtual std::vector<std::string> map_type_options() { return {}; }
  void build();

 private:
  const ChartDialogSpec& spec_;
  std::vector<WidgetId> column_frames_;
};

// Pseudo-random source of generated sample tables (unseeded by default;
// tests seed it for a reproducible table).
std::mt19937& example_random();
void seed_example_random(std::uint32_t seed);

}  // namespace bx::plot
