// CommandWatch: what a workbook command asked and showed while it ran, for
// the callers that decide afterwards whether to save the workbook and what
// to tell the user (`brivex command`, the ribbon window).
//
//  - an error box means the command failed (its own error wrapper caught the
//    failure and showed it): error() holds the box's text;
//  - a status text shown meanwhile is kept (statuses()): a wrapper with a
//    fixed error message shows the cause there ("出错原因：…");
//  - a question answered with Cancel, a picker closed without a choice, or
//    (when nobody can answer) any question means it was cancelled.
//
// Everything is passed on to the services it wraps. Host thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/services/services.h"

namespace bx {

class CommandWatch : public ServicesWrapper {
 public:
  // `nobody_answers`: no answers file, no display and no terminal, so every
  // question the command asks goes unanswered.
  explicit CommandWatch(Services* target, bool nobody_answers = false)
      : ServicesWrapper(target), nobody_(nobody_answers) {}

  // Called with each status text as it is shown (a window's status line),
  // before it is passed on.
  void set_on_status(std::function<void(const std::string&)> on_status) { on_status_ = std::move(on_status); }

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override;
  MessageButton show_message(const MessageBox& box) override;
  void status_text(const std::string& text) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::vector<std::filesystem::path> pick_open_files(const std::string& title, const std::vector<std::string>& filters,
                                                     bool multiple) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& default_name,
                                                      const std::vector<std::string>& filters) override;

  // The text of the first error box; empty when none was shown.
  const std::string& error() const { return error_; }
  // The status texts shown, in order.
  const std::vector<std::string>& statuses() const { return statuses_; }
  bool cancelled() const { return cancelled_ || unanswered_; }
  bool unanswered() const { return unanswered_; }

 private:
  template <class T>
  T note(T answer) {
    if (!answer) cancelled_ = true;
    if (nobody_) unanswered_ = true;
    return answer;
  }
  bool nobody_;
  std::function<void(const std::string&)> on_status_;
  std::string error_;
  std::vector<std::string> statuses_;
  bool cancelled_ = false;
  bool unanswered_ = false;
};

}  // namespace bx
