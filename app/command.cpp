#include "app/command.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/application.h"
#include "host/host_context.h"
#include "host/log.h"
#include "host/registry.h"
#include "host/scripted_services.h"
#include "host/services.h"
#include "host/settings.h"
#include "host/workbook.h"
#ifdef BRIVEX_HAVE_TK
#include "ui/tk_services.h"
#endif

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
  std::unique_ptr<ScriptedServices> scripted;
  if (!answers_file.empty()) {
    auto s = ScriptedServices::from_file(answers_file, &app);
    if (!s.ok()) {
      std::cerr << "brivex: " << s.status().message() << "\n";
      return 1;
    }
    scripted = std::move(*s);
    scripted->set_echo(&std::cout);
    set_services(scripted.get());
  }
#ifdef BRIVEX_HAVE_TK
  // A person at a display answers through Tk windows; without a display the
  // terminal services answer (pickers cancel, messages are printed).
  ui::TkServices tk;
  const char* display = std::getenv("DISPLAY");
  if (!scripted && display && *display) set_services(&tk);
#endif
  HostCommandContext ctx(app, Settings::global(), services());
  try {
    cmd->handler(ctx);
  } catch (const std::exception& e) {
    // Commands without their own error wrapper report through the host.
    log::error(name + ": " + e.what());
    std::cerr << "brivex: command " << name << " failed: " << e.what() << "\n";
    set_services(nullptr);
    return 1;
  }
  set_services(nullptr);
  if (Status s = (*book)->save(); !s.ok()) {
    std::cerr << "brivex: " << s.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace bx
