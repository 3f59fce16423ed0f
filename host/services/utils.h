// Shared helpers of the workbook, text, series and tool modules: spinner
// frames, the named marker colours, status and message output, the error
// wrapper of workbook commands, table loading and date reading.
//
// Constants are immutable and readable from any thread. print_status, MsgBox
// and commands wrapped by catch_and_log run on the host thread (they go
// through bx::services()). Failures: date_str_to_dt raises CallError; the
// others do not fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_array.h"
#include "core/data_table.h"
#include "core/excel_date.h"
#include "core/value.h"
#include "host/calc/registry.h"

namespace bx::utils {

// Spinner frames of the progress streams: a Braille dot spinner, one frame per
// turn, cycled in order. ANIMATION is the general "working" spinner (downloads,
// mail, crawls); READIND_ANIMATION the one shown while text is read aloud.
// Both are non-empty.
extern const std::vector<std::string> ANIMATION;
extern const std::vector<std::string> READIND_ANIMATION;

// ---- Colours ---------------------------------------------------------------
// Excel colour integers as Interior.Color and Font.Color take them: red +
// green * 256 + blue * 65536 (BGR order in the bytes).
constexpr int excel_color(int r, int g, int b) { return r + g * 256 + b * 65536; }
// "#RRGGBB" of an Excel colour integer (for .xlsx styles and pages).
std::string color_hex(int excel_color_value);

// Fills of the digit markers 1 to 6 (light tints, readable with black text),
// of the markers "t" and "tt" (dark, with white text), and white.
inline constexpr int COLOR1 = excel_color(0xFF, 0xC7, 0xCE);  // light red
inline constexpr int COLOR2 = excel_color(0xFF, 0xEB, 0x9C);  // light yellow
inline constexpr int COLOR3 = excel_color(0xC6, 0xEF, 0xCE);  // light green
inline constexpr int COLOR4 = excel_color(0xBD, 0xD7, 0xEE);  // light blue
inline constexpr int COLOR5 = excel_color(0xE4, 0xDF, 0xEC);  // lavender
inline constexpr int COLOR6 = excel_color(0xFC, 0xE4, 0xD6);  // peach
inline constexpr int COLOR_T_BG = excel_color(0x44, 0x72, 0xC4);   // blue
inline constexpr int COLOR_TT_BG = excel_color(0x70, 0x30, 0xA0);  // purple
inline constexpr int COLOR_WHITE = excel_color(0xFF, 0xFF, 0xFF);  // 16777215

// A colour constant by its name ("COLOR3", "COLOR_T_BG", ...), for names
// composed at run time; nullopt for any other name.
std::optional<int> color_by_name(std::string_view name);

// ---- User messages -----------------------------------------------------------
// Shows `text` as the status message and returns at once.
void print_status(const std::string& text);
// Shows `text` in a message box (title "提示") and returns after it closed.
void MsgBox(const std::string& text);

// ---- Command wrappers --------------------------------------------------------
struct CatchOptions {
  std::string return_type = "msg";  // "msg": report in a message box (the only kind)
  std::string msg;                  // shown instead of the error text when not empty
};
// Wraps a command body: an exception escaping it is caught, logged at error
// level ("<name> 出错: <error text>") and reported in a message box titled
// "错误" showing `msg`, or "出错了：<error text>" when `msg` is empty; with
// `msg` the cause is also shown as a status text ("出错原因：<error text>"). The
// returned command keeps the body's name and description, so the command is
// registered under its own name. An unknown return_type is refused at once
// (std::invalid_argument).
CommandSpec catch_and_log(CommandSpec body, const CatchOptions& options = {});
CommandHandler catch_and_log(std::string name, CommandHandler body, const CatchOptions& options = {});

// Applied to what command registration gets: returns the command unchanged.
// In the desktop spreadsheet this pauses screen updating while the command
// runs; the host here redraws nothing during a command, so there is nothing
// to pause.
CommandSpec paused(CommandSpec command);

// ---- Tables and dates ----------------------------------------------------------
// The cell array of a range whose first row holds the column names -> a data
// table: header names as py_str of the header cells, every other cell value
// unchanged.
DataTable load_to_dataframe(const CellArray& array);

// A worksheet argument read as a calendar date:
//  - a number (or int): an Excel 1900 serial number, fraction = time of day,
//    read as Python's datetime reads it (excel_serial_to_datetime: a time
//    within half a millisecond of midnight is still its day);
//  - a date value: its serial likewise;
//  - a text: a date as parse_date_text() reads it ("2024-01-31",
//    "2024/1/31 13:45", "1/31/2024", ...).
// ValueError for texts that are no date (naming the text) and serials out of
// range (serial 60, Excel's 1900-02-29, included); TypeError for other kinds
// (empty, truth values, errors).
CalendarDateTime date_str_to_dt(const Value& value);

}  // namespace bx::utils
