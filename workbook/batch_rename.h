// The batch rename command, in two runs. The collect run lists the entries
// of a chosen folder on a new sheet "重命名" (序号, 文件名, 文件名-修改后,
// 扩展名, 扩展名-修改后, 文件路径, 原绝对路径); the user types new names and
// extensions there. A run while that sheet is active (A1 "序号", B1 "文件名")
// renames every entry whose name or extension was changed and tells the
// outcome in one message box.
//
// Host thread. Two rows with the same new name raise an assertion error
// ("文件名有重复的") before anything is renamed. A rename never replaces an
// existing entry and never leaves the row's folder; each failing row is
// reported and the others still run. Other failures are thrown for the
// command's error wrapper.
#pragma once

#include <string>
#include <vector>

#include "core/cell_array.h"

namespace bx {
class CommandContext;
class Workbook;
}

namespace bx::workbook {

// The table of the collect run for `folder` (header first), entries in the
// order the folder lists them. Throws std::runtime_error when the folder
// cannot be listed.
CellArray rename_listing(const std::string& folder);

// The renames of the apply run for the sheet's rows (header first): returns
// the message to show ("重命名已完成！" or one line per failed row).
std::string apply_renames(const CellArray& table);

void rename(CommandContext& ctx);

// Whether a run of rename on `book` writes into it: the collect run (a new
// sheet) does; the run on the sheet "重命名" renames files only.
bool rename_changes_book(const Workbook& book);

}  // namespace bx::workbook
