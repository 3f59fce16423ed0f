#include "dialogs/charts/chart_dialog_template.h"

#include "host/settings.h"

#include "dialogs/base/formula_text.h"
#include "host/calc/column_path.h"
#include "dialogs/charts/map_registry.h"

namespace bx::plot {

std::string chart_docs_url() {
  std::string base = Settings::global().get_or("docs.url", "https://brivexpy.github.io/docs/");
  if (!base.empty() && base.back() != '/') base += '/';
  return base + "charts/";
}


std::mt19937& example_random() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

void seed_example_random(std::uint32_t seed) { example_random().seed(seed); }

TemplateChartDialog::TemplateChartDialog(const ChartDialogRow& row)
    : ChartDialogBase(row.title, 0.3, row.height_ratio), row_(row) {
  center_window();
  add_utility_buttons(row_.help_text, chart_docs_url(), "创建示例数据", [this] { create_example_data(); });
  for (const auto& f : row_.fields) {
    switch (f.kind) {
      case FieldKind::kRange: make_range_selector(f.label, f.name, false); break;
      case FieldKind::kColumn: column_frames_.push_back(make_dropdown(f.label, f.name, {})); break;
      case FieldKind::kFixedList: make_dropdown(f.label, f.name, f.options); break;
      case FieldKind::kMapType: make_searchable_dropdown(f.label, f.name, map_type_names()); break;
      case FieldKind::kText: make_input_selector(f.label, f.name, f.pick_cell, f.default_value); break;
      case FieldKind::kEntry: make_entry(f.label, f.name, f.default_value); break;
    }
  }
  make_buttons([this] { on_ok(); });
  // Dialogs without column lists (two ranges and entries) refill nothing.
  if (!column_frames_.empty()) var("range").trace_write([this] { update_column_dropdowns(); });
}

void TemplateChartDialog::update_column_dropdowns() {
  const std::string address = get("range");
  if (address.empty()) return;
  auto values = get_first_row_values(address);
  for (std::size_t k = 0; k < column_frames_.size(); ++k)
    update_dropdown_options(column_frames_[k], values, static_cast<int>(k));
}

void TemplateChartDialog::create_example_data() { create_example_data_sheet(row_.sheet_name, row_.example()); }

TemplateChartDialog::Composed TemplateChartDialog::compose() const {
  // A limit is read before anything else is checked: a whole number, or the
  // one cell its "选择" picks (the formula reads the number there).
  for (const auto& a : row_.args)
    if (a.kind == ArgKind::kWholeLimit || a.kind == ArgKind::kLimitText) {
      const std::string text = get(a.field);
      if (!text.empty() && !panel::whole_number_arg(text) && !panel::cell_reference_arg(text))
        return {"", kLimitNotInteger, {}};
    }
  for (const auto& f : row_.fields)
    if (f.required && get(f.name).empty()) return {"", row_.required_message, {}};
  Composed out;
  std::vector<std::string> args;
  for (const auto& a : row_.args) {
    const std::string text = get(a.field);
    switch (a.kind) {
      case ArgKind::kRaw: args.push_back(text); break;
      case ArgKind::kQuoted: args.push_back(panel::quote_arg(text)); break;
      case ArgKind::kTitle: args.push_back(panel::cell_title_arg(text)); break;
      case ArgKind::kPath: {
        // The chart reads a path that is an address ("$A$1:$C$1", "$1:$1")
        // as the header cells it names, and a path of names as columns of
        // the data range, which OK checks against its first row.
        ColumnPath path = read_column_path(text);
        if (path.address) out.text_reads.push_back(text);
        else out.path_names.push_back({get("range"), std::move(path.names)});
        args.push_back(panel::quote_arg(text));
        break;
      }
      case ArgKind::kWholeLimit:
      case ArgKind::kLimitText: {
        // Plain digits for what Python's int() reads (full-width digits,
        // underscores, blanks), else the one cell; an empty limit is 10, or
        // stays empty where the chart takes its own default.
        if (text.empty()) args.push_back(a.kind == ArgKind::kWholeLimit ? "10" : "");
        else if (auto n = panel::whole_number_arg(text)) args.push_back(*n);
        else args.push_back(*panel::cell_reference_arg(text));
        break;
      }
    }
  }
  out.formula = panel::compose_formula(row_.function, args);
  return out;
}

void TemplateChartDialog::on_ok() {
  Composed c = compose();
  if (c.formula.empty()) {
    show_error(c.error);
    return;
  }
  formula_ = c.formula;
  text_reads_ = c.text_reads;
  named_columns_ = c.path_names;
  insert_formula_and_close();
}

}  // namespace bx::plot
