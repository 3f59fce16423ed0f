// `brivex dialog KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]`: opens the
// chart dialog of KEY on a workbook with SHEET!A1 as the active cell. OK
// writes the formula into that cell, the example button its sheet; either
// way the workbook is saved.
//
// With answers, the steps of the file are replayed inside the dialog's modal
// loop (in a real window when a display is there, else headless):
//   {"steps": [
//     {"pick": "range", "answer": "Sheet1!$A$1:$B$11"},  // the input box's answer; null cancels
//     {"set": "chart_title", "value": "我的标题"},        // typing into a field
//     {"choose": "map_type", "value": "china"},          // a choice from a field's list
//     {"press": "ok"}                                    // or "cancel", "example", "help"
//   ]}
// Error boxes are then printed instead of waiting for a person.
//
// Host thread. Returns the process exit code: 0 when the dialog wrote its
// formula or sheet and the workbook was saved, 2 when it closed without
// writing, 1 on a failure (printed to stderr with its reason).
#pragma once

#include <optional>
#include <string>

namespace bx::plot {

int run_dialog_command(const std::string& key, const std::string& book_path, const std::string& cell,
                       const std::optional<std::string>& answers_path);

}  // namespace bx::plot
