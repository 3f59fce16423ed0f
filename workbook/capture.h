// The capture command: what is selected on the active sheet becomes a
// picture (a block of cells, the selected drawing objects, a selected chart,
// or every drawing object of the sheet when a single cell is selected). The
// picture goes to the in-process clipboard, then the save dialog offers
// "excel截图<yyyymmddHHMMSS>" and the picture is written as PNG.
//
// Host thread. Expected conditions are told in message boxes: nothing to
// capture, an unsupported selection or no picture end the command with
// nothing done (CommandContext::nothing_done: the caller saves nothing); an
// unwritable file is shown in an error box (the command failed). Any other
// failure is thrown to the host (the command has no error wrapper). The
// clipboard is emptied only when a picture is about to be put on it.
#pragma once

#include <ctime>
#include <string>

namespace bx {
class CommandContext;
class Application;
}

namespace bx::workbook {

// "excel截图" followed by the local time `t` as %Y%m%d%H%M%S.
std::string capture_default_name(const std::tm& t);

// The type name the spreadsheet's object model gives the current selection
// ("Range", "DrawingObjects", "ChartArea", "Picture", "Rectangle", ...).
std::string selection_type_name(const Application& app);

void capture(CommandContext& ctx);

}  // namespace bx::workbook
