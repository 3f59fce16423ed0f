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
// A message box of Tk's kinds that stays on the screen. A text that fits
// (measured as Tk's box lays it out: the caption font, wrapped at three
// inches) goes to Tk's own box; a longer one (a list of rows) is shown in a
// scrolled, read-only text inside a box of the same make (the same window
// and button names, captions, keys and result) sized to the screen and
// placed on it.
constexpr const char* kMessageBoxScript = R"TCL(
proc ::bx_message_box {type icon title message} {
  set room [expr {[winfo screenheight .] - 80}]
  label .__bx_probe -text $message -font TkCaptionFont -wraplength 3i -justify left
  set need [winfo reqheight .__bx_probe]
  destroy .__bx_probe
  if {$need + 100 <= $room} {
    return [tk_messageBox -type $type -icon $icon -title $title -message $message -parent .]
  }
  switch -- $type {
    okcancel {set names {ok cancel}; set labels {&OK &Cancel}; set cancel cancel}
    yesno {set names {yes no}; set labels {&Yes &No}; set cancel no}
    yesnocancel {set names {yes no cancel}; set labels {&Yes &No &Cancel}; set cancel cancel}
    retrycancel {set names {retry cancel}; set labels {&Retry &Cancel}; set cancel cancel}
    default {set names {ok}; set labels {&OK}; set cancel ok}
  }
  set w .__tk__messagebox
  catch {destroy $w}
  toplevel $w -class Dialog -bg [ttk::style lookup . -background]
  wm withdraw $w
  wm title $w $title
  wm iconname $w Dialog
  wm protocol $w WM_DELETE_WINDOW [list $w.$cancel invoke]
  if {[winfo viewable .]} {wm transient $w .}
  catch {wm attributes $w -type dialog}
  ttk::frame $w.bot
  grid anchor $w.bot center
  pack $w.bot -side bottom -fill both
  ttk::frame $w.top
  pack $w.top -side top -fill both -expand 1
  set images {error ::tk::icons::error info ::tk::icons::information
              question ::tk::icons::question warning ::tk::icons::warning}
  ttk::label $w.bitmap -image [dict get $images $icon]
  set line [font metrics TkDefaultFont -linespace]
  set lines [expr {max(5, min(25, ($room - 140) / $line))}]
  text $w.msg -wrap word -width 60 -height $lines -font TkDefaultFont -relief flat -borderwidth 0 \
      -highlightthickness 0 -background [ttk::style lookup . -background] -yscrollcommand [list $w.sb set]
  ttk::scrollbar $w.sb -orient vertical -command [list $w.msg yview]
  $w.msg insert end $message
  $w.msg configure -state disabled
  grid $w.bitmap $w.msg $w.sb -in $w.top -sticky news -pady 2m
  grid configure $w.bitmap -sticky nw -padx 2m
  grid configure $w.msg -padx {0 1m}
  grid columnconfigure $w.top 1 -weight 1
  grid rowconfigure $w.top 0 -weight 1
  set i 0
  foreach name $names lab $labels {
    ::tk::AmpWidget ttk::button $w.$name -text [namespace eval ::tk [list ::msgcat::mc $lab]] \
        -command [list set ::bx_box_button $name]
    $w.$name configure -default [expr {$i == 0 ? "active" : "normal"}]
    grid $w.$name -in $w.bot -row 0 -column $i -padx 3m -pady 2m -sticky ew
    grid columnconfigure $w.bot $i -uniform buttons
    incr i
  }
  bind $w <Alt-Key> [list ::tk::AltKeyInDialog $w %A]
  bind $w <Return> {if {[winfo class %W] in "Button TButton"} {%W invoke}}
  bind $w <Escape> [list $w.$cancel invoke]
  bind $w.msg <Destroy> [list set ::bx_box_button $cancel]
  update idletasks
  set x [expr {max(0, ([winfo screenwidth $w] - [winfo reqwidth $w]) / 2)}]
  set y [expr {max(0, ([winfo screenheight $w] - [winfo reqheight $w]) / 2)}]
  wm geometry $w +$x+$y
  wm deiconify $w
  set focus $w.[lindex $names 0]
  set ::bx_box_button ""
  ::tk::SetFocusGrab $w $focus
  vwait ::bx_box_button
  set result $::bx_box_button
  ::tk::RestoreFocusGrab $w $focus
  return $result
}
)TCL";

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
  if (destroyed_) {
    // Without a root Tk cannot show anything; keep the message visible.
    interp_.report_background(title + ": " + message);
    return;
  }
  message_box("ok", "error", title, message);
}

std::string Root::message_box(const std::string& type, const std::string& icon, const std::string& title,
                              const std::string& message) {
  if (destroyed_) return {};
  interp_.eval_script(kMessageBoxScript);
  return interp_.call({"::bx_message_box", type, icon, title, message}).str();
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
