// A Tk application: one interpreter with Tk loaded and its root window ".".
//
// Each dialog owns one Root. `run_modal` processes events until this root has
// been destroyed (not until some global window count drops), so a dialog
// opened from inside another dialog's loop returns on its own close. The
// interpreter is deleted with the Root. Destroying "." cancels the pending
// `after` timers, even those already due in the same pass.
//
// Thread: the creating thread only. Failure: TclError (for example when
// there is no display).
#pragma once

#include <string>

#include "ui/tcl.h"

namespace bx::ui {

class Root {
 public:
  // Creates the interpreter, loads Tk and the themed widgets. Throws TclError
  // when Tk cannot start (no DISPLAY, ...).
  Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  Interp& interp() { return interp_; }
  Obj call(const Words& words) { return interp_.call(words); }

  // Whether "." has been destroyed (by `destroy .`, the window manager or us).
  bool destroyed() const { return destroyed_; }
  // Destroys "." (no-op when already gone).
  void destroy();

  // Processes events until "." is destroyed.
  void run_modal();
  // Runs pending idle callbacks (geometry) without handling user events.
  void update_idletasks();
  // Processes every pending event and redraws (`update`).
  void update();

  // Modal error box with one OK button, parented to "." while it exists.
  void error_box(const std::string& title, const std::string& message);
  // Modal message box, parented to ".": `type` one of Tk's "ok", "okcancel",
  // "yesno", "yesnocancel", "retrycancel"; `icon` "error", "info",
  // "question" or "warning". Returns the name of the button pressed ("ok",
  // "cancel", "yes", "no", "retry"; closing the box presses the cancelling
  // one); "" when "." is gone. The box is always wholly on the screen: a text
  // too tall for Tk's own box (a list of rows) scrolls inside a box of the
  // same make sized to the screen.
  std::string message_box(const std::string& type, const std::string& icon, const std::string& title,
                          const std::string& message);

  // Tk's own dialogs of this interpreter (message boxes, pickers) captioned
  // in Chinese whatever the process locale (Tk's zh_cn catalogue, with 是/否
  // for Yes/No); without the catalogue they keep the default captions.
  void use_chinese_captions();

  // `wm iconphoto . <photo>` from a PNG file; false when Tk refuses it.
  bool set_icon_png(const std::string& path);

  void mark_destroyed() { destroyed_ = true; }

 private:
  Interp interp_;
  bool destroyed_ = false;
};

// Whether an X display can be opened (DISPLAY set and reachable).
bool display_available();

}  // namespace bx::ui
