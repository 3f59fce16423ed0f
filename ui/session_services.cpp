/*
 * start() chooses scripted services read from an answers file, else Tk windows when a display is
 * available, else nothing, and installs the choice through a ScopedServices.
 */
#include "ui/session_services.h"

#include <iostream>

#include "ui/tk.h"
#include "ui/tk_services.h"

namespace bx::ui {

Result<std::unique_ptr<SessionServices>> SessionServices::start(
    const std::optional<std::filesystem::path>& answers_file) {
  std::unique_ptr<SessionServices> s(new SessionServices());
  if (answers_file) {
    auto scripted = ScriptedServices::from_file(*answers_file);
    if (!scripted.ok()) return scripted.status();
    s->scripted_ = std::move(scripted).value();
    s->scripted_->set_echo(&std::cout);
    s->scope_ = std::make_unique<ScopedServices>(s->scripted_.get());
  } else if (display_available()) {
    s->tk_ = std::make_unique<TkServices>(&services());
    s->scope_ = std::make_unique<ScopedServices>(s->tk_.get());
  }
  return s;
}

// Members are destroyed in reverse order, so scope_ puts the previous services back before
// scripted_ or tk_ is destroyed.
SessionServices::~SessionServices() = default;

}  // namespace bx::ui
