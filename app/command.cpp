#include "app/command.h"

#include <iostream>
#include <memory>
#include <optional>

#include "host/application.h"
#include "host/host_context.h"
#include "host/log.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/settings.h"
#include "host/workbook.h"
#include "ui/session_services.h"

namespace bx {

int run_command(const std::string& name, const std::string& book_path, const std::string& answers_file) {
  const CommandSpec* cmd = Registry::global().command(name);
  if (!cmd) {
    std::cerr << "brivex: unknown command: " << name << " (see 'brivex functions')\n";
    return 1;
  }
  Application& app = Application::global();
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
  HostCommandContext ctx(app, Settings::global(), services());
  try {
    cmd->handler(ctx);
  } catch (const std::exception& e) {
    // Commands without their own error wrapper report through the host.
    log::error(name + ": " + e.what());
    std::cerr << "brivex: command " << name << " failed: " << e.what() << "\n";
    return 1;
  }
  if (Status s = (*book)->save(); !s.ok()) {
    std::cerr << "brivex: " << s.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace bx
