// TkServices: the interactive bx::Services. The range input box is a small
// Tk prompt that validates the typed address against the active workbook and
// shows the sheet's used range; message boxes and the folder, open and save
// pickers are Tk's own dialogs (saving asks before replacing a file); the
// clipboard is in-process; the browser is $BROWSER, else xdg-open, started
// with an argv and not waited for.
//
// Each prompt runs in its own Tk root and modal loop, so it works from inside
// a dialog's loop. Host thread only. Without a display the prompts behave as
// cancelled (logged) and message boxes go to stderr.
#pragma once

#include <functional>
#include <optional>

#include "host/services.h"

namespace bx::ui {

class Root;

class TkServices : public Services {
 public:
  // Called with the range prompt's root once it is built, before its modal
  // loop runs (tests drive the prompt through it; empty by default).
  void set_prompt_driver(std::function<void(Root&)> driver) { prompt_driver_ = std::move(driver); }

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override;
  void message_box(const std::string& text, const std::string& title) override;
  void status_text(const std::string& text) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::vector<std::filesystem::path> pick_open_files(const std::string& title, const std::vector<std::string>& filters,
                                                     bool multiple) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& default_name,
                                                      const std::vector<std::string>& filters) override;
  void clipboard_clear() override { clipboard_.reset(); }
  void clipboard_set_picture(Picture p) override { clipboard_ = std::move(p); }
  std::optional<Picture> clipboard_picture() const override { return clipboard_; }
  void open_in_browser(const std::string& path_or_url) override;

 private:
  std::optional<Picture> clipboard_;
  std::function<void(Root&)> prompt_driver_;
};

// Checks a typed range address against the active workbook: the sheet it
// names (or the active sheet) and its areas. Fails with the reason shown in
// the prompt.
Result<RangeSelection> resolve_range_text(const std::string& text);

// Tk's -filetypes list for "描述|*.xlsx;*.xls" items.
std::vector<std::vector<std::string>> tk_filetypes(const std::vector<std::string>& filters);

// The argv that opens `target` in the browser: $BROWSER's words (when set)

}  // namespace bx::ui
