// Where a new dialog gets its window and its host from. Dialogs are created
// with no arguments (by their factory), so these come from the environment:
// by default a Tk window per dialog (a headless one when the services answer
// from a file and there is no display) and the workbook host; tests install
// their own for a scope.
//
// Dialog thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "dialogs/base/dialog_host.h"
#include "dialogs/base/dialog_view.h"

namespace bx::panel {

struct DialogEnvironment {
  std::function<std::unique_ptr<DialogView>()> make_view;  // null: the default above
  DialogHost* host = nullptr;                              // null: the workbook host
  std::filesystem::path icon;  // empty: share/brivexpy/logo.png below the share folder
  // Called with every new dialog's view right after it is made (replay, tests).
  std::function<void(DialogView&)> on_new_view;
};

// The current environment (never null).
DialogEnvironment& dialog_environment();

// Installs `env` until destroyed, restoring the previous one.
class ScopedDialogEnvironment {
 public:
  explicit ScopedDialogEnvironment(DialogEnvironment env);
  ~ScopedDialogEnvironment();
  ScopedDialogEnvironment(const ScopedDialogEnvironment&) = delete;
  ScopedDialogEnvironment& operator=(const ScopedDialogEnvironment&) = delete;

 private:
  DialogEnvironment saved_;
};

// The view, host and icon a new dialog uses.
std::unique_ptr<DialogView> make_dialog_view();
DialogHost& dialog_host();
std::filesystem::path dialog_icon_path();

}  // namespace bx::panel
