// The ribbon window's layout: tabs of groups of buttons, each button opening
// a dialog through one of the 48 handlers or running one of the workbook
// commands. The one table the window is built from (ribbon_layout.cpp).
//
// Constant; any thread.
#pragma once

#include <string>
#include <vector>

namespace bx::ribbon {

struct RibbonButton {
  std::string caption;  // what the button shows
  std::string action;   // a handler name (show_..._dialog) or a workbook command name
  bool command = false; // true: a workbook command
};

struct RibbonGroup {
  std::string tab;      // the tab that holds the group
  std::string caption;
  std::vector<RibbonButton> buttons;
};

const std::vector<RibbonGroup>& ribbon_layout();
// The tabs in order of first appearance.
std::vector<std::string> ribbon_tabs();
// A button by its action, its key (for a handler) or its caption; nullptr when none.
const RibbonButton* find_ribbon_button(const std::string& name);

}  // namespace bx::ribbon
