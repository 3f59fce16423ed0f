// The shape every tool dialog shares: numbered fields (typed or picked
// texts, picked ranges, option lists, masked keys, a searchable list, a
// button), OK/Cancel, and one tool formula on OK. No help strip, no example
// sheet, no column lists, no required fields.
//
// A tool dialog is one ToolDialogRow: its key, class name, window texts,
// fields and formula arguments (tool_dialog_table.h). TemplateToolDialog
// builds the window from a row; the few dialogs with a behaviour of their
// own name it in `special` (the picture dialogs' size rows, the crawler's
// browser button and second formula, the quote dialog's symbol list).
//
// How a field's text goes into the formula (ToolArgKind):
//  - kTitle: the title rule (panel::title_arg): unquoted only when it is one
//    reference, otherwise a quoted text;
//  - kQuoted: a quoted text, embedded double quotes doubled;
//  - kPicked: as it stands (a picked address or an option's value: nothing
//    a person types);
//  - kTyped: a typed number or one cell reference as typed (a leading "="
//    dropped), empty stays empty; anything else (a range included) cannot
//    stand there and is refused with the insertion error box, the dialog
//    left open;
//  - kDelayOrMoment: as kTyped but a whole number of seconds (the notice
//    function takes no fraction), or a moment as people type it
//    ("2025-06-01 09:30", "2025/6/1 9:30:15", "2025-06-01T09:30:00"),
//    written as an empty argument followed by the moment
//    "YYYY-MM-DDTHH:MM:SS" (the notice's delay, then its start); anything
//    else is refused like kTyped;
//  - kMediaTitle: one cell written as a reference stays a reference; a range
//    is refused; any other text is quoted with its quotes and ASCII colons
//    deleted;
//  - kKey: a key text: unquoted only when it is a reference written as one
//    ("$B$1", "密钥!A1", "=B1"; panel::reference_arg), so the key stays in its
//    cell; otherwise quoted, and OK first asks whether the key may go into
//    the formula in clear ("key1" and "Tom2024" are key texts).
//
// A field with a `missing` text must not be empty: OK refuses an empty one
// with that text (the decryption's cipher record). A picked field written
// as a quoted text (the crawler's XPath cells) is read by its function all
// the same: the cell written must lie outside it.
//
// Dialog thread only; the constructor throws when its window cannot be
// built, destroying the half-built window with the object.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/base/chart_dialog_base.h"

namespace bx::kit {

using panel::WidgetId;
using OptionList = std::vector<std::pair<std::string, std::string>>;  // (display text, value)

enum class ToolFieldKind {
  kInput,       // make_input_selector: typed, or a range picked with "选择"
  kInputCell,   // the same, the pick limited to one cell
  kRange,       // make_range_selector: a picked range only
  kRangeCell,   // the same, one cell
  kEntry,       // make_entry
  kCombo,       // make_combo over `options`, starting at `default_value`
  kPassword,    // make_password_entry
  kSearchable,  // make_searchable_dropdown over the symbol list
  kButton,      // make_button (label is the caption); the crawler's browser button
};

struct ToolField {
  ToolFieldKind kind;
  std::string label;
  std::string name;           // variable name (empty for a button)
  std::string default_value;  // text, or the combo's starting value
  const OptionList* options = nullptr;  // kCombo
  std::string missing;        // not empty: the field is required, and this is the refusal
};

enum class ToolArgKind { kTitle, kQuoted, kPicked, kTyped, kDelayOrMoment, kMediaTitle, kKey };

struct ToolArg {
  std::string field;
  ToolArgKind kind;
};

enum class ToolSpecial {
  kNone,
  kResizeMode,  // fields "mode", "height", "width": the size rows only for mode "4"
  kCrawler,     // the browser button; bt_crawlerAll when "next_button" is given
  kSymbols,     // the searchable list holds get_all_symbols()
};

struct ToolDialogRow {
  std::string key;         // tool type key
  std::string class_name;  // e.g. "QrCodeDialog"
  std::string title;       // window title; the description is title + "对话框"
  double width_ratio = 0.2;
  double height_ratio = 0.3;
  std::string function;    // e.g. "bt_Qrcode"
  std::vector<ToolField> fields;  // in step order
  std::vector<ToolArg> args;      // the formula's arguments in order
  std::string separator = ",";    // between arguments
  bool array = false;             // an array result: written as a spilling formula
  ToolSpecial special = ToolSpecial::kNone;
  // kCrawler: the formula when the field `alt_when` is not empty.
  std::string alt_function;
  std::vector<ToolArg> alt_args;
  std::string alt_when;
};

// The text of the insertion box when a typed argument cannot stand unquoted.
std::string typed_arg_refusal(const std::string& text);
// The same for the notice's delay field, which also takes a moment.
std::string moment_arg_refusal(const std::string& text);
// The text of the insertion box when a media title is a range.
std::string media_title_refusal(const std::string& text);
// The question OK asks before a literal key text goes into a formula; it
// tells the person how this key field takes a cell: by its "选择" button or
// typed (`pickable`), or typed only (the masked decryption key).
std::string key_in_clear_question(bool pickable);
// The refusal of a decryption without its cipher record.
inline constexpr const char* kNoCipherRecord = "没有选择密文：请在第一步选择存放密文的单元格";

struct ChromeStart;

class TemplateToolDialog : public panel::ChartDialogBase {
 public:
  // Builds the window of `row`, which must outlive the dialog.
  explicit TemplateToolDialog(const ToolDialogRow& row);

  struct Composed {
    std::string formula;  // empty when refused
    std::string error;    // the refusal, shown after "插入公式失败: "
    bool key_in_clear = false;  // a literal key text is in the formula
    bool key_pickable = false;  // its field has a "选择" button
    std::vector<std::string> text_reads;  // picked addresses written as texts
  };
  // The formula the fields give now.
  Composed compose() const;

  void on_ok();
  // Picture dialogs: shows the height and width rows for "4", hides them otherwise.
  void on_mode_change(const std::string& selected_mode);
  // Crawler: starts the debugging browser (chrome_launcher.h); a start that
  // fails, or a browser that gives up within 10 s, is shown in the error box
  // (and printed).
  void on_open_chrome();

  const ToolDialogRow& row() const { return row_; }
  const std::string& class_name() const { return row_.class_name; }
  std::string description() const { return row_.title + "对话框"; }
  // Crawler: the browser's argument list found at construction (empty: none).
  const std::vector<std::string>& chrome_start_cmd_parts() const { return chrome_start_cmd_parts_; }

 private:
  void watch_browser(std::shared_ptr<ChromeStart> started, int checks);
  void report_browser_failure(const std::string& line);

  const ToolDialogRow& row_;
  std::vector<std::string> chrome_start_cmd_parts_;
};

}  // namespace bx::kit
