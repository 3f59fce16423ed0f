#include "ui/tk.h"

#include "ui/tk_focus_guard.h"

#include <chrono>
#include <string>
#include <thread>

#include <tcl.h>
#include <tk.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace bx::ui {

namespace {
void on_structure(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* root = static_cast<Root*>(data);
  root->mark_destroyed();
  // Timers already due run in the same pass as the one that closed the
  // window: cancel them all now, so none runs once "." is gone.
  try {
    root->interp().eval_script("foreach id [after info] {after cancel $id}");
  } catch (const TclError&) {
    // The interpreter is being deleted: its timers go with it.
  }
}
}  // namespace

Root::Root() {
  interp_.check(Tk_Init(interp_.get()));
  Tk_Window main = Tk_MainWindow(interp_.get());
  if (!main) throw TclError("Tk has no main window");
  Tk_CreateEventHandler(main, StructureNotifyMask, on_structure, this);
  add_focus_guard(interp_.get(), this);
  // Errors in callbacks go to our sink, never to Tk's error dialog.
  interp_.call({"package", "require", "Tk"});
}

Root::~Root() {
  if (!destroyed_) {
    try {
      destroy();
    } catch (...) {
    }
  }
  remove_focus_guard(this);
}

void Root::destroy() {
  if (destroyed_) return;
  interp_.call({"destroy", "."});
}

void Root::run_modal() {
  while (!destroyed_) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Root::update_idletasks() {
  if (!destroyed_) interp_.call({"update", "idletasks"});
}

void Root::update() {
  if (!destroyed_) interp_.call({"update"});
}

void Root::error_box(const std::string& title, const std::string& message) {
  Words w{"tk_messageBox", "-type", "ok", "-icon", "error", "-title", title, "-message", message};
  if (!destroyed_) {
    w.push_back("-parent");
    w.push_back(".");
  }
  if (destroyed_) {
    // Without a root Tk cannot show anything; keep the message visible.
    interp_.report_background(title + ": " + message);
    return;
  }
  interp_.call(w);
}

void Root::use_chinese_captions() {
  try {
    interp_.call({"::msgcat::mclocale", "zh_cn"});
    // The catalogue captions Yes/No as 确定/取消, which a yes/no/cancel box
    // would show twice.
    interp_.call({"namespace", "eval", "::tk", "::msgcat::mcset zh_cn &Yes &是; ::msgcat::mcset zh_cn &No &否"});
  } catch (const TclError&) {
    // No catalogue: the toolkit's default captions.
  }
}

bool Root::set_icon_png(const std::string& path) {
  if (destroyed_) return false;
  try {
    Obj photo = interp_.call({"image", "create", "photo", "-file", path});
    interp_.call({"wm", "iconphoto", ".", "-default", photo});
    return true;
  } catch (const TclError&) {
    return false;
  }
}

bool display_available() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  // A busy X server can refuse a connection now and then: try a few times,
  // and remember a display once it answered.
  static std::string known_good;
  if (known_good == d) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Display* dpy = XOpenDisplay(d)) {
      XCloseDisplay(dpy);
      known_good = d;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace bx::ui
