#include "app/command.h"

#include <iostream>
#include <memory>
#include <optional>

#include <unistd.h>

#include "host/application.h"
#include "host/xlsx/workbook_file.h"
#include "host/calc/host_context.h"
#include "host/log.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/trust.h"
#include "host/book/workbook.h"
#include "ui/session_services.h"

namespace bx {

namespace {

// Watches what a command asks and shows: an error box means the command
// failed (its own error wrapper caught the failure and showed it); a prompt
// answered with Cancel (or left unanswered) means it was cancelled. Either
// way the workbook is left as it was on disk.
class CommandWatch : public ServicesWrapper {
 public:
  // `nobody_answers`: no answers file, no display and no terminal, so every
  // question the command asks goes unanswered.
  CommandWatch(Services* target, bool nobody_answers) : ServicesWrapper(target), nobody_(nobody_answers) {}

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override {
    return note(ServicesWrapper::input_range(prompt, title));
  }
  MessageButton show_message(const MessageBox& box) override {
    if (box.icon == MessageIcon::kError && error_.empty()) error_ = box.text;
    if (nobody_ && box.buttons != MessageButtons::kOk) unanswered_ = true;
    MessageButton b = ServicesWrapper::show_message(box);
    if (b == MessageButton::kCancel) cancelled_ = true;
    return b;
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    return note(ServicesWrapper::pick_folder(title));
  }
  std::vector<std::filesystem::path> pick_open_files(const std::string& title, const std::vector<std::string>& filters,
                                                     bool multiple) override {
    auto files = ServicesWrapper::pick_open_files(title, filters, multiple);
    if (files.empty()) cancelled_ = true;
    if (nobody_) unanswered_ = true;
    return files;
  }
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& default_name,
                                                      const std::vector<std::string>& filters) override {
    return note(ServicesWrapper::pick_save_file(title, default_name, filters));
  }

  const std::string& error() const { return error_; }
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
  std::string error_;
  bool cancelled_ = false;
  bool unanswered_ = false;
};

}  // namespace

int run_command(const std::string& name, const std::string& book_path, const std::string& answers_file) {
  const CommandSpec* cmd = Registry::global().command(name);
  if (!cmd) {
    std::cerr << "brivex: unknown command: " << name << " (see 'brivex functions')\n";
    return 1;
  }
  Application& app = Application::global();
  // A workbook the user trusted stays trusted once the command he ran saved it.
  const auto digest_before = file_digest(book_path);
  auto book = app.open(book_path);
  if (!book.ok()) {
    std::cerr << "brivex: " << book.status().message() << "\n";
    return 1;
  }
  // Answers from the file, else a person at a display answers in Tk windows,
  // else the terminal (pickers asked on a terminal, cancelled otherwise).
  std::optional<std::filesystem::path> answers;
  if (!answers_file.empty()) answers = answers_file;
  auto session = ui::SessionServices::start(answers);
  if (!session.ok()) {
    std::cerr << "brivex: " << session.status().message() << "\n";
    return 1;
  }
  const bool nobody = answers_file.empty() && !session.value()->windows() && !isatty(0);
  CommandWatch watch(&services(), nobody);
  {
    ScopedServices scope(&watch);
    HostCommandContext ctx(app, Settings::global(), services());
    try {
      cmd->handler(ctx);
    } catch (const std::exception& e) {
      // Commands without their own error wrapper report through the host.
      log::error(name + ": " + e.what());
      std::cerr << "brivex: command " << name << " failed: " << e.what() << "; " << book_path << " left unchanged\n";
      return 1;
    }
  }
  if (!watch.error().empty()) {
    std::cerr << "brivex: command " << name << " failed: " << watch.error() << "; " << book_path
              << " left unchanged\n";
    return 1;
  }
  if (watch.cancelled()) {
    std::cerr << "brivex: command " << name << " was cancelled; " << book_path << " left unchanged\n";
    if (watch.unanswered())
      std::cerr << "brivex: nobody could answer its questions: there is no display (DISPLAY), no terminal and no "
                   "--answers file\n";
    return 1;
  }
  if (Status s = save_workbook(**book); !s.ok()) {
    std::cerr << "brivex: " << s.message() << "\n";
    return 1;
  }
  if (digest_before.ok())
    if (Status st = TrustList().carry(book_path, digest_before.value(), book_path); !st.ok())
      log::warning("the trust list was not written: " + st.message());
  return 0;
}

}  // namespace bx
