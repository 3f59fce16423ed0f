// Services for non-interactive use and the terminal: message boxes and
// status texts are printed to standard output; prompts (range input box,
// pickers, the choice of a message box) are asked on the terminal when
// standard input is one, and count as cancelled otherwise (a yes/no
// question as No). The clipboard is in-process. This is the default
// behind services() until the host installs other services (the Tk ones or
// the scripted ones).
//
// Also the shared helper that opens a file or URL in the default browser.
// Host thread only.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "host/services/services.h"

namespace bx {

class Application;

class TerminalServices : public Services {
 public:
  // Prompts resolve addresses in `app` (Application::global() when null);
  // output goes to `out` (std::cout when null), prompts read `in` (std::cin
  // when null; asked only when it is a terminal or `force_prompts`).
  explicit TerminalServices(Application* app = nullptr, std::ostream* out = nullptr, std::istream* in = nullptr,
                            bool force_prompts = false);

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override;
  MessageButton show_message(const MessageBox& box) override;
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
  bool interactive() const;
  std::optional<std::string> ask(const std::string& question);
  Application* app_;
  std::ostream* out_;
  std::istream* in_;
  bool force_prompts_;
  std::optional<Picture> clipboard_;
};

// Starts the default browser ($BROWSER: a command and its arguments split at
// blanks, "%s" replaced by the target or the target appended; else
// xdg-open) on `path_or_url` with an argv, never a shell, and does not wait.
// Returns an error text when it could not be started, else "".
std::string launch_browser(const std::string& path_or_url);
// The argv launch_browser starts: the words of $BROWSER (the first entry of a
// ":" list; "%s" replaced by the target, else the target appended), or
// xdg-open. Never a shell command line.
std::vector<std::string> browser_argv(const std::string& target);

}  // namespace bx
