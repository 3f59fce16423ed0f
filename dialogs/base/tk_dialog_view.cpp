/*
 * Builds each dialog on its own Tk root: ".main" holds a scrolled body, defined by the Tcl procs
 * in kScrolledBody, and a button strip packed first against the bottom. Every add_* call packs
 * widgets into the body and hands out WidgetIds from the counter next_, mapped to Tk paths in
 * paths_ and, for rows, to their inner combobox, entry, check button or list frame in inner_.
 * Field variables are TkVar Tcl globals, so widget edits and code writes run the same traces.
 * Showing or hiding rows ends in fit, which sizes the window with the given_/restore_/grown_
 * state. set_blocked swallows input through a bindtag.
 */
#include "dialogs/base/tk_dialog_view.h"

#include <algorithm>
#include <cstdio>

#include "dialogs/base/password_entry.h"
#include "dialogs/base/window_geometry.h"
#include "host/log.h"
#include "ui/tk.h"

namespace bx::panel {

namespace {

// Every row path is built under this frame, and bx_see and bx_view_sync match widgets against this
// exact path.
constexpr const char* kBody = ".main.view.body";

// A field variable that is a Tcl global variable of the dialog's interpreter.
class TkVar : public FieldVar {
 public:
  // The interpreter pointer comes from the view's Root (see new_var), which the view owns.
  TkVar(ui::Interp* interp, std::string name) : interp_(interp), name_(std::move(name)) {}
  std::string get() const override { return interp_->get_var(name_); }
  void set(const std::string& value) override { interp_->set_var(name_, value); }
  // A widget writing through -textvariable fires this trace just as set() does, since both write
  // the same global variable.
  void trace_write(std::function<void()> fn) override { interp_->trace_write(name_, std::move(fn)); }
  const std::string& name() const { return name_; }

 private:
  ui::Interp* interp_;
  std::string name_;
};

// The scrolled body of a dialog: a canvas ".main.view" showing the frame
// ".main.view.body" that holds every row. The view asks for the body's
// natural size, so the window's requested size is the content's; when the
// window is shorter, the view scrolls (scroll bar, mouse wheel, and the row
// that takes the focus brought into view) and the rows keep their height.
constexpr const char* kScrolledBody = R"TCL(
proc ::bx_make_body {} {
  canvas .main.view -highlightthickness 0 -borderwidth 0 -width 1 -height 1 \
      -background [ttk::style lookup TFrame -background] -yscrollcommand {.main.vscroll set}
  ttk::scrollbar .main.vscroll -orient vertical -command {.main.view yview}
  pack .main.view -side left -fill both -expand 1
  ttk::frame .main.view.body
  .main.view create window 0 0 -anchor nw -window .main.view.body -tags body
  bind . <FocusIn> {::bx_see %W}
  bind . <Button-4> {::bx_wheel %W -1}
  bind . <Button-5> {::bx_wheel %W 1}
  bind . <MouseWheel> {::bx_wheel %W [expr {%D > 0 ? -1 : 1}]}
}
proc ::bx_view_sync {} {
  set c .main.view
  set b $c.body
  if {![winfo exists $b]} return
  set rw [winfo reqwidth $b]
  set rh [winfo reqheight $b]
  if {[$c cget -width] != $rw} {$c configure -width $rw}
  if {[$c cget -height] != $rh} {$c configure -height $rh}
  set vw [winfo width $c]
  set vh [winfo height $c]
  if {$vw <= 1} {set vw $rw}
  $c itemconfigure body -width $vw
  $c configure -scrollregion [list 0 0 $vw $rh]
  set need [expr {[winfo ismapped $c] && $vh > 1 && $vh < $rh}]
  set shown [expr {[winfo manager .main.vscroll] ne ""}]
  if {$need && !$shown} {
    pack .main.vscroll -side right -fill y -before $c
    after idle ::bx_refit
  } elseif {!$need && $shown} {
    pack forget .main.vscroll
    $c yview moveto 0
  }
}
proc ::bx_see {w} {
  set c .main.view
  if {![winfo exists $c.body] || ![string match $c.body.* $w]} return
  set total [winfo reqheight $c.body]
  set view [winfo height $c]
  if {$view <= 1 || $total <= $view} return
  set row $w
  while {[winfo parent $row] ne "$c.body"} {set row [winfo parent $row]}
  if {[winfo height $row] <= $view} {set w $row}
  set top [expr {[winfo rooty $w] - [winfo rooty $c.body]}]
  set bottom [expr {$top + [winfo height $w]}]
  set v0 [expr {round([lindex [$c yview] 0] * $total)}]
  if {$top < $v0} {
    $c yview moveto [expr {double($top) / $total}]
  } elseif {$bottom > $v0 + $view} {
    $c yview moveto [expr {double($bottom - $view) / $total}]
  }
}
proc ::bx_wheel {w dir} {
  if {[winfo class $w] in {Listbox Text TCombobox}} return
  if {[winfo manager .main.vscroll] eq ""} return
  .main.view yview scroll $dir units
}
# A drop-down changes by a click or the keys, never by the wheel: a person
# scrolling the body with the pointer over one would change it unseen. Over
# it the wheel scrolls the body (when the body scrolls) and stops there.
proc ::bx_wheel_guard {w} {
  bind $w <Button-4> {::bx_wheel_body -1; break}
  bind $w <Button-5> {::bx_wheel_body 1; break}
  bind $w <MouseWheel> {::bx_wheel_body [expr {%D > 0 ? -1 : 1}]; break}
}
proc ::bx_wheel_body {dir} {
  if {[winfo manager .main.vscroll] ne ""} {.main.view yview scroll $dir units}
}
)TCL";

}  // namespace

TkDialogView::TkDialogView() : root_(std::make_unique<ui::Root>()) {
  // Each error raised in a Tcl callback is both logged and printed to stderr.
  root_->interp().set_background_error_sink([](const std::string& m) {
    bx::log::error("对话框回调出错: " + m);
    std::fprintf(stderr, "brivex: error in a dialog callback: %s\n", m.c_str());
  });
  root_->use_chinese_captions();  // the dialog's own error boxes
  // ".main" takes 20 pixels of padding and fills the window; the body and the button strip are
  // packed inside it.
  root_->call({"ttk::frame", ".main", "-padding", 20});
  root_->call({"pack", ".main", "-fill", "both", "-expand", 1});
  // The rows live in a body that scrolls inside the main frame when the
  // window cannot give them their natural height (a small screen); the
  // button strip, packed first against the bottom, always keeps its room.
  root_->interp().eval_script(kScrolledBody);
  // bx_make_body creates the canvas, scroll bar and body frame and binds focus and wheel events on
  // ".", which is in every widget's bindtags, so these handlers see events from every widget.
  root_->call({"::bx_make_body"});
  // Both the view resizing and the body's request changing re-run bx_view_sync, which keeps the
  // canvas request equal to the body and shows or hides the scroll bar.
  root_->call({"bind", ".main.view", "<Configure>", "::bx_view_sync"});
  root_->call({"bind", kBody, "<Configure>", "::bx_view_sync"});
  // bx_view_sync schedules ::bx_refit on idle when the scroll bar first appears, so the window is
  // refitted after the bar takes its width.
  root_->interp().command([this](const std::vector<std::string>&) { fit_content(); }, "::bx_refit");
  // A blocked window swallows every key and click before the widgets' own
  // bindings, and ignores the close box.
  root_->interp().eval_script(
      "bind BxBlocked <KeyPress> break\n"
      "bind BxBlocked <KeyRelease> break\n"
      "bind BxBlocked <ButtonPress> break\n"
      "bind BxBlocked <ButtonRelease> break\n"
      "bind BxBlocked <MouseWheel> break\n"
      "proc ::bx_block_tree {w on} {\n"
      "  set tags [bindtags $w]\n"
      "  set i [lsearch -exact $tags BxBlocked]\n"
      "  if {$on && $i < 0} {bindtags $w [linsert $tags 0 BxBlocked]}\n"
      "  if {!$on && $i >= 0} {bindtags $w [lreplace $tags $i $i]}\n"
      "  foreach c [winfo children $w] {::bx_block_tree $c $on}\n"
      "}\n");
  std::string close = root_->interp().command([this](const std::vector<std::string>&) {
    // While blocked, the close box does nothing.
    if (!blocked_) destroy();
  });
  root_->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", close});
}

void TkDialogView::set_blocked(bool blocked) {
  // Runs only on a real change of state and never after destroy, so focus_before_block_ is taken
  // once per block.
  if (destroyed() || blocked == blocked_) return;
  blocked_ = blocked;
  if (blocked) {
    // Remembered so that unblocking can give the focus back to the same widget.
    focus_before_block_ = root_->call({"focus", "-lastfor", "."}).str();
    root_->call({"::bx_block_tree", ".", 1});
    // Input is already blocked by the bindtags; if tk busy fails, only the busy cursor is lost.
    try {
      root_->call({"tk", "busy", "hold", "."});  // the busy cursor over the window
    } catch (const ui::TclError&) {
    }
    return;
  }
  root_->call({"::bx_block_tree", ".", 0});
  try {
    root_->call({"tk", "busy", "forget", "."});
  } catch (const ui::TclError&) {
  }
  // Focus goes back only if that widget still exists, because it may have been destroyed while the
  // window was blocked.
  if (!focus_before_block_.empty() && root_->call({"winfo", "exists", focus_before_block_}).to_int())
    root_->call({"focus", focus_before_block_});
}

TkDialogView::~TkDialogView() = default;

WidgetId TkDialogView::add(const std::string& path) {
  // Ids, variable names and generated frame names all come from next_, so none of them repeats
  // within one view.
  WidgetId id = next_++;
  paths_[id] = path;
  return id;
}

std::string TkDialogView::path(WidgetId id) const {
  auto it = paths_.find(id);
  // An unknown id gives an empty string instead of throwing, unlike the .at lookups used
  // elsewhere.
  return it == paths_.end() ? std::string() : it->second;
}

std::string TkDialogView::var_name(FieldVar& var) const {
  auto* tk = dynamic_cast<TkVar*>(&var);
  // Only a TkVar made by new_var has a Tcl name; any other FieldVar throws logic_error.
  if (!tk) throw std::logic_error("field variable of another view");
  return tk->name();
}

void TkDialogView::set_title(const std::string& title) { root_->call({"wm", "title", ".", title}); }

bool TkDialogView::set_icon(const std::filesystem::path& png) { return root_->set_icon_png(png.string()); }

void TkDialogView::update_idletasks() { root_->update_idletasks(); }

Size TkDialogView::requested_size() {
  return {root_->call({"winfo", "reqwidth", "."}).to_int(), root_->call({"winfo", "reqheight", "."}).to_int()};
}

Size TkDialogView::screen_size() {
  return {root_->call({"winfo", "screenwidth", "."}).to_int(), root_->call({"winfo", "screenheight", "."}).to_int()};
}

Size TkDialogView::current_size() {
  Size s{root_->call({"winfo", "width", "."}).to_int(), root_->call({"winfo", "height", "."}).to_int()};
  // winfo reports 1 before the window is mapped, so the width and height are then parsed from the
  // front of wm geometry, e.g. "400x300+0+0" gives 400 x 300.
  if (s.width <= 1 || s.height <= 1) {
    // Not yet mapped: the size the window manager was asked for.
    int w = 0, h = 0;
    if (std::sscanf(geometry().c_str(), "%dx%d", &w, &h) == 2) s = {w, h};
  }
  return s;
}

void TkDialogView::set_geometry(const std::string& g) { root_->call({"wm", "geometry", ".", g}); }

std::string TkDialogView::geometry() { return root_->call({"wm", "geometry", "."}).str(); }

void TkDialogView::set_resizable(bool yes) { root_->call({"wm", "resizable", ".", yes ? 1 : 0, yes ? 1 : 0}); }

void TkDialogView::fit_content() { fit(false); }

void TkDialogView::fit(bool may_shrink) {
  if (destroyed()) return;
  // Idle tasks run first so requests are current; bx_view_sync then sets the canvas to the body's
  // size, and a second pass lets that reach the toplevel's requested size.
  root_->update_idletasks();
  root_->call({"::bx_view_sync"});  // the view asks for the body's size
  root_->update_idletasks();
  const Size req = requested_size(), cur = current_size(), screen = screen_size();
  if (!fitted_) {  // the size the dialog was given
    // The first call takes the current size as both the given size and the restore size.
    fitted_ = true;
    restore_ = given_ = cur;
  }
  // A size other than the last one given here is the person's (the window
  // dragged larger or smaller): rows going away keep it.
  if (cur != given_) {
    // The person resized the window, so their size becomes the new base and any earlier growth is
    // forgotten.
    restore_ = given_ = cur;
    grown_ = false;
  }
  // What the screen can hold: the window's frame and a desktop panel take
  // some of it. Beyond that the body scrolls.
  const Size room{std::max(200, screen.width - 40), std::max(200, screen.height - 80)};
  // Rows appearing grow the window (a larger size stays); rows going away
  // take it back to the size it had before it grew, or to what the content
  // still needs. The room bounds what the window grows to, never a size
  // the person gave it.
  const Size floor = may_shrink && grown_ ? restore_ : cur;
  // Each axis is at least the floor, grows toward the request, and is capped at the room unless
  // the floor already exceeds it. E.g. request 1200, floor 500, room 1000 gives 1000; request 300,
  // floor 500 gives 500.
  const Size want{std::min(std::max(req.width, floor.width), std::max(room.width, floor.width)),
                  std::min(std::max(req.height, floor.height), std::max(room.height, floor.height))};
  // The person cannot shrink the window below the content, except past the room, where the body
  // scrolls.
  root_->call({"wm", "minsize", ".", std::min(req.width, room.width), std::min(req.height, room.height)});
  if (want == cur) return;
  // Only the first growth records the size before it; later growth keeps that older restore_.
  if (!grown_ && (want.width > cur.width || want.height > cur.height)) {
    grown_ = true;
    restore_ = cur;
  }
  // Coming back to restore_ ends the grown state.
  if (want == restore_) grown_ = false;
  // Recorded so the next fit can tell a size set here from one the person gave.
  given_ = want;
  // Keep the window where it is, moved up or left as far as it needs to
  // stay on the screen.
  int x = root_->call({"winfo", "rootx", "."}).to_int(), y = root_->call({"winfo", "rooty", "."}).to_int();
  // An unmapped window gets only a size; its position is left to the window manager.
  if (root_->call({"winfo", "ismapped", "."}).to_int() == 0) {
    set_geometry(size_geometry(want));
    return;
  }
  // Keeps the right edge on screen and the bottom 40 pixels above the screen's edge, never below
  // 0; e.g. screen width 1920, width 800, x 1500 gives x 1120.
  x = std::max(0, std::min(x, screen.width - want.width));
  y = std::max(0, std::min(y, screen.height - 40 - want.height));
  set_geometry(size_geometry(want) + "+" + std::to_string(x) + "+" + std::to_string(y));
}

void TkDialogView::grab_and_focus() {
  // The update maps the window, since grab needs a viewable window; events it runs may also close
  // the dialog.
  root_->update();
  if (destroyed()) return;  // closed by an event the update ran
  try {
    root_->call({"grab", "set", "."});
  } catch (const ui::TclError& e) {
    // A refused grab is only logged; the dialog still forces the focus to itself.
    bx::log::warning(std::string("grab refused: ") + e.what());
  }
  root_->call({"focus", "-force", "."});
}

void TkDialogView::run_modal() { root_->run_modal(); }

void TkDialogView::update() { root_->update(); }

void TkDialogView::destroy() { root_->destroy(); }

bool TkDialogView::destroyed() const { return root_->destroyed(); }

void TkDialogView::after(int ms, Action fn) { root_->interp().after(ms, std::move(fn)); }

void TkDialogView::error_box(const std::string& title, const std::string& message) {
  // When a sink is set, it replaces the modal box entirely.
  if (error_sink_) {
    error_sink_(title, message);
    return;
  }
  root_->error_box(title, message);
}

void TkDialogView::background_error(const std::string& message) { root_->interp().background_error(message); }

std::shared_ptr<FieldVar> TkDialogView::new_var(const std::string& initial) {
  // Each variable is a distinct global, "::bx_field" plus the counter, set to its initial value
  // before any widget binds it.
  std::string name = "::bx_field" + std::to_string(next_++);
  root_->interp().set_var(name, initial);
  return std::make_shared<TkVar>(&root_->interp(), name);
}

std::string TkDialogView::label_frame(const std::string& label, int padding) {
  // Appends a labelled frame at the end of the body with 15 pixels below it and returns its path.
  std::string f = std::string(kBody) + ".r" + std::to_string(next_++);
  root_->call({"ttk::labelframe", f, "-text", label, "-padding", padding});
  root_->call({"pack", f, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"0", "15"})});
  return f;
}

void TkDialogView::add_utility_strip(const std::string& link_text, Action on_link, const std::string& button_text,
                                     Action on_button, WidgetId* button_id) {
  auto& in = root_->interp();
  std::string f = std::string(kBody) + ".utility" + std::to_string(next_++);
  root_->call({"ttk::frame", f});
  root_->call({"pack", f, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"0", "10"})});
  std::string link = f + ".link";
  root_->call({"ttk::label", link, "-text", link_text, "-foreground", "blue", "-cursor", "hand2"});
  // Both are packed to the right: the link first, so it sits at the far right, with the button to
  // its left.
  root_->call({"pack", link, "-side", "right", "-padx", ui::Obj::list(std::vector<std::string>{"0", "10"})});
  // A label has no -command, so a click binding runs on_link; invoke fires this binding with a
  // generated click.
  std::string link_cmd = in.command([on_link](const std::vector<std::string>&) { on_link(); });
  root_->call({"bind", link, "<Button-1>", link_cmd});
  add(link);
  std::string b = f + ".example";
  std::string cmd = in.command([on_button](const std::vector<std::string>&) { on_button(); });
  root_->call({"ttk::button", b, "-text", button_text, "-command", cmd});
  root_->call({"pack", b, "-side", "right"});
  WidgetId id = add(b);
  if (button_id) *button_id = id;
}

WidgetId TkDialogView::add_selector_row(const std::string& label, FieldVar& var, bool editable, Action on_pick,
                                        WidgetId* pick_button) {
  std::string f = label_frame(label, 10);
  std::string e = f + ".entry";
  ui::Words entry{"ttk::entry", e, "-textvariable", var_name(var)};
  // A read-only entry can still be selected but not typed into, so the pick button is then the
  // only way to change it.
  if (!editable) {
    entry.push_back("-state");
    entry.push_back("readonly");
  }
  root_->call(entry);
  root_->call({"pack", e, "-side", "left", "-fill", "x", "-expand", 1});
  std::string b = f + ".pick";
  std::string cmd = root_->interp().command([on_pick](const std::vector<std::string>&) { on_pick(); });
  root_->call({"ttk::button", b, "-text", "选择", "-command", cmd});
  root_->call({"pack", b, "-side", "right", "-padx", ui::Obj::list(std::vector<std::string>{"10", "0"})});
  WidgetId bid = add(b);
  if (pick_button) *pick_button = bid;
  // The button gets its id first; the row's id maps to the frame in paths_ and to the entry in
  // inner_.
  WidgetId row = add(f);
  inner_[row] = e;
  return row;
}

WidgetId TkDialogView::add_dropdown_row(const std::string& label, FieldVar& var, const std::vector<std::string>& items) {
  std::string f = label_frame(label, 10);
  std::string c = f + ".combo";
  root_->call({"ttk::combobox", c, "-textvariable", var_name(var), "-values", ui::Obj::list(items), "-state",
               "readonly"});
  // Over the combobox, the wheel scrolls the body and never changes the choice.
  root_->call({"::bx_wheel_guard", c});
  root_->call({"pack", c, "-fill", "x", "-expand", 1});
  WidgetId row = add(f);
  inner_[row] = c;
  return row;
}

void TkDialogView::set_dropdown_items(WidgetId row, const std::vector<std::string>& items) {
  // inner_.at throws std::out_of_range for a row that has no inner widget.
  root_->call({inner_.at(row), "configure", "-values", ui::Obj::list(items)});
}

std::vector<std::string> TkDialogView::dropdown_items(WidgetId row) {
  // -values comes back as one Tcl list and is split into its elements.
  return root_->call({inner_.at(row), "cget", "-values"}).elements(root_->interp().get());
}

WidgetId TkDialogView::add_entry_row(const std::string& label, FieldVar& var) {
  std::string f = label_frame(label, 10);
  std::string e = f + ".entry";
  root_->call({"ttk::entry", e, "-textvariable", var_name(var)});
  root_->call({"pack", e, "-fill", "x", "-expand", 1});
  WidgetId row = add(f);
  inner_[row] = e;
  return row;
}

WidgetId TkDialogView::add_checkbox_row(const std::string& label, FieldVar& var) {
  std::string f = std::string(kBody) + ".r" + std::to_string(next_++);
  root_->call({"ttk::frame", f});
  root_->call({"pack", f, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"0", "10"})});
  std::string c = f + ".check";
  root_->call({"ttk::checkbutton", c, "-text", label, "-variable", var_name(var)});
  root_->call({"pack", c, "-side", "left"});
  WidgetId row = add(f);
  inner_[row] = c;
  return row;
}

WidgetId TkDialogView::add_full_button(const std::string& label, Action on_press) {
  std::string b = std::string(kBody) + ".b" + std::to_string(next_++);
  std::string cmd = root_->interp().command([on_press](const std::vector<std::string>&) { on_press(); });
  root_->call({"ttk::button", b, "-text", label, "-command", cmd});
  root_->call({"pack", b, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"0", "10"})});
  return add(b);
}

WidgetId TkDialogView::add_searchable_row(const std::string& label, FieldVar& var, SearchHooks hooks) {
  auto& in = root_->interp();
  std::string f = label_frame(label, 10);
  std::string e = f + ".entry";
  root_->call({"ttk::entry", e, "-textvariable", var_name(var)});
  root_->call({"pack", e, "-fill", "x", "-expand", 1});
  std::string lf = f + ".list";
  root_->call({"ttk::frame", lf});
  root_->call({"pack", lf, "-fill", "x", "-expand", 1});
  std::string sb = lf + ".sb", lb = lf + ".lb";
  root_->call({"ttk::scrollbar", sb, "-orient", "vertical"});
  // Five lines tall; the list and its scroll bar are cross-wired through -yscrollcommand and the
  // scroll bar's -command.
  root_->call({"listbox", lb, "-height", 5, "-yscrollcommand", ui::Obj::list(std::vector<std::string>{sb, "set"})});
  root_->call({sb, "configure", "-command", ui::Obj::list(std::vector<std::string>{lb, "yview"})});
  root_->call({"pack", lb, "-side", "left", "-fill", "both", "-expand", 1});
  root_->call({"pack", sb, "-side", "right", "-fill", "y"});
  // The hooks are copied out, so each command captures only the function it calls.
  auto on_select = hooks.on_select;
  std::string sel_cmd = in.command([this, lb, on_select](const std::vector<std::string>&) {
    auto sel = root_->call({lb, "curselection"}).elements(root_->interp().get());
    if (sel.empty()) return;  // the selection was cleared, not made
    // The first selected index is read back as its text and passed to on_select.
    on_select(root_->call({lb, "get", sel.front()}).str());
  });
  root_->call({"bind", lb, "<<ListboxSelect>>", sel_cmd});
  auto fin = hooks.on_focus_in, fout = hooks.on_focus_out;
  root_->call({"bind", e, "<FocusIn>", in.command([fin](const std::vector<std::string>&) { fin(); })});
  root_->call({"bind", e, "<FocusOut>", in.command([fout](const std::vector<std::string>&) { fout(); })});
  WidgetId row = add(f);
  // inner_ holds the list frame, not the listbox, so show_list packs or forgets the list with its
  // scroll bar; the listbox is found as <frame>.lb.
  inner_[row] = lf;
  return row;
}

void TkDialogView::set_list_items(WidgetId row, const std::vector<std::string>& items) {
  std::string lb = inner_.at(row) + ".lb";
  // The box is emptied first; with no items it stays empty and no insert is sent.
  root_->call({lb, "delete", 0, "end"});
  ui::Words w{lb, "insert", "end"};
  for (const auto& i : items) w.push_back(i);
  if (!items.empty()) root_->call(w);
}

std::vector<std::string> TkDialogView::list_items(WidgetId row) {
  return root_->call({inner_.at(row) + ".lb", "get", 0, "end"}).elements(root_->interp().get());
}

void TkDialogView::show_list(WidgetId row, bool shown) {
  if (destroyed()) return;
  const std::string& lf = inner_.at(row);
  if (shown) {
    root_->call({"pack", lf, "-fill", "x", "-expand", 1});
    // Showing the list may grow the window to fit it.
    fit_content();
  } else {
    root_->call({"pack", "forget", lf});
    // Hiding calls fit(true), so a window grown for the list returns to its earlier size.
    fit(true);  // no empty band where the list was
  }
}

bool TkDialogView::list_shown(WidgetId row) {
  // A widget counts as shown while a geometry manager holds it; pack forget leaves the manager
  // empty.
  return !root_->call({"winfo", "manager", inner_.at(row)}).str().empty();
}

void TkDialogView::show_row(WidgetId row, bool shown, WidgetId below) {
  if (destroyed()) return;
  // paths_.at throws std::out_of_range for an unknown row.
  const std::string& f = paths_.at(row);
  if (!shown) {
    root_->call({"pack", "forget", f});
    fit(true);
    return;
  }
  // A reshown row goes right after `below`, keeping its place instead of landing at the end of the
  // body; the 15-pixel gap matches label_frame.
  root_->call({"pack", f, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"0", "15"}), "-after",
               paths_.at(below)});
  fit_content();
}

bool TkDialogView::row_shown(WidgetId row) {
  return !root_->call({"winfo", "manager", paths_.at(row)}).str().empty();
}

WidgetId TkDialogView::add_combo_row(const std::string& label, FieldVar& display_var,
                                     const std::vector<std::string>& display, Action on_select) {
  std::string f = label_frame(label, 10);
  std::string c = f + ".combo";
  root_->call({"ttk::combobox", c, "-textvariable", var_name(display_var), "-values", ui::Obj::list(display),
               "-state", "readonly"});
  root_->call({"::bx_wheel_guard", c});
  root_->call({"pack", c, "-fill", "x", "-expand", 1});
  root_->call({"bind", c, "<<ComboboxSelected>>",
               root_->interp().command([on_select](const std::vector<std::string>&) { on_select(); })});
  WidgetId row = add(f);
  inner_[row] = c;
  return row;
}

WidgetId TkDialogView::add_password_row(const std::string& label, FieldVar& var, Action on_focus_in,
                                        Action on_focus_out, Action on_eye, WidgetId* entry_id) {
  auto& in = root_->interp();
  std::string f = std::string(kBody) + ".r" + std::to_string(next_++);
  root_->call({"ttk::labelframe", f, "-text", label});
  root_->call({"pack", f, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"0", "15"})});
  std::string e = f + ".entry";
  // Starts masked with "*"; set_entry_look switches the mask and the colour later.
  root_->call({"ttk::entry", e, "-show", "*", "-width", 25, "-textvariable", var_name(var)});
  // The theme's foreground is read here and kept, so set_entry_look can restore it after grey.
  default_fg_ = root_->call({e, "cget", "-foreground"}).str();
  root_->call({"pack", e, "-side", "left", "-padx", 5});
  root_->call({"bind", e, "<FocusIn>", in.command([on_focus_in](const std::vector<std::string>&) { on_focus_in(); })});
  root_->call(
      {"bind", e, "<FocusOut>", in.command([on_focus_out](const std::vector<std::string>&) { on_focus_out(); })});
  std::string b = f + ".eye";
  root_->call({"ttk::button", b, "-text", eye_button_text(), "-width", 3, "-command",
               in.command([on_eye](const std::vector<std::string>&) { on_eye(); })});
  root_->call({"pack", b, "-side", "left"});
  // Ids go to the entry, then the eye button, then the frame; the frame's id is the row's.
  WidgetId eid = add(e);
  if (entry_id) *entry_id = eid;
  add(b);
  return add(f);
}

void TkDialogView::set_entry_look(WidgetId entry, EntryLook look) {
  const std::string& e = paths_.at(entry);
  // hint_colour picks grey, otherwise the saved default colour; masked picks "*", otherwise no
  // mask.
  root_->call({e, "configure", "-show", look.masked ? "*" : "", "-foreground", look.hint_colour ? "grey" : default_fg_});
}

void TkDialogView::add_button_strip(Action on_ok, Action on_cancel, WidgetId* ok_id, WidgetId* cancel_id) {
  auto& in = root_->interp();
  std::string f = ".main.buttons";
  root_->call({"ttk::frame", f});
  // First in the packing order, so when the window is shorter than its rows
  // the packer shortens the rows, never the strip.
  ui::Words pack{"pack", f, "-side", "bottom", "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"20", "0"})};
  // Packing -before the first child of .main puts the strip first in packing order, even though
  // the body was packed earlier.
  auto slaves = root_->call({"pack", "slaves", ".main"}).elements(root_->interp().get());
  if (!slaves.empty()) {
    pack.push_back("-before");
    pack.push_back(slaves.front());
  }
  root_->call(pack);
  std::string ok = f + ".ok", cancel = f + ".cancel";
  root_->call({"ttk::button", ok, "-text", "确定", "-command",
               in.command([on_ok](const std::vector<std::string>&) { on_ok(); })});
  root_->call({"pack", ok, "-side", "right", "-padx", 5});
  root_->call({"ttk::button", cancel, "-text", "取消", "-command",
               in.command([on_cancel](const std::vector<std::string>&) { on_cancel(); })});
  root_->call({"pack", cancel, "-side", "right", "-padx", 5});
  WidgetId o = add(ok), c = add(cancel);
  if (ok_id) *ok_id = o;
  if (cancel_id) *cancel_id = c;
}

void TkDialogView::set_strip_note(const std::string& text) {
  const std::string note = ".main.buttons.note";
  // The note is created on first use; later calls only change its text.
  if (root_->call({"winfo", "exists", note}).str() == "0") {
    // First in the strip's packing order: the whole width above the buttons.
    // It asks for no width of its own (the window keeps its size) and wraps
    // within the width it gets.
    root_->call({"ttk::label", note, "-anchor", "w", "-width", 1});
    // Being packed -before ".main.buttons.ok" requires add_button_strip to have run first.
    root_->call({"pack", note, "-side", "top", "-fill", "x", "-padx", 5, "-pady",
                 ui::Obj::list(std::vector<std::string>{"0", "8"}), "-before", ".main.buttons.ok"});
    // On each resize the wrap length becomes the label's width less 2, never under 40 pixels; e.g.
    // 500 wide wraps at 498.
    root_->call({"bind", note, "<Configure>", "%W configure -wraplength [expr {max(%w - 2, 40)}]"});
  }
  root_->call({note, "configure", "-text", text});
}

std::string TkDialogView::strip_note() {
  const std::string note = ".main.buttons.note";
  if (destroyed() || root_->call({"winfo", "exists", note}).str() == "0") return {};
  return root_->call({note, "cget", "-text"}).str();
}

void TkDialogView::show_progress(const std::string& message) {
  if (destroyed()) return;
  // Each call makes a new frame named from the counter; only the latest is remembered in
  // progress_frame_.
  std::string f = std::string(kBody) + ".progress" + std::to_string(next_++);
  root_->call({"ttk::frame", f});
  root_->call({"pack", f, "-fill", "x", "-pady", ui::Obj::list(std::vector<std::string>{"10", "0"})});
  root_->call({"ttk::label", f + ".label", "-text", message});
  root_->call({"pack", f + ".label", "-side", "left", "-padx", 5});
  std::string bar = f + ".bar";
  root_->call({"ttk::progressbar", bar, "-mode", "indeterminate", "-length", 200});
  root_->call({"pack", bar, "-side", "left", "-padx", 5});
  // The indeterminate bar moves a step every 10 milliseconds.
  root_->call({bar, "start", 10});
  progress_frame_ = f;
  progress_bar_ = bar;
  fit_content();
  // The update lets the geometry settle so bx_see sees the real position; it may also run events
  // that destroy the window, hence the check after it.
  root_->update();
  if (!destroyed()) root_->call({"::bx_see", f});  // below the last field: scrolled into view
}

void TkDialogView::hide_progress() {
  if (destroyed() || progress_frame_.empty()) return;
  // The frame is destroyed only if it still exists; fit(true) then takes back the room it used.
  if (root_->call({"winfo", "exists", progress_frame_}).to_int()) {
    root_->call({progress_bar_, "stop"});
    root_->call({"destroy", progress_frame_});
    fit(true);
  }
}

bool TkDialogView::progress_shown() {
  if (destroyed() || progress_frame_.empty()) return false;
  // Reports whether the last progress frame still exists, since progress_frame_ keeps its name
  // after the frame is destroyed.
  return root_->call({"winfo", "exists", progress_frame_}).to_int() != 0;
}

void TkDialogView::invoke(WidgetId button) {
  if (destroyed()) return;
  const std::string& p = paths_.at(button);
  // Labels, as used for the utility link, have no invoke, so their click binding is fired with a
  // generated event.
  if (root_->call({"winfo", "class", p}).str() == "TLabel") {
    root_->call({"event", "generate", p, "<Button-1>"});
    return;
  }
  // Buttons and other widgets run their -command through invoke.
  root_->call({p, "invoke"});
}

}  // namespace bx::panel
