// RibbonWindow: a Tk window standing in for the spreadsheet's ribbon. Tabs
// of groups of buttons (ribbon_layout.h), a cell box naming the cell the
// dialogs write into, and a status line. Pressing a button runs it on the
// session's workbook (RibbonSession::press); while a dialog is open further
// presses are refused with a note in the status line, and the cell box
// cannot be edited (the dialog shows the cell it writes into).
//
// Owns its Tk root (an interpreter of its own; the dialogs have theirs).
// Host thread only. Throws ui::TclError when Tk cannot start (no display).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ribbon/ribbon_session.h"

namespace bx::ui {
class Root;
}

namespace bx::ribbon {

class RibbonWindow {
 public:
  explicit RibbonWindow(RibbonSession& session);
  ~RibbonWindow();
  RibbonWindow(const RibbonWindow&) = delete;
  RibbonWindow& operator=(const RibbonWindow&) = delete;

  // Runs the window's event loop until it is closed.
  void run();
  void close();
  // Runs `fn` on the window's loop `ms` milliseconds later.
  void after(int ms, std::function<void()> fn);

  // Invokes the button of an action, key or caption as a click does;
  // std::invalid_argument when there is none.
  void press(const std::string& name);
  // The Tk path of an action's button ("" when none).
  std::string button_path(const std::string& action) const;
  std::string status() const;
  const std::vector<RibbonSession::Outcome>& outcomes() const { return outcomes_; }
  ui::Root& root() { return *root_; }

 private:
  void on_press(const RibbonButton& button);

  RibbonSession& session_;
  std::unique_ptr<ui::Root> root_;
  std::map<std::string, std::string> paths_;  // action -> button path
  std::vector<RibbonSession::Outcome> outcomes_;
  bool busy_ = false;
};

}  // namespace bx::ribbon
