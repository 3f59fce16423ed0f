#include "app/command.h"

#include <iostream>
#include <optional>

#include <unistd.h>

#include "core/utf8.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/calc/host_context.h"
#include "host/log.h"
#include "host/calc/registry.h"
#include "host/services/command_watch.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/book/workbook.h"
#include "ui/session_services.h"

namespace bx {

int run_command(const std::string& name, const std::string& book_path, const std::string& answers_file) {
  const CommandSpec* cmd = Registry::global().command(name);
  if (!cmd) {
    std::cerr << "brivex: unknown command: " << shown_text(name) << " (see 'brivex functions')\n";
    return 1;
  }
  Application& app = Application::global();
  // Held across the command's questions; saved as the session saves (never
  // over a file changed meanwhile, the trust of the bytes read carried).
  auto book = BookSession::open(app, book_path);
  if (!book.ok()) {
    std::cerr << "brivex: " << escape_controls(book.status().message()) << "\n";
    return 1;
  }
  // A book its changes cannot be saved to: nothing is asked or done. A run
  // whose work lies outside the book (files renamed, a picture written)
  // goes on, and the book is not saved after it.
  const bool changes_book = command_changes_book(*cmd, *(*book)->book());
  if (Status s = (*book)->check_writable(); changes_book && !s.ok()) {
    std::cerr << "brivex: " << escape_controls(s.message()) << "\n";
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
  std::optional<std::string> nothing_done;
  {
    ScopedServices scope(&watch);
    HostCommandContext ctx(app, Settings::global(), services());
    try {
      cmd->handler(ctx);
    } catch (const std::exception& e) {
      // Commands without their own error wrapper report through the host.
      log::error(name + ": " + e.what());
      // The message may quote the workbook: escaped for the terminal.
      std::cerr << "brivex: command " << name << " failed: " << escape_controls(e.what()) << "; " << book_path
                << " left unchanged\n";
      return 1;
    }
    nothing_done = ctx.nothing_done_why();
  }
  if (!watch.error().empty()) {
    std::cerr << "brivex: command " << name << " failed: " << escape_controls(watch.error()) << "; " << book_path
              << " left unchanged\n";
    return 1;
  }
  if (nothing_done) {
    std::cerr << "brivex: command " << name << " did nothing (" << escape_controls(*nothing_done) << "); " << book_path
              << " left unchanged\n";
    return 2;
  }
  if (watch.cancelled()) {
    std::cerr << "brivex: command " << name << " was cancelled; " << book_path << " left unchanged\n";
    if (watch.unanswered())
      std::cerr << "brivex: nobody could answer its questions: there is no display (DISPLAY), no terminal and no "
                   "--answers file\n";
    return 1;
  }
  if (!changes_book) return 0;
  if (Status s = (*book)->save(); !s.ok()) {
    if ((*book)->conflict())
      std::cerr << "brivex: command " << name << ": " << book_path
                << " changed on disk while the command ran; its changes were not saved (run it again)\n";
    else
      std::cerr << "brivex: " << escape_controls(s.message()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace bx
