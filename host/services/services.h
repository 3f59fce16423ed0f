// Platform services the modules call through the host: the things the
// spreadsheet program and the desktop would provide (range input box, message
// boxes and yes/no questions, status bar, file and folder pickers, clipboard,
// default browser), and the person who drives a dialog.
//
// Three implementations: interactive Tk windows (ui/tk_services.h), the
// terminal (host/services/terminal_services.h: the default), and scripted (answers
// replayed from an answers file given with --answers; every prompt and
// message recorded: host/scripted_services.h). ServicesWrapper forwards every
// call to another Services, for implementations that change a few of them.
// Host thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/book/a1.h"

namespace bx {

class Application;
class Worksheet;

// What the range input box (Type 8) returns: a sheet and one or more areas.
struct RangeSelection {
  Worksheet* sheet = nullptr;
  std::vector<RangeRef> areas;
};

// An address given to the range input box, typed at the box or on a
// terminal or taken from an answers file, read by read_typed_address()
// (host/book/workbook.h) in the active workbook, on the sheet it names or
// else the active sheet. Fails with the text the box shows: "地址无效: “A1:”",
// "工作表不存在: “数据 ”", "没有打开的工作簿". The check installed by a
// ScopedTypedRangeCheck runs first; its error refuses the address.
Result<RangeSelection> read_typed_range(const Application& app, std::string_view typed);

// What the range box does before it reads a typed address, for a scope: a
// dialog that holds its workbook open across a wait (a person at the box)
// reads the file again when it changed, so an address is checked against the
// book as it is now (a sheet added while the box is open is taken), and a
// box whose dialog can no longer write is refused with the check's words.
// Scopes nest; none by default.
class ScopedTypedRangeCheck {
 public:
  explicit ScopedTypedRangeCheck(std::function<Status()> check);
  ~ScopedTypedRangeCheck();
  ScopedTypedRangeCheck(const ScopedTypedRangeCheck&) = delete;
  ScopedTypedRangeCheck& operator=(const ScopedTypedRangeCheck&) = delete;

 private:
  std::function<Status()> previous_;
};

// An RGBA picture held by the in-process clipboard (the capture command).
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // width*height*4 bytes
};

// A modal message box: its text, title, buttons and icon.
enum class MessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class MessageIcon { kInfo, kWarning, kError, kQuestion };
// The button pressed. Closing a box without a button counts as its
// cancelling button (Cancel; No for a yes/no box; OK for an OK box).
enum class MessageButton { kOk, kCancel, kYes, kNo, kRetry };

struct MessageBox {
  std::string text;
  std::string title;
  MessageButtons buttons = MessageButtons::kOk;
  MessageIcon icon = MessageIcon::kInfo;
};

// Names used by answers files, terminals and Tk: "ok", "cancel", "yes", "no",
// "retry"; "info", "warning", "error", "question".
const char* button_name(MessageButton b);
std::optional<MessageButton> button_from_name(const std::string& name);
const char* icon_name(MessageIcon icon);
// The buttons a box offers, in the order shown; the first that cancels.
std::vector<MessageButton> buttons_of(MessageButtons set);
MessageButton cancel_button(MessageButtons set);

// One action of a person in a dialog, replayed from an answers file (see
// host/scripted_services.h for the vocabulary). The dialog framework runs
// the steps; the host only carries them from the file to the first dialog
// shown.
struct DialogStep {
  enum class Action { kPick, kSet, kChoose, kPress };
  Action action = Action::kPress;
  std::string target;  // field name (pick, set, choose) or button (press)
  std::string value;   // the text typed or chosen (set, choose)
  // Queues the answers this step's own prompts get (the range box a pick
  // opens, a picker a button opens) ahead of the file's other answers; empty
  // when the step brings none.
  std::function<void()> queue_answers;
  std::string text;  // the step as written in the file, for messages
};

class Services {
 public:
  virtual ~Services() = default;

  // Range input box: prompt, title ("选择区域"); nullopt when cancelled.
  virtual std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) = 0;
  // Modal message box; returns the button pressed once the box is closed.
  virtual MessageButton show_message(const MessageBox& box) = 0;
  // Status bar text; returns at once.
  virtual void status_text(const std::string& text) = 0;
  // Pickers: nullopt / empty when cancelled. `filters` are "描述|*.xlsx;*.xls" items.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  virtual std::vector<std::filesystem::path> pick_open_files(const std::string& title,
                                                             const std::vector<std::string>& filters,
                                                             bool multiple) = 0;
  // Asks before replacing an existing file; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> pick_save_file(const std::string& title,
                                                              const std::string& default_name,
                                                              const std::vector<std::string>& filters) = 0;

  // In-process clipboard.
  virtual void clipboard_clear() = 0;
  virtual void clipboard_set_picture(Picture p) = 0;
  virtual std::optional<Picture> clipboard_picture() const = 0;

  // Opens a file or URL in the default browser ($BROWSER, else xdg-open),
  // started with an argv, never through a shell; does not wait, never fails
  // the caller (a failure is logged).
  virtual void open_in_browser(const std::string& path_or_url) = 0;

  // Whether the prompts are answered from an answers file rather than by a
  // person (a dialog then replays its steps and never blocks on a box).
  virtual bool scripted() const { return false; }
  // The steps a person's use of the next dialog shown is replayed from; the
  // first dialog shown takes them all. Empty when a person drives dialogs.
  virtual std::vector<DialogStep> take_dialog_steps() { return {}; }

  // ---- Conveniences over show_message ------------------------------------
  // An information box with one OK button.
  void message_box(const std::string& text, const std::string& title) { show_message({text, title}); }
  // An error box with one OK button.
  void error_box(const std::string& text, const std::string& title = "错误") {
    show_message({text, title, MessageButtons::kOk, MessageIcon::kError});
  }
  // A yes/no question; true for Yes. Closing the box answers No.
  bool ask_yes_no(const std::string& question, const std::string& title) {
    return show_message({question, title, MessageButtons::kYesNo, MessageIcon::kQuestion}) == MessageButton::kYes;
  }
};

// Forwards every call to `target` (not owned; it must outlive the wrapper).
// Derive from it and override only what differs, like LevelDB's EnvWrapper.
class ServicesWrapper : public Services {
 public:
  explicit ServicesWrapper(Services* target) : target_(target) {}
  Services* target() const { return target_; }

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override {
    return target_->input_range(prompt, title);
  }
  MessageButton show_message(const MessageBox& box) override { return target_->show_message(box); }
  void status_text(const std::string& text) override { target_->status_text(text); }
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    return target_->pick_folder(title);
  }
  std::vector<std::filesystem::path> pick_open_files(const std::string& title, const std::vector<std::string>& filters,
                                                     bool multiple) override {
    return target_->pick_open_files(title, filters, multiple);
  }
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& default_name,
                                                      const std::vector<std::string>& filters) override {
    return target_->pick_save_file(title, default_name, filters);
  }
  void clipboard_clear() override { target_->clipboard_clear(); }
  void clipboard_set_picture(Picture p) override { target_->clipboard_set_picture(std::move(p)); }
  std::optional<Picture> clipboard_picture() const override { return target_->clipboard_picture(); }
  void open_in_browser(const std::string& path_or_url) override { target_->open_in_browser(path_or_url); }
  bool scripted() const override { return target_->scripted(); }
  std::vector<DialogStep> take_dialog_steps() override { return target_->take_dialog_steps(); }

 private:
  Services* target_;
};

// The process-wide services (the terminal ones unless the host installed
// others). Never null.
Services& services();
void set_services(Services* s);  // the caller keeps ownership; null: the terminal ones

// Installs `s` for a scope and puts the previous services back on exit.
class ScopedServices {
 public:
  explicit ScopedServices(Services* s) : previous_(&services()) { set_services(s); }
  ~ScopedServices() { set_services(previous_); }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services* previous_;
};

}  // namespace bx
