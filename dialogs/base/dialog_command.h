// `brivex dialog KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]`: opens the
// dialog of a type key from any registered factory (dialog_catalog.h) on a
// workbook, with SHEET!A1 as the active cell. OK writes the formula into that
// cell, the example button its sheet; either way the workbook is saved.
//
// Without answers a person drives the real window at a display: "选择" opens
// the Tk range box, pickers and message boxes are Tk's. With answers the
// file's steps and prompt answers are replayed (host/scripted_services.h
// holds the vocabulary), in a real window when a display is there, else
// headless; boxes are then printed instead of waiting for a person.
//
// Host thread. Returns the process exit code: 0 when the dialog wrote its
// formula or sheet and the workbook was saved, 2 when it closed without
// writing (or for unusable arguments), 1 on a failure (printed to stderr
// with its reason).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialogs/base/dialog_catalog.h"
#include "host/calc/registry.h"

namespace bx::panel {

int run_dialog_command(const DialogCatalog& catalog, const std::string& key, const std::string& book_path,
                       const std::string& cell, const std::optional<std::string>& answers_path);

// The `brivex dialog` entry over the global catalog (its arguments: KEY
// BOOK.xlsx --cell SHEET!A1 [--answers FILE], options also as --opt=value).
EntrySpec dialog_command_entry();

}  // namespace bx::panel
