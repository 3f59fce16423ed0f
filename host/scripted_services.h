// Scripted services: answers to prompts replayed from a JSON file (given to
// `brivex dialog` / `brivex command` with --answers FILE), every prompt,
// message and status text recorded, so a whole interaction runs without a
// person and tests can check what the user would have seen.
//
// Answer file: one queue per kind of prompt, taken from the front:
//   {
//     "input_range":     ["$A$1:$C$9", "Sheet 2!B2", null],   // null: Cancel
//     "pick_folder":     ["/data/in", null],
//     "pick_open_files": [["/a.xlsx", "/b.xlsx"], []],          // []: Cancel
//     "pick_save_file":  ["/tmp/shot.png", null],
//     "open_browser":    false            // record only (default: also start it)
//   }
// An exhausted queue answers Cancel. A range answer is checked like the
// range input box checks a typed reference: an address that does not parse
// or names a missing sheet is refused (recorded as "invalid") and the next
// answer is taken, as if the user typed again.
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
#include "host/services.h"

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
    nlohmann::json answer;  // what was answered (null: cancelled / none)
  };

  // `app` resolves range answers (Application::global() when null).
  explicit ScriptedServices(nlohmann::json answers = nlohmann::json::object(), Application* app = nullptr);
  // Reads an answer file; a missing or malformed file is an error naming it.
  static Result<std::unique_ptr<ScriptedServices>> from_file(const std::filesystem::path& file,
                                                             Application* app = nullptr);

  // Also print message boxes and status texts to `out` (null: silent).
  void set_echo(std::ostream* out) { echo_ = out; }

  const std::vector<Event>& events() const { return events_; }
  // The events as a JSON array (for --transcript files and test checks).
  nlohmann::json transcript() const;
  // Texts of the recorded events of one kind, in order.
  std::vector<std::string> texts(const std::string& kind) const;

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override;
  void message_box(const std::string& text, const std::string& title) override;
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

 private:
  // Next answer of a kind; null when the queue is empty.
  nlohmann::json next(const std::string& kind);
  Application* app_;
  std::map<std::string, std::deque<nlohmann::json>> queues_;
  bool open_browser_ = true;
  std::ostream* echo_ = nullptr;
  std::vector<Event> events_;
  std::optional<Picture> clipboard_;
};

}  // namespace bx
