// The chart dialogs of plotpanels, one row each: key, class name,
// description, window texts, fields, formula arguments and sample table.
// A dialog is added to the system by adding its row here and nowhere else:
// the factory's key table, `brivex dialog` and the tests all read this
// table.
//
// Rows are in the order of the factory's key table; a row without a key
// (GeoLineDialog) is a complete dialog that the factory cannot create.
// Built once, never changed; any thread may read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dialogs/charts/chart_dialog_template.h"

namespace bx::plot {

const std::vector<ChartDialogRow>& chart_dialog_rows();

// The row of a class name; nullptr when there is none.
const ChartDialogRow* find_chart_dialog_row(const std::string& class_name);

// A new dialog of `row` (its window built, not yet shown). Throws what the
// construction throws (a map dialog without its registry), leaving no window.
std::unique_ptr<TemplateChartDialog> make_chart_dialog(const ChartDialogRow& row);

}  // namespace bx::plot
