// The folder listing commands. `tree` lists every file below a chosen folder
// (depth first: a folder's own files, then each subfolder in turn; names in
// natural order; links to folders are not entered); `treedir` lists the
// folder's own entries, folders first. Both write a table of texts to a new
// sheet "目录详情": number, absolute path, name, extension, (kind,) readable
// size, modification and creation time, bytes.
//
// Creation time is the birth time the file system reports through statx;
// where it reports none the cell stays empty. An entry whose size or times
// cannot be read (a dangling link) is listed with those cells empty.
//
// Host thread. `tree` skips folders it cannot list; `treedir` throws
// std::runtime_error when the chosen folder cannot be listed; the command's
// error wrapper reports it.
#pragma once

#include <string>

#include "core/cell_array.h"

namespace bx {
class CommandContext;
}

namespace bx::workbook {

// The tables the commands write (header row first).
CellArray tree_listing(const std::string& folder);
CellArray treedir_listing(const std::string& folder);

void tree(CommandContext& ctx);
void treedir(CommandContext& ctx);

}  // namespace bx::workbook
