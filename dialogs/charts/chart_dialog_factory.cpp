/*
 * Builds the chart-type key table once from the keyed dialog rows, then looks a type up there by
 * exact key to construct that row's dialog.
 */
#include "dialogs/charts/chart_dialog_factory.h"

#include "core/status.h"
#include "dialogs/charts/chart_dialog_table.h"

namespace bx::plot {

const std::vector<ChartDialogFactory::Entry>& ChartDialogFactory::dialog_map() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> out;
    // Rows with an empty key are skipped. Each creator captures a reference into the static row
    // table, which lives until program exit.
    for (const ChartDialogRow& row : chart_dialog_rows())
      if (!row.key.empty())
        out.push_back({row.key, row.class_name,
                       [&row]() -> std::unique_ptr<panel::ChartDialogBase> { return make_chart_dialog(row); }});
    return out;
  }();
  return table;
}

std::unique_ptr<panel::ChartDialogBase> ChartDialogFactory::create_dialog(const std::string& chart_type,
                                                                          const void* /*control*/) {
  for (const auto& e : dialog_map())
    if (e.key == chart_type) return e.create();
  // Reached only when no entry's key equals chart_type.
  raise_value_error("不支持的图表类型: " + chart_type);
}

}  // namespace bx::plot
