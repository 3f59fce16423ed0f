// `brivex ribbon BOOK.xlsx [--cell SHEET!A1] [--press BUTTON]... [--answers FILE]`:
// the ribbon window on a workbook. A person presses its buttons at a
// display; each dialog writes into the cell of the cell box and the workbook
// is saved after every press that changed it (ribbon_session.h).
//
// --press runs the named buttons (a handler name, a key, a workbook command
// or a caption) one after the other, as clicks on the window at a display
// or without a window otherwise, then ends; the first dialog shown takes
// the steps of the answers file, and prompts are answered from it.
//
// Host thread. Exit code: 0 when the window was closed by the person, or
// when the presses changed and saved the workbook; 2 when they wrote
// nothing (and for unusable arguments); 1 on a failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/calc/registry.h"

namespace bx::ribbon {

int run_ribbon(const std::string& book_path, const std::string& cell, const std::vector<std::string>& presses,
               const std::optional<std::string>& answers_path);

EntrySpec ribbon_command_entry();

}  // namespace bx::ribbon
