// Scripted services: what a person would do and answer, replayed from an
// answers file (`brivex dialog ... --answers FILE`, `brivex command ...
// --answers FILE`); every prompt, message and status text is recorded, so a
// whole interaction runs without a person and tests can check what the user
// would have seen.
//
// The answers file: one JSON object for dialogs and commands alike; every key
// is optional.
//   {
//     "steps": [ ... ],                                      // a person's actions in the dialog, below
//     "input_range":     ["$A$1:$C$9", "'Sheet 2'!B2", null], // the range box; null: Cancel
//     "message_box":     ["yes", "cancel", false],           // buttons pressed in boxes that offer a choice
//     "pick_folder":     ["/data/in", null],
//     "pick_open_files": [["/a.xlsx", "/b.xlsx"], "/c.xlsx", []],  // [] or null: Cancel
//     "pick_save_file":  ["/tmp/shot.png", null],
//     "open_browser":    false    // pages and links are recorded only (default: also opened)
//   }
// Each prompt kind is a queue taken from the front as its prompts come; a
// single value is a queue of one; an exhausted queue answers Cancel.
//  - input_range: an address is checked like the range box checks a typed
//    one: one that does not parse or names a missing sheet is refused
//    (recorded as "invalid") and the next answer is taken, as if the user
//    typed again.
//  - message_box: "ok", "cancel", "yes", "no", "retry"; true and false mean
//    "yes" and "no". A box with only an OK button takes no answer (recorded
//    as "ok"); a box that offers a choice (a yes/no question, OK/Cancel, ...)
//    takes the next answer, which must name one of its buttons; with none
//    left it gets its cancelling button (Cancel; No for a yes/no question).
// Steps, in order (a dialog's error boxes are recorded as message boxes):
//   {"pick": FIELD, "answer": "Sheet1!$A$1:$B$11"}  presses the field's "选择";
//        "answer" answers the range box it opens (null: Cancel; without it the
//        next "input_range" answer is taken)
//   {"set": FIELD, "value": "我的标题"}   types into a field (a number is written
//        as its text, true/false as "1"/"0", as a check box holds them)
//   {"choose": FIELD, "value": "词语"}   a choice from the field's list (column
//        list, fixed list, searchable list; an option list by its shown text)
//   {"press": BUTTON}   "ok" (确定), "cancel" (取消), "example" (the example-data
//        button), "help" (the help link), or the caption of another button
// Any step may carry "answers": {KIND: answer or [answers], ...} for the
// prompts its own action opens; they come before the file's queues. A file
// that is a JSON array is a list of steps. FIELD is the field's variable name
// (word_column, chart_title, ...). The first dialog shown takes the steps.
// Host thread only.
#pragma once

#include <deque>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/status.h"
#include "host/services/services.h"

namespace bx {

class Application;

class ScriptedServices : public Services {
 public:
  // What the user would have seen or answered, in order.
  struct Event {
    std::string kind;    // "input_range", "message_box", "status_text", "pick_folder", "pick_open_files",
                         // "pick_save_file", "open_in_browser", "clipboard", "invalid"
    std::string title;   // box title / picker title ("" for status texts)
    std::string text;    // prompt, message, status text, URL
    nlohmann::json answer;  // what was answered (null: cancelled / none; a button's name for boxes)
  };

  // `app` resolves range answers (Application::global() when null). Throws
  // std::invalid_argument naming the first entry that breaks the schema.
  explicit ScriptedServices(const nlohmann::json& answers = nlohmann::json::object(), Application* app = nullptr);
  // Reads an answers file; a missing, malformed or off-schema file is an
  // error naming it.
  static Result<std::unique_ptr<ScriptedServices>> from_file(const std::filesystem::path& file,
                                                             Application* app = nullptr);

  // Also print message boxes, status texts and links to `out` (null: silent).
  void set_echo(std::ostream* out) { echo_ = out; }

  const std::vector<Event>& events() const { return events_; }
  // The events as a JSON array (test checks).
  nlohmann::json transcript() const;
  // Texts of the recorded events of one kind, in order.
  std::vector<std::string> texts(const std::string& kind) const;
  // Whether the file had steps that no dialog has taken yet.
  bool steps_pending() const { return !steps_.empty(); }

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override;
  MessageButton show_message(const MessageBox& box) override;
  void status_text(const std::string& text) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::vector<std::filesystem::path> pick_open_files(const std::string& title, const std::vector<std::string>& filters,
                                                     bool multiple) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& default_name,
                                                      const std::vector<std::string>& filters) override;
  void clipboard_clear() override;
  void clipboard_set_picture(Picture p) override;
  std::optional<Picture> clipboard_picture() const override { return clipboard_; }
  void open_in_browser(const std::string& path_or_url) override;
  bool scripted() const override { return true; }
  std::vector<DialogStep> take_dialog_steps() override;

 private:
  // Next answer of a kind; null when the queue is empty.
  nlohmann::json next(const std::string& kind);
  // Puts `answers` (KIND -> answer or list) ahead of the queues.
  void queue_first(const nlohmann::json& answers);
  void echo(const std::string& line);
  Application* app_;
  std::map<std::string, std::deque<nlohmann::json>> queues_;
  std::vector<DialogStep> steps_;
  bool open_browser_ = true;
  std::ostream* echo_ = nullptr;
  std::vector<Event> events_;
  std::optional<Picture> clipboard_;
};

}  // namespace bx
