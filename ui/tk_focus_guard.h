// Works around Tk 8.6 keeping a freed window as its display's focus window
// when a main window dies (tk_focus_guard.cpp explains when), which crashes
// the next Tk root of the process. Each Root adds one; host thread only.
#pragma once

struct Tcl_Interp;

namespace bx::ui {

// Guards the windows of the calling thread while `owner` (a Root) lives;
// `interp` has Tk loaded. Nothing is added when the running Tk is not the
// version the program was built against. Tk can drop its handlers when the
// last main window of the thread dies, so every Root adds its own.
void add_focus_guard(Tcl_Interp* interp, void* owner);
void remove_focus_guard(void* owner);

}  // namespace bx::ui
