// TkDialogView: a dialog's window as a Tk root of its own (ui::Root), with
// themed widgets. Field variables are Tcl global variables, so a widget
// writing its text runs the same traces as the dialog's code.
//
// Layout: ".main" holds the button strip ".main.buttons" at the bottom and,
// above it, the rows in the body ".main.view.body" of a scrolled view. The
// window grows to its content as far as the screen allows (less 40 x 80
// pixels for a frame and a desktop panel); beyond that the body scrolls and
// every row keeps its natural height. Rows going away (a hidden row, the
// map list, the progress strip) take a grown window back to the size it had
// before it grew: its first size, or the size the person gave it.
//
// Owns its Root; destroying the view deletes the interpreter and with it
// every pending timer. Dialog thread only. Throws ui::TclError when Tk cannot
// start (no display); later widget errors surface as ui::TclError too.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dialogs/base/dialog_view.h"

namespace bx::ui {
class Root;
}

namespace bx::panel {

class TkDialogView : public DialogView {
 public:
  TkDialogView();
  ~TkDialogView() override;

  void set_title(const std::string& title) override;
  bool set_icon(const std::filesystem::path& png) override;
  void update_idletasks() override;
  Size requested_size() override;
  Size screen_size() override;
  Size current_size() override;
  void set_geometry(const std::string& geometry) override;
  std::string geometry() override;
  void set_resizable(bool yes) override;
  void fit_content() override;
  void set_blocked(bool blocked) override;
  void grab_and_focus() override;
  void run_modal() override;
  void update() override;
  void destroy() override;
  bool destroyed() const override;
  void after(int ms, Action fn) override;
  void error_box(const std::string& title, const std::string& message) override;
  void background_error(const std::string& message) override;
  std::shared_ptr<FieldVar> new_var(const std::string& initial) override;
  void add_utility_strip(const std::string& link_text, Action on_link, const std::string& button_text,
                         Action on_button, WidgetId* button_id) override;
  WidgetId add_selector_row(const std::string& label, FieldVar& var, bool editable, Action on_pick,
                            WidgetId* pick_button) override;
  WidgetId add_dropdown_row(const std::string& label, FieldVar& var, const std::vector<std::string>& items) override;
  void set_dropdown_items(WidgetId row, const std::vector<std::string>& items) override;
  std::vector<std::string> dropdown_items(WidgetId row) override;
  WidgetId add_entry_row(const std::string& label, FieldVar& var) override;
  WidgetId add_checkbox_row(const std::string& label, FieldVar& var) override;
  WidgetId add_full_button(const std::string& label, Action on_press) override;
  WidgetId add_searchable_row(const std::string& label, FieldVar& var, SearchHooks hooks) override;
  void set_list_items(WidgetId row, const std::vector<std::string>& items) override;
  std::vector<std::string> list_items(WidgetId row) override;
  void show_list(WidgetId row, bool shown) override;
  bool list_shown(WidgetId row) override;
  void show_row(WidgetId row, bool shown, WidgetId below) override;
  bool row_shown(WidgetId row) override;
  WidgetId add_combo_row(const std::string& label, FieldVar& display_var, const std::vector<std::string>& display,
                         Action on_select) override;
  WidgetId add_password_row(const std::string& label, FieldVar& var, Action on_focus_in, Action on_focus_out,
                            Action on_eye, WidgetId* entry_id) override;
  void set_entry_look(WidgetId entry, EntryLook look) override;
  void add_button_strip(Action on_ok, Action on_cancel, WidgetId* ok_id, WidgetId* cancel_id) override;
  void set_strip_note(const std::string& text) override;
  std::string strip_note() override;
  void show_progress(const std::string& message) override;
  void hide_progress() override;
  bool progress_shown() override;
  void invoke(WidgetId button) override;

  // ---- For tests and replay --------------------------------------------
  ui::Root& root() { return *root_; }
  // The Tk path of a widget ("" when unknown).
  std::string path(WidgetId id) const;
  // Error boxes go to `sink` instead of a modal Tk box (automation).
  void set_error_sink(std::function<void(const std::string&, const std::string&)> sink) {
    error_sink_ = std::move(sink);
  }

 private:
  WidgetId add(const std::string& path);
  // fit_content; with `may_shrink`, a window grown for rows that have gone
  // returns to the size it had before it grew (or what the content still
  // needs).
  void fit(bool may_shrink);
  std::string label_frame(const std::string& label, int padding);
  std::string var_name(FieldVar& var) const;

  std::unique_ptr<ui::Root> root_;
  std::map<WidgetId, std::string> paths_;
  std::map<WidgetId, std::string> inner_;  // row -> its combobox / listbox / list frame
  int next_ = 1;
  std::string progress_frame_, progress_bar_;
  std::string default_fg_;
  std::function<void(const std::string&, const std::string&)> error_sink_;
  bool fitted_ = false;
  Size given_;          // the size last given to the window, here or by the person
  Size restore_;        // the size before the window grew for rows shown since
  bool grown_ = false;  // grown beyond restore_
  bool blocked_ = false;
  std::string focus_before_block_;
};

}  // namespace bx::panel
