// What a dialog needs of its window, independent of the toolkit.
//
// ChartDialogBase holds the dialog logic (fields, traces, refill, checks,
// formula composition) and talks to its window only through this interface.
// Two implementations: TkDialogView (a real Tk root per dialog) and
// HeadlessView (no display: widgets are records, timers run on a fake clock;
// for tests and for replaying answers without a display).
//
// Widgets are named by WidgetId. Every add_* call packs a new row below the
// rows added before it inside the main frame. Dialog thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/base/field_var.h"
#include "dialogs/base/window_geometry.h"

namespace bx::panel {

using WidgetId = int;
using Action = std::function<void()>;

// Display state of a masked entry (see PasswordEntry).
struct EntryLook {
  bool masked = false;       // "*" shown for every character
  bool hint_colour = false;  // the placeholder colour instead of the normal one
};

class DialogView {
 public:
  virtual ~DialogView() = default;

  // ---- Window ------------------------------------------------------------
  virtual void set_title(const std::string& title) = 0;
  // False when the toolkit refuses the picture (missing, unreadable).
  virtual bool set_icon(const std::filesystem::path& png) = 0;
  virtual void update_idletasks() = 0;
  virtual Size requested_size() = 0;  // of the root window
  virtual Size screen_size() = 0;
  virtual Size current_size() = 0;    // real size on screen
  virtual void set_geometry(const std::string& geometry) = 0;
  virtual std::string geometry() = 0;
  virtual void set_resizable(bool yes) = 0;
  // Grows the window (and its minimum size) to the size its content
  // requests, as far as the screen allows, and moves it back onto the
  // screen, so the button strip at the bottom stays in view; called again
  // whenever rows appear (a shown row, a list, the progress strip).
  virtual void fit_content() = 0;
  // While blocked (the range input box is open) the window takes no input:
  // no clicks, no keys, no closing; its commands are not run.
  virtual void set_blocked(bool /*blocked*/) {}
  virtual void grab_and_focus() = 0;
  // Runs the event loop until the window has been destroyed.
  virtual void run_modal() = 0;
  // Processes pending events and redraws now.
  virtual void update() = 0;
  virtual void destroy() = 0;
  virtual bool destroyed() const = 0;
  // Runs `fn` on the dialog's loop `ms` milliseconds later; never after the
  // dialog's interpreter is gone.
  virtual void after(int ms, Action fn) = 0;
  // Modal error box with one OK button.
  virtual void error_box(const std::string& title, const std::string& message) = 0;
  // The toolkit's report of an error escaping a callback.
  virtual void background_error(const std::string& message) = 0;

  // ---- Variables ---------------------------------------------------------
  virtual std::shared_ptr<FieldVar> new_var(const std::string& initial) = 0;

  // ---- Rows ----------------------------------------------------------------
  // Help link (blue, hand cursor) at the right, the button left of it.
  virtual void add_utility_strip(const std::string& link_text, Action on_link, const std::string& button_text,
                                 Action on_button, WidgetId* button_id) = 0;
  // Labelled entry with a "选择" button at its right; read-only unless `editable`.
  virtual WidgetId add_selector_row(const std::string& label, FieldVar& var, bool editable, Action on_pick,
                                    WidgetId* pick_button) = 0;
  // Labelled read-only drop-down over `items`.
  virtual WidgetId add_dropdown_row(const std::string& label, FieldVar& var, const std::vector<std::string>& items) = 0;
  virtual void set_dropdown_items(WidgetId row, const std::vector<std::string>& items) = 0;
  virtual std::vector<std::string> dropdown_items(WidgetId row) = 0;
  virtual WidgetId add_entry_row(const std::string& label, FieldVar& var) = 0;
  virtual WidgetId add_checkbox_row(const std::string& label, FieldVar& var) = 0;
  virtual WidgetId add_full_button(const std::string& label, Action on_press) = 0;
  // Editable entry with a five-row list below it.
  struct SearchHooks {
    std::function<void(const std::string&)> on_select;  // an item was chosen
    Action on_focus_in, on_focus_out;
  };
  virtual WidgetId add_searchable_row(const std::string& label, FieldVar& var, SearchHooks hooks) = 0;
  virtual void set_list_items(WidgetId row, const std::vector<std::string>& items) = 0;
  virtual std::vector<std::string> list_items(WidgetId row) = 0;
  virtual void show_list(WidgetId row, bool shown) = 0;
  virtual bool list_shown(WidgetId row) = 0;
  // Hides a field row (its variable keeps its text) or packs it again, as
  // the builders pack a row, directly below `below` (a row shown before it).
  virtual void show_row(WidgetId row, bool shown, WidgetId below) = 0;
  virtual bool row_shown(WidgetId row) = 0;
  // Read-only drop-down showing `display` texts; `on_select` after each choice.
  virtual WidgetId add_combo_row(const std::string& label, FieldVar& display_var,
                                 const std::vector<std::string>& display, Action on_select) = 0;
  // Masked entry and an eye button; focus hooks drive the placeholder.
  virtual WidgetId add_password_row(const std::string& label, FieldVar& var, Action on_focus_in,
                                    Action on_focus_out, Action on_eye, WidgetId* entry_id) = 0;
  virtual void set_entry_look(WidgetId entry, EntryLook look) = 0;
  // OK/Cancel strip at the bottom ("确定" rightmost, "取消" left of it).
  virtual void add_button_strip(Action on_ok, Action on_cancel, WidgetId* ok_id, WidgetId* cancel_id) = 0;
  // A line above the OK/Cancel buttons, in the strip (so in view whenever
  // they are), wrapped to the window's width: where OK writes. REQUIRES:
  // add_button_strip() was called.
  virtual void set_strip_note(const std::string& text) = 0;
  virtual std::string strip_note() = 0;
  virtual void show_progress(const std::string& message) = 0;
  virtual void hide_progress() = 0;
  virtual bool progress_shown() = 0;

  // Presses a button as a click would (runs its command on the loop).
  virtual void invoke(WidgetId button) = 0;
};

}  // namespace bx::panel
