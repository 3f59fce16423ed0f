/*
 * Supplies each new dialog's view, host and icon, taking each from the process-wide environment
 * when set there and from a default otherwise. ScopedDialogEnvironment copies the current
 * environment, installs its own, and puts the copy back when destroyed, so nested scopes must end
 * in reverse order.
 */
#include "dialogs/base/dialog_environment.h"

#include "dialogs/base/headless_view.h"
#include "dialogs/base/tk_dialog_view.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "ui/tk.h"

namespace bx::panel {

DialogEnvironment& dialog_environment() {
  static DialogEnvironment env;
  return env;
}

ScopedDialogEnvironment::ScopedDialogEnvironment(DialogEnvironment env) : saved_(dialog_environment()) {
  dialog_environment() = std::move(env);
}

ScopedDialogEnvironment::~ScopedDialogEnvironment() { dialog_environment() = std::move(saved_); }

std::unique_ptr<DialogView> make_dialog_view() {
  auto& env = dialog_environment();
  // An installed factory wins over the display check, so tests get their view even when scripted.
  if (env.make_view) return env.make_view();
  // Replayed from an answers file without a display: nobody would see a
  // window, so the dialog runs headless.
  if (services().scripted() && !ui::display_available()) return std::make_unique<HeadlessView>();
  return std::make_unique<TkDialogView>();
}

DialogHost& dialog_host() {
  auto& env = dialog_environment();
  if (env.host) return *env.host;
  // Without an installed host, every dialog shares this one WorkbookDialogHost, made with no
  // session.
  static WorkbookDialogHost workbook_host;
  return workbook_host;
}

std::filesystem::path dialog_icon_path() {
  auto& env = dialog_environment();
  if (!env.icon.empty()) return env.icon;
  return Settings::share_dir() / "brivexpy" / "logo.png";
}

}  // namespace bx::panel
