// The index sheet command: a new first sheet "目录" whose column A links to
// cell A1 of every other sheet of the active workbook, in workbook order.
//
// Host thread. Failures (no workbook, a sheet "目录" already there) are thrown
// as exceptions for the command's error wrapper to report.
#pragma once

#include <string>

namespace bx {
class CommandContext;
}

namespace bx::workbook {

// The place a link to `sheet_name`'s A1 names: the sheet quoted as formulas
// quote it when it needs quotes ("'My Sheet'!A1", "Data!A1").
std::string sheet_link_target(const std::string& sheet_name);

void create_index_sheet(CommandContext& ctx);

}  // namespace bx::workbook
