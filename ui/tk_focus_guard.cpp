// Keeps Tk's per-display focus record from outliving its window.
//
// Tk 8.6 remembers, per display, the window holding the input focus
// (TkDisplay::focusPtr), and every main window of the process on that display
// shares the record. When a main window dies after its application lost the
// focus implicitly (no window manager: the pointer left the window because
// another program's window appeared over it), or while one of its children
// held the focus, Tk frees the window but leaves the record pointing at it.
// The next dialog of the process that takes the focus (`focus -force .`)
// reads the freed window and crashes. The generic handler below sees the
// DestroyNotify Tk sends to every window it destroys, before the window is
// freed, and forgets the window wherever the display still remembers it.
//
// The record is Tk's private structure: the guard is only installed when the
// Tk running is the one these headers describe.
#include "ui/tk_focus_guard.h"

#include <cstring>

#include <tkInt.h>

namespace bx::ui {

namespace {

int forget_dying_window(ClientData, XEvent* event) {
  if (event->type != DestroyNotify) return 0;
  Tk_Window tkwin = Tk_IdToWindow(event->xany.display, event->xdestroywindow.window);
  if (!tkwin) return 0;  // already gone, or not one of this thread's windows
  auto* win = reinterpret_cast<TkWindow*>(tkwin);
  TkDisplay* display = win->dispPtr;
  if (!display) return 0;
  if (display->focusPtr == win) display->focusPtr = nullptr;
  if (display->implicitWinPtr == win) display->implicitWinPtr = nullptr;
  return 0;  // Tk and the window's own handlers still see the event
}

}  // namespace

void add_focus_guard(Tcl_Interp* interp, void* owner) {
  const char* running = Tcl_GetVar(interp, "tk_patchLevel", TCL_GLOBAL_ONLY);
  if (!running || std::strcmp(running, TK_PATCH_LEVEL) != 0) return;
  Tk_CreateGenericHandler(forget_dying_window, owner);
}

void remove_focus_guard(void* owner) { Tk_DeleteGenericHandler(forget_dying_window, owner); }

}  // namespace bx::ui
