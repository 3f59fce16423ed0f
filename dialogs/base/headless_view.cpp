/*
 * Implements the display-less dialog view. Each added widget becomes a Row under an increasing
 * WidgetId, and its handlers go into a parallel callbacks map under the same id; tests drive them
 * through invoke, focus_in, focus_out and the select calls. Time is a fake millisecond clock:
 * after() files actions in a multimap keyed by due time, advance() runs them in order, and
 * run_modal interleaves queued steps with due timers until the window is destroyed or nothing is
 * left. Exceptions from steps, timers and variable traces become background errors.
 */
#include "dialogs/base/headless_view.h"

#include <cstdio>
#include <fstream>

namespace bx::panel {

HeadlessView::HeadlessView(Size screen, Size empty_root) : screen_(screen), empty_root_(empty_root), size_(empty_root) {}

bool HeadlessView::set_icon(const std::filesystem::path& png) {
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // Only bytes 1 to 3 of the header are compared with "PNG"; a file shorter than 8 bytes, or one
  // that fails to open, leaves the icon unset.
  icon_set_ = in.gcount() == 8 && std::string(magic + 1, 3) == "PNG";
  return icon_set_;
}

void HeadlessView::set_geometry(const std::string& geometry) {
  int w = 0, h = 0;
  // Only a leading WxH sets the size, so "640x480+10+20" gives {640, 480}; a text without a size
  // keeps the old size but is still stored.
  if (std::sscanf(geometry.c_str(), "%dx%d", &w, &h) == 2) size_ = {w, h};
  geometry_ = geometry;
}

// The due time is absolute fake time; timers with equal due times run in the order added, because
// a multimap keeps equal keys in insertion order.
void HeadlessView::after(int ms, Action fn) { timers_.emplace(now_ + ms, std::move(fn)); }

void HeadlessView::advance(int ms) {
  const long long until = now_ + ms;
  while (!timers_.empty() && timers_.begin()->first <= until) {
    auto it = timers_.begin();
    // Each timer moves the clock to its own due time, so a timer scheduled from inside another one
    // also runs in this call if it falls due by `until`.
    now_ = std::max(now_, it->first);
    Action fn = std::move(it->second);
    timers_.erase(it);
    if (destroyed_) continue;  // timers of a closed dialog never run
    try {
      fn();
    } catch (const std::exception& e) {
      background_error(e.what());
    }
  }
  // The clock ends at the requested time even when no timer was due.
  now_ = until;
}

void HeadlessView::run_modal() {
  while (!destroyed_) {
    if (!steps_.empty()) {
      Action step = std::move(steps_.front());
      steps_.pop_front();
      try {
        step();
      } catch (const std::exception& e) {
        background_error(e.what());
      }
      // Advancing one interval after each step runs every timer that falls due before the next
      // step.
      advance(step_interval_ms_);
    } else if (!timers_.empty()) {
      // With no steps left, the clock jumps straight to the earliest timer's due time.
      advance(static_cast<int>(timers_.begin()->first - now_));
    } else {
      // Nothing is left to drive the dialog, so the stall is recorded and the window closed, which
      // also ends the loop.
      stalled_ = true;
      destroyed_ = true;
    }
  }
  // Pending timers are dropped so that none outlives the modal run.
  timers_.clear();
}

void HeadlessView::error_box(const std::string& title, const std::string& message) {
  errors_.push_back({title, message});
  if (on_error_) on_error_(errors_.back());
}

std::shared_ptr<FieldVar> HeadlessView::new_var(const std::string& initial) {
  // The variable reports trace exceptions into this view's background errors; the lambda holds
  // `this`, so the view must outlive its variables.
  return std::make_shared<MemoryVar>(initial, [this](const std::string& m) { background_error(m); });
}

WidgetId HeadlessView::add_row(Row row) {
  // Ids start at 1 and only grow, so rows_ ordered by id is packing order, which labels() relies
  // on.
  WidgetId id = next_id_++;
  rows_.emplace(id, std::move(row));
  return id;
}

void HeadlessView::add_utility_strip(const std::string& link_text, Action on_link, const std::string& button_text,
                                     Action on_button, WidgetId* button_id) {
  WidgetId strip = add_row({"utility", link_text});
  callbacks_[strip].press = std::move(on_link);
  WidgetId b = add_row({"button", button_text});
  callbacks_[b].press = std::move(on_button);
  if (button_id) *button_id = b;
}

WidgetId HeadlessView::add_selector_row(const std::string& label, FieldVar& var, bool editable, Action on_pick,
                                        WidgetId* pick_button) {
  Row r{"selector", label, &var};
  r.editable = editable;
  WidgetId row = add_row(r);
  WidgetId b = add_row({"button", "选择"});
  callbacks_[b].press = std::move(on_pick);
  if (pick_button) *pick_button = b;
  return row;
}

WidgetId HeadlessView::add_dropdown_row(const std::string& label, FieldVar& var, const std::vector<std::string>& items) {
  Row r{"dropdown", label, &var};
  r.items = items;
  return add_row(r);
}

WidgetId HeadlessView::add_entry_row(const std::string& label, FieldVar& var) {
  Row r{"entry", label, &var};
  r.editable = true;
  return add_row(r);
}

WidgetId HeadlessView::add_checkbox_row(const std::string& label, FieldVar& var) {
  return add_row({"checkbox", label, &var});
}

WidgetId HeadlessView::add_full_button(const std::string& label, Action on_press) {
  WidgetId b = add_row({"button", label});
  callbacks_[b].press = std::move(on_press);
  return b;
}

WidgetId HeadlessView::add_searchable_row(const std::string& label, FieldVar& var, SearchHooks hooks) {
  Row r{"searchable", label, &var};
  r.editable = true;
  WidgetId row = add_row(r);
  auto& cb = callbacks_[row];
  cb.select_item = std::move(hooks.on_select);
  cb.focus_in = std::move(hooks.on_focus_in);
  cb.focus_out = std::move(hooks.on_focus_out);
  return row;
}

WidgetId HeadlessView::add_combo_row(const std::string& label, FieldVar& display_var,
                                     const std::vector<std::string>& display, Action on_select) {
  Row r{"combo", label, &display_var};
  r.items = display;
  WidgetId row = add_row(r);
  callbacks_[row].select = std::move(on_select);
  return row;
}

WidgetId HeadlessView::add_password_row(const std::string& label, FieldVar& var, Action on_focus_in,
                                        Action on_focus_out, Action on_eye, WidgetId* entry_id) {
  WidgetId row = add_row({"password", label, &var});
  auto& cb = callbacks_[row];
  cb.focus_in = std::move(on_focus_in);
  cb.focus_out = std::move(on_focus_out);
  WidgetId eye = add_row({"button", "eye"});
  callbacks_[eye].press = std::move(on_eye);
  if (entry_id) *entry_id = row;
  return row;
}

void HeadlessView::add_button_strip(Action on_ok, Action on_cancel, WidgetId* ok_id, WidgetId* cancel_id) {
  add_row({"buttons", ""});
  WidgetId ok = add_row({"button", "确定"});
  callbacks_[ok].press = std::move(on_ok);
  WidgetId cancel = add_row({"button", "取消"});
  callbacks_[cancel].press = std::move(on_cancel);
  if (ok_id) *ok_id = ok;
  if (cancel_id) *cancel_id = cancel;
}

void HeadlessView::show_progress(const std::string& message) {
  progress_shown_ = true;
  progress_messages_.push_back(message);
}

void HeadlessView::hide_progress() {
  // After destroy, the progress flag keeps its last value.
  if (destroyed_) return;
  progress_shown_ = false;
}

void HeadlessView::invoke(WidgetId button) {
  auto it = callbacks_.find(button);
  // An id without a press handler throws even after destroy, while a real button of a destroyed
  // window does nothing.
  if (it == callbacks_.end() || !it->second.press) throw std::out_of_range("not a button");
  if (destroyed_) return;
  Action a = it->second.press;  // the command may destroy the window
  a();
}

void HeadlessView::focus_in(WidgetId row) {
  if (auto& f = callbacks_.at(row).focus_in) f();
}

void HeadlessView::focus_out(WidgetId row) {
  if (auto& f = callbacks_.at(row).focus_out) f();
}

void HeadlessView::select_list_item(WidgetId row, const std::string& item) { callbacks_.at(row).select_item(item); }

void HeadlessView::select_combo(WidgetId row) { callbacks_.at(row).select(); }

std::vector<std::string> HeadlessView::labels() const {
  std::vector<std::string> out;
  // Only input rows count: button, utility, strip and progress rows carry no field label.
  for (const auto& [id, r] : rows_)
    if (r.kind == "selector" || r.kind == "dropdown" || r.kind == "entry" || r.kind == "checkbox" ||
        r.kind == "searchable" || r.kind == "combo" || r.kind == "password")
      out.push_back(r.label);
  return out;
}

}  // namespace bx::panel
