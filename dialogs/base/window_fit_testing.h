// Display tests only: how every widget of a dialog's window sits on the
// screen, as a person would judge it. A widget fits when it has at least its
// natural (requested) height and width, and, brought into view the way a
// person would (the body scrolled to it), lies wholly inside the visible part
// of the window, the window wholly on the screen.
//
// Dialog thread only; REQUIRES: the window is shown and laid out.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ui/tk.h"

namespace bx::panel::testing {

struct WidgetFit {
  std::string path, widget_class;
  int height = 0, req_height = 0, width = 0, req_width = 0;
  bool in_view = false;  // mapped and wholly visible once scrolled to, on the screen
  bool fits() const { return height >= req_height && width >= req_width && in_view; }
  std::string describe() const {
    std::ostringstream s;
    s << path << " (" << widget_class << ") " << width << "x" << height << ", natural " << req_width << "x"
      << req_height << (in_view ? "" : ", not wholly in view");
    return s.str();
  }
};

// Every widget of the window "." that is meant to be shown: it and each of
// its parents placed by a geometry manager (a notebook page only while
// selected), so a row the packer had no room for (and unmapped) counts; its
// containers (the main frame, the scrolled view and its body, whose heights
// follow the window, not their content) left out, secondary toplevels
// (message boxes) too.
inline std::vector<WidgetFit> measure_widgets(ui::Root& root) {
  root.interp().eval_script(R"TCL(
proc ::bx_meant_shown {w} {
  for {} {$w ne "."} {set w [winfo parent $w]} {
    set m [winfo manager $w]
    if {$m eq "" || ($m eq "notebook" && [[winfo parent $w] select] ne $w)} {return 0}
  }
  return 1
}
proc ::bx_fit_report {} {
  set sw [winfo screenwidth .]
  set sh [winfo screenheight .]
  set out {}
  set todo [winfo children .]
  while {[llength $todo]} {
    set w [lindex $todo 0]
    set todo [lrange $todo 1 end]
    if {[winfo toplevel $w] ne "."} continue
    lappend todo {*}[winfo children $w]
    if {![::bx_meant_shown $w] || $w in {.main .main.view .main.view.body}} continue
    set port .
    if {[string match .main.view.body.* $w]} {
      set port .main.view
      if {[llength [info commands ::bx_see]]} {::bx_see $w}
      update idletasks
    }
    set x0 [winfo rootx $w]
    set y0 [winfo rooty $w]
    set x1 [expr {$x0 + [winfo width $w]}]
    set y1 [expr {$y0 + [winfo height $w]}]
    set in [winfo viewable $w]
    foreach p [list $port .] {
      set px [winfo rootx $p]
      set py [winfo rooty $p]
      if {$x0 < $px || $y0 < $py || $x1 > $px + [winfo width $p] || $y1 > $py + [winfo height $p]} {set in 0}
    }
    if {$x0 < 0 || $y0 < 0 || $x1 > $sw || $y1 > $sh} {set in 0}
    lappend out [list $w [winfo class $w] [winfo height $w] [winfo reqheight $w] [winfo width $w] \
                     [winfo reqwidth $w] $in]
  }
  return $out
}
)TCL");
  std::vector<WidgetFit> out;
  for (const std::string& item : root.call({"::bx_fit_report"}).elements(root.interp().get())) {
    std::vector<std::string> f = ui::Obj(item).elements(root.interp().get());
    WidgetFit w;
    w.path = f.at(0);
    w.widget_class = f.at(1);
    w.height = std::stoi(f.at(2));
    w.req_height = std::stoi(f.at(3));
    w.width = std::stoi(f.at(4));
    w.req_width = std::stoi(f.at(5));
    w.in_view = f.at(6) == "1";
    out.push_back(std::move(w));
  }
  return out;
}

// The widgets that do not fit, one line each ("" when all fit).
inline std::string misfits(const std::vector<WidgetFit>& widgets) {
  std::string out;
  for (const auto& w : widgets)
    if (!w.fits()) out += w.describe() + "\n";
  return out;
}

// The smallest share of its natural height any widget has, in per cent.
inline int least_height_share(const std::vector<WidgetFit>& widgets) {
  int least = 100;
  for (const auto& w : widgets)
    if (w.req_height > 0) least = std::min(least, w.height * 100 / w.req_height);
  return least;
}

}  // namespace bx::panel::testing
