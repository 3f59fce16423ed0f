// TkServices: the interactive bx::Services, for a person at a display. The
// range input box is a small Tk prompt that validates the typed address
// against the active workbook and shows the sheet's used range (Return
// confirms, Escape cancels); message boxes
// (with their buttons: OK, OK/Cancel, yes/no questions, ...) and the folder,
// open and save pickers are Tk's own dialogs, with Chinese button captions
// (saving asks before replacing a file); status texts go to the log and
// stderr. The clipboard and the browser, and every prompt when no display
// can be opened, are the fallback's (the terminal services by default).
//
// Each prompt runs in its own Tk root and modal loop, so it works from inside
// a dialog's loop. Host thread only.
#pragma once

#include <functional>
#include <optional>

#include "host/services/services.h"
#include "host/services/terminal_services.h"

namespace bx::ui {

class Root;

class TkServices : public ServicesWrapper {
 public:
  // `fallback`: what answers without a display, and the clipboard and
  // browser (null: terminal services of its own).
  explicit TkServices(Services* fallback = nullptr);

  // Called with the root of every prompt before its modal loop runs: the
  // range box's, or the hidden root a message box or picker belongs to
  // (tests drive the prompt through it; empty by default).
  void set_prompt_driver(std::function<void(Root&)> driver) { prompt_driver_ = std::move(driver); }

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override;
  MessageButton show_message(const MessageBox& box) override;
  void status_text(const std::string& text) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::vector<std::filesystem::path> pick_open_files(const std::string& title, const std::vector<std::string>& filters,
                                                     bool multiple) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& default_name,
                                                      const std::vector<std::string>& filters) override;

 private:
  TerminalServices terminal_;
  std::function<void(Root&)> prompt_driver_;
};

// Tk's -filetypes list for "描述|*.xlsx;*.xls" items.
std::vector<std::vector<std::string>> tk_filetypes(const std::vector<std::string>& filters);

}  // namespace bx::ui
