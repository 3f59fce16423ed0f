// HeadlessView: a DialogView without a display. Rows are records, the
// variables live in memory, error boxes are recorded (and never block), and
// timers run on a fake clock inside run_modal.
//
// Used by the model tests and by answer replay when no display is there.
// Scripted steps queued with queue_step() run inside run_modal, one every
// `step_interval_ms` of fake time, with due timers in between — so a step
// after OK sees the insertion that OK scheduled 100 ms earlier.
// Dialog thread only.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dialogs/base/dialog_view.h"

namespace bx::panel {

class HeadlessView : public DialogView {
 public:
  struct Row {
    Row(std::string k, std::string l, FieldVar* v = nullptr) : kind(std::move(k)), label(std::move(l)), var(v) {}
    std::string kind;  // "utility", "selector", "dropdown", "entry", "checkbox", "button", "searchable", "combo", "password", "buttons", "progress"
    std::string label;
    FieldVar* var = nullptr;
    bool editable = false;
    std::vector<std::string> items;  // drop-down values / list items
    bool list_shown = true;
    bool shown = true;  // the row itself (show_row)
    EntryLook look;
  };
  struct ErrorBox {
    std::string title, message;
  };

  explicit HeadlessView(Size screen = {1920, 1080}, Size empty_root = {200, 200});

  // ---- DialogView --------------------------------------------------------
  void set_title(const std::string& title) override { title_ = title; }
  bool set_icon(const std::filesystem::path& png) override;
  void update_idletasks() override {}
  Size requested_size() override { return empty_root_; }
  Size screen_size() override { return screen_; }
  Size current_size() override { return size_; }
  void set_geometry(const std::string& geometry) override;
  std::string geometry() override { return geometry_; }
  void set_resizable(bool yes) override { resizable_ = yes; }
  void fit_content() override {}
  void grab_and_focus() override { grabbed_ = true; }
  void run_modal() override;
  void update() override {}
  void destroy() override { destroyed_ = true; }
  bool destroyed() const override { return destroyed_; }
  void after(int ms, Action fn) override;
  void error_box(const std::string& title, const std::string& message) override;
  void background_error(const std::string& message) override { background_errors_.push_back(message); }
  std::shared_ptr<FieldVar> new_var(const std::string& initial) override;
  void add_utility_strip(const std::string& link_text, Action on_link, const std::string& button_text,
                         Action on_button, WidgetId* button_id) override;
  WidgetId add_selector_row(const std::string& label, FieldVar& var, bool editable, Action on_pick,
                            WidgetId* pick_button) override;
  WidgetId add_dropdown_row(const std::string& label, FieldVar& var, const std::vector<std::string>& items) override;
  void set_dropdown_items(WidgetId row, const std::vector<std::string>& items) override { rows_.at(row).items = items; }
  std::vector<std::string> dropdown_items(WidgetId row) override { return rows_.at(row).items; }
  WidgetId add_entry_row(const std::string& label, FieldVar& var) override;
  WidgetId add_checkbox_row(const std::string& label, FieldVar& var) override;
  WidgetId add_full_button(const std::string& label, Action on_press) override;
  WidgetId add_searchable_row(const std::string& label, FieldVar& var, SearchHooks hooks) override;
  void set_list_items(WidgetId row, const std::vector<std::string>& items) override { rows_.at(row).items = items; }
  std::vector<std::string> list_items(WidgetId row) override { return rows_.at(row).items; }
  void show_list(WidgetId row, bool shown) override { rows_.at(row).list_shown = shown; }
  bool list_shown(WidgetId row) override { return rows_.at(row).list_shown; }
  void show_row(WidgetId row, bool shown, WidgetId /*below*/) override { rows_.at(row).shown = shown; }
  bool row_shown(WidgetId row) override { return rows_.at(row).shown; }
  WidgetId add_combo_row(const std::string& label, FieldVar& display_var, const std::vector<std::string>& display,
                         Action on_select) override;
  WidgetId add_password_row(const std::string& label, FieldVar& var, Action on_focus_in, Action on_focus_out,
                            Action on_eye, WidgetId* entry_id) override;
  void set_entry_look(WidgetId entry, EntryLook look) override { rows_.at(entry).look = look; }
  void add_button_strip(Action on_ok, Action on_cancel, WidgetId* ok_id, WidgetId* cancel_id) override;
  void set_strip_note(const std::string& text) override { strip_note_ = text; }
  std::string strip_note() override { return strip_note_; }
  void show_progress(const std::string& message) override;
  void hide_progress() override;
  bool progress_shown() override { return progress_shown_; }
  void invoke(WidgetId button) override;

  // ---- Inspection and driving -------------------------------------------
  const std::string& title() const { return title_; }
  const std::vector<ErrorBox>& errors() const { return errors_; }
  const std::vector<std::string>& background_errors() const { return background_errors_; }
  const std::vector<std::string>& progress_messages() const { return progress_messages_; }
  const std::map<WidgetId, Row>& rows() const { return rows_; }
  // Labels of the labelled rows in packing order.
  std::vector<std::string> labels() const;
  bool grabbed() const { return grabbed_; }
  bool icon_set() const { return icon_set_; }
  long long now_ms() const { return now_; }
  // Runs timers due within `ms` of fake time.
  void advance(int ms);
  // Steps run inside run_modal (see the class comment).
  void queue_step(Action step) { steps_.push_back(std::move(step)); }
  void set_step_interval(int ms) { step_interval_ms_ = ms; }
  // Focus events of a searchable or password row.
  void focus_in(WidgetId row);
  void focus_out(WidgetId row);
  // A choice in a searchable list / a value-mapped combo (runs the handler).
  void select_list_item(WidgetId row, const std::string& item);
  void select_combo(WidgetId row);
  // True when run_modal ran out of steps and timers with the window open
  // (a person would still be looking at it); the window is then closed.
  bool stalled() const { return stalled_; }
  // The error box handler: by default records; tests may act on each box.
  void set_on_error(std::function<void(const ErrorBox&)> fn) { on_error_ = std::move(fn); }

 private:
  struct Callbacks {
    Action press, focus_in, focus_out, select;
    std::function<void(const std::string&)> select_item;
  };
  WidgetId add_row(Row row);

  Size screen_, empty_root_, size_;
  std::string title_, geometry_;
  bool resizable_ = false, grabbed_ = false, destroyed_ = false, icon_set_ = false, stalled_ = false;
  bool progress_shown_ = false;
  std::string strip_note_;
  std::map<WidgetId, Row> rows_;
  std::map<WidgetId, Callbacks> callbacks_;
  WidgetId next_id_ = 1;
  std::multimap<long long, Action> timers_;
  long long now_ = 0;
  std::deque<Action> steps_;
  int step_interval_ms_ = 200;
  std::vector<ErrorBox> errors_;
  std::vector<std::string> background_errors_;
  std::vector<std::string> progress_messages_;
  std::function<void(const ErrorBox&)> on_error_;
};

}  // namespace bx::panel
