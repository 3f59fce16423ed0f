/*
 * Builds a modal chart dialog on top of a DialogView and a host, recording each field's kind,
 * variable and widget in lookup tables keyed by field name. The make_* methods create rows and
 * register them in variables_, fills_ and controls_. Some kinds also go into extra tables: pickers
 * in pick_buttons_, drop-downs in dropdown_vars_, searchable lists in searchables_, combos in
 * combos_ and password fields in passwords_. A scripted driver (choose, type_into, press_*) uses
 * those tables to act like a person, refusing texts a field does not offer. Pressing OK runs
 * insert_formula_and_close, which defers the write, rechecks the chosen columns against the
 * workbook's current first rows, writes the formula and closes. The picking_ and
 * insertion_pending_ flags make buttons ignore presses while a range box is open or a write is
 * under way.
 */
#include "dialogs/base/chart_dialog_base.h"

#include <algorithm>
#include <stdexcept>

#include "core/status.h"
#include "core/utf8.h"
#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/dialog_replay.h"
#include "dialogs/base/formula_text.h"
#include "host/services/services.h"

namespace bx::panel {

// Turns a table into texts: text cells are kept, and every other value becomes its py_str text, so
// 3.0 becomes "3.0" and true becomes "True".
CellArray example_table_texts(const ExampleTable& table) {
  if (table.empty()) return CellArray();
  // The first row sets the width; a longer row is cut to it, and a shorter row leaves its
  // remaining cells as default values.
  const std::size_t m = table.front().size();
  CellArray out(table.size(), m);
  for (std::size_t r = 0; r < table.size(); ++r)
    for (std::size_t c = 0; c < m && c < table[r].size(); ++c) {
      const Value& v = table[r][c];
      out.at(r, c) = v.is_text() ? v : Value(py_str(v));
    }
  return out;
}

// ---- Construction and lifecycle ------------------------------------------

ChartDialogBase::ChartDialogBase(const std::string& title, double width_ratio, double height_ratio)
    : view_(make_dialog_view()), host_(&dialog_host()) {
  // The environment hook sees the new view before anything is set on it.
  if (auto& hook = dialog_environment().on_new_view) hook(*view_);
  view_->set_title(title);
  view_->set_icon(dialog_icon_path());  // a refused icon keeps the default one
  // Runs pending layout so requested_size reflects the content before the size is derived from it
  // and the screen ratios.
  view_->update_idletasks();
  Size size = dialog_size(view_->requested_size(), view_->screen_size(), width_ratio, height_ratio);
  view_->set_geometry(size_geometry(size));
  view_->set_resizable(true);
}

ChartDialogBase::~ChartDialogBase() = default;

void ChartDialogBase::center_window() {
  view_->update_idletasks();
  view_->set_geometry(centered_geometry(view_->current_size(), view_->screen_size()));
}

void ChartDialogBase::make_buttons(std::function<void()> on_ok) {
  // The strip fills these through the pointers; they stay 0 if it sets nothing.
  WidgetId ok = 0, cancel = 0;
  view_->add_button_strip(
      [this, on_ok = std::move(on_ok)] {
        // The picking_ check also keeps OK inert while the modal range box is open.
        if (insertion_pending_ || picking_) return;  // the first OK is still being written
        on_ok();
      },
      [this] {
        // Cancel closes the dialog unless a range box is open.
        if (!picking_) view_->destroy();
      },
      &ok, &cancel);
  ok_button_ = ok;
  cancel_button_ = cancel;
  // The person sees where OK writes: the cell was chosen before the dialog
  // opened, and nothing done meanwhile moves it.
  if (const std::string at = host_->target_cell(); !at.empty()) view_->set_strip_note("公式写入单元格：" + at);
}

void ChartDialogBase::show() {
  // A dialog already closed (for example by a failed setup) is not shown.
  if (view_->destroyed()) return;
  view_->fit_content();
  center_window();
  view_->grab_and_focus();
  // Queued scripted steps are started before run_modal, so the replay drives the dialog from
  // inside its modal loop; replay_ keeps the replay alive while the dialog lives.
  if (auto steps = services().take_dialog_steps(); !steps.empty()) {
    replay_ = std::make_unique<DialogReplay>(*this, std::move(steps));
    replay_->start();
  }
  view_->run_modal();
}

void ChartDialogBase::show_error(const std::string& message) {
  // In scripted mode the error goes through the services box (message first, then title) and not
  // through the view.
  if (services().scripted()) {
    services().error_box(message, kErrorTitle);
    return;
  }
  view_->error_box(kErrorTitle, message);
}

FieldVar& ChartDialogBase::var(const std::string& name) const {
  auto it = variables_.find(name);
  // Unknown names throw instead of creating an entry, since variables_ holds only fields made by
  // the make_* methods.
  if (it == variables_.end()) throw std::out_of_range("no field named " + name);
  return *it->second;
}

// ---- Help strip and example sheet ----------------------------------------

void ChartDialogBase::add_utility_buttons(const std::string& help_link_text, const std::string& help_link_url,
                                          const std::string& example_button_text,
                                          std::function<void()> example_button_command) {
  // Kept in help_link_ so press_help_link can run the same action as a click.
  help_link_ = [this, help_link_url] {
    if (!picking_) host_->open_url(help_link_url);
  };
  WidgetId button = 0;
  view_->add_utility_strip(help_link_text, help_link_, example_button_text,
                           [this, example_button_command = std::move(example_button_command)] {
                             if (!picking_) example_button_command();
                           },
                           &button);
  example_button_ = button;
}

void ChartDialogBase::create_example_data_sheet(const std::string& sheet_name, const ExampleTable& data) {
  try {
    // Numbers go in as numbers: what the spreadsheet stores when a sample
    // table's numeric texts land in General-format cells, so the charts
    // calculate on the sample sheet.
    Status s = host_->create_example_sheet(sheet_name, CellArray::from_rows(data));
    // On failure the error is shown and the dialog stays open; it closes only after the sheet is
    // made.
    if (!s.ok()) {
      show_error("创建示例数据失败: " + s.message());
      return;
    }
    view_->destroy();
  } catch (const std::exception& e) {
    show_error(std::string("创建示例数据失败: ") + e.what());
  }
}

// ---- Formula insertion ---------------------------------------------------

void ChartDialogBase::show_progress(const std::string& message) { view_->show_progress(message); }

void ChartDialogBase::hide_progress() {
  // Hiding is skipped once the dialog is closed, as happens after a successful write.
  if (view_->destroyed()) return;
  view_->hide_progress();
}

void ChartDialogBase::insert_formula_and_close() {
  // A second OK while the first write is pending does nothing.
  if (insertion_pending_) return;
  insertion_pending_ = true;
  show_progress("正在处理...");
  // The write runs from the event loop 100 ms later, after the progress message has been put up.
  view_->after(100, [this] { do_insert_formula(); });
}

void ChartDialogBase::do_insert_formula() {
  try {
    // The columns are checked first; the formula is written only if every chosen column is still
    // in its range's first row.
    Status s = check_columns_now();
    if (s.ok()) s = host_->write_formula(formula_, is_return_array_, text_reads_);
    if (s.ok()) {
      view_->destroy();
    } else {
      show_error("插入公式失败: " + s.message());
    }
  } catch (const std::exception& e) {
    show_error(std::string("插入公式失败: ") + e.what());
  }
  // Progress is hidden and the pending flag cleared on every path, so a failed write lets OK be
  // pressed again.
  hide_progress();
  insertion_pending_ = false;
}

// ---- Pickers -------------------------------------------------------------

void ChartDialogBase::pick_action(bool is_cell, std::shared_ptr<FieldVar> var) {
  // A second picker press while one range box is open is ignored.
  if (picking_) return;  // the range box is open already
  try {
    // The range box is modal: the dialog takes no input until it closes.
    picking_ = true;
    view_->set_blocked(true);
    // Its destructor clears picking_ and unblocks the view however the pick ends, including when
    // pick_range throws.
    struct Unblock {
      ChartDialogBase& d;
      ~Unblock() {
        d.picking_ = false;
        d.view_->set_blocked(false);
      }
    };
    auto picked = [&] {
      Unblock unblock{*this};
      return host_->pick_range(is_cell ? "请选取单元格" : "请框选数据区域", "选择区域");
    }();
    // The dialog may have been closed while the range box was open; nothing more is done to it
    // then.
    if (view_->destroyed()) return;
    if (!picked.ok()) {
      show_error("选择失败: " + picked.status().message());
      return;
    }
    // A successful result holding no range means the person cancelled.
    if (!picked.value()) return;  // cancelled
    const PickedRange& p = *picked.value();
    // Only one contiguous area is accepted, and a cell field also needs exactly one cell.
    if (p.areas > 1) {
      show_error("选择失败: 只能选择一个连续区域");
      return;
    }
    if (is_cell && p.cells > 1) {
      show_error("只能选择一个单元格");
      return;
    }
    var->set(p.address);  // runs the write traces (column refill)
  } catch (const std::exception& e) {
    show_error(std::string("选择失败: ") + e.what());
  }
}

WidgetId ChartDialogBase::make_range_selector(const std::string& label_text, const std::string& var_name,
                                              bool is_cell) {
  // A picked field starts empty and is marked kPicked, so type_into refuses typed text for it.
  auto var = view_->new_var("");
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kPicked);
  WidgetId pick = 0;
  WidgetId row = view_->add_selector_row(label_text, *var, false, [this, is_cell, var] { pick_action(is_cell, var); },
                                         &pick);
  pick_buttons_[var_name] = pick;
  controls_[var_name] = row;
  return row;
}

WidgetId ChartDialogBase::make_input_selector(const std::string& label_text, const std::string& var_name,
                                              bool is_cell, const std::string& default_value) {
  // Unlike make_range_selector this field starts with default_value and is marked kTyped, so a
  // script may type into it.
  auto var = view_->new_var(default_value);
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kTyped);
  WidgetId pick = 0;
  WidgetId row = view_->add_selector_row(label_text, *var, true, [this, is_cell, var] { pick_action(is_cell, var); },
                                         &pick);
  pick_buttons_[var_name] = pick;
  controls_[var_name] = row;
  return row;
}

// Returns title_arg's form of the text.
std::string ChartDialogBase::format_input_selector_value(const std::string& value) { return title_arg(value); }

// ---- Drop-downs from a header row ----------------------------------------

WidgetId ChartDialogBase::make_dropdown(const std::string& label_text, const std::string& var_name,
                                        const std::vector<std::string>& options) {
  auto var = view_->new_var("");
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kDropdown);
  WidgetId row = view_->add_dropdown_row(label_text, *var, options);
  // Keyed by the row's widget id, which update_dropdown_options and choose use to find the
  // variable.
  dropdown_vars_[row] = var;
  // The first option is selected; with no options the field stays empty.
  if (!options.empty()) var->set(options.front());
  controls_[var_name] = row;
  return row;
}

std::vector<Value> ChartDialogBase::get_first_row_values(const std::string& range_address) {
  // Cleared first, so an empty address or a failed read leaves no header for
  // update_dropdown_options to record.
  last_header_.reset();
  if (range_address.empty()) return {};
  try {
    auto values = host_->first_row_values(range_address);
    if (!values.ok()) {
      show_error("获取列名失败: " + values.status().message());
      return {};
    }
    // Remembers which range this row came from and its names as header_text shows them, for the
    // recheck at OK.
    last_header_ = HeaderRow{range_address, {}};
    for (const auto& v : *values) last_header_->names.push_back(header_text(v));
    return std::move(values).value();
  } catch (const std::exception& e) {
    show_error(std::string("获取列名失败: ") + e.what());
    return {};
  }
}

void ChartDialogBase::update_dropdown_options(std::optional<WidgetId> dropdown_frame, const std::vector<Value>& values,
                                              int default_index) {
  if (!dropdown_frame) return;
  std::vector<std::string> items;
  items.reserve(values.size());
  for (const auto& v : values) items.push_back(header_text(v));
  view_->set_dropdown_items(*dropdown_frame, items);
  // Filled from the first row just read: OK checks the choice against it again.
  if (last_header_ && last_header_->names == items) header_of_[*dropdown_frame] = *last_header_;
  else header_of_.erase(*dropdown_frame);
  // at() throws if the frame is not a drop-down made by make_dropdown.
  auto& var = dropdown_vars_.at(*dropdown_frame);
  // An out-of-range default_index leaves the current text in place; only an empty list clears it.
  if (!items.empty() && default_index >= 0 && default_index < static_cast<int>(items.size())) {
    var->set(items[default_index]);
  } else if (items.empty()) {
    var->set("");
  }
}

Status ChartDialogBase::check_columns_now() {
  // Each address is read from the workbook at most once per check, however many fields use it.
  std::map<std::string, std::vector<std::string>> now;  // address -> its first row as the book holds it now
  auto first_row = [&](const std::string& address) -> Result<const std::vector<std::string>*> {
    auto it = now.find(address);
    if (it == now.end()) {
      auto values = host_->first_row_values(address);
      if (!values.ok()) return values.status();
      std::vector<std::string> names;
      for (const auto& v : *values) names.push_back(header_text(v));
      it = now.emplace(address, std::move(names)).first;
    }
    return &it->second;
  };
  auto heads = [](const std::vector<std::string>& row, const std::string& name) {
    return std::find(row.begin(), row.end(), name) != row.end();
  };
  // For drop-downs filled from a header: a choice that was a column then must still be one now.
  for (const auto& [row, header] : header_of_) {
    const std::string chosen = dropdown_vars_.at(row)->get();
    if (chosen.empty() || !heads(header.names, chosen))
      continue;  // not a column of that row (a text kept beyond a shorter one)
    auto names = first_row(header.address);
    if (!names.ok()) return names.status();
    if (!heads(**names, chosen))
      return Status::InvalidArgument("列“" + shown_text(chosen) + "”已不在区域 " + shown_text(header.address) +
                                     " 的第一行中（文件已在别处更改）；请重新选择数据区域");
  }
  // Typed column names must each appear in their range's current first row; the first missing one
  // stops the check.
  for (const auto& typed : named_columns_) {
    auto names = first_row(typed.range);
    if (!names.ok()) return names.status();
    for (const auto& name : typed.names) {
      if (heads(**names, name)) continue;
      // What the row holds, the first few columns.
      constexpr std::size_t kListed = 20;
      std::string listed;
      for (std::size_t i = 0; i < (*names)->size() && i < kListed; ++i)
        listed += (i ? "、" : "") + shown_text((**names)[i]);
      // With 25 columns, the message lists the first 20 and then gives the total of 25.
      if ((*names)->size() > kListed) listed += "… 共 " + std::to_string((*names)->size()) + " 列";
      return Status::InvalidArgument("列“" + shown_text(name) + "”不在区域 " + shown_text(typed.range) +
                                     " 的第一行中（第一行: " + listed + "）；请改正列名或重新选择数据区域");
    }
  }
  return Status::Ok();
}

// ---- Plain fields --------------------------------------------------------

WidgetId ChartDialogBase::make_checkbox(const std::string& label_text, const std::string& var_name,
                                        bool default_value) {
  // A checkbox holds "1" or "0" as text; type_into accepts only these two.
  auto var = view_->new_var(default_value ? "1" : "0");
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kCheckbox);
  WidgetId row = view_->add_checkbox_row(label_text, *var);
  controls_[var_name] = row;
  return row;
}

WidgetId ChartDialogBase::make_entry(const std::string& label_text, const std::string& var_name,
                                     const std::string& default_value) {
  auto var = view_->new_var(default_value);
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kTyped);
  WidgetId row = view_->add_entry_row(label_text, *var);
  controls_[var_name] = row;
  return row;
}

WidgetId ChartDialogBase::make_button(const std::string& label_text, std::function<void()> callback) {
  // Button presses are ignored while a range box is open; the caption is both the control key and
  // the key press_button uses.
  WidgetId b = view_->add_full_button(label_text, [this, callback = std::move(callback)] {
    if (!picking_) callback();
  });
  controls_[label_text] = b;
  buttons_[label_text] = b;
  return b;
}

// ---- Searchable drop-down ------------------------------------------------

struct ChartDialogBase::Searchable {
  std::vector<std::string> options;
  std::vector<std::string> values;  // empty: an option stands for itself
  // Maps a shown option to the value at the same index; with values empty, or shorter than
  // options, an option returns itself.
  std::string value_of(const std::string& item) const {
    for (std::size_t i = 0; i < options.size() && i < values.size(); ++i)
      if (options[i] == item) return values[i];
    return item;
  }
  std::shared_ptr<FieldVar> var;
  WidgetId row = 0;
  // Counts focus changes so a delayed hide can tell whether it is still current.
  unsigned long focus_changes = 0;
  // Tests membership in the options, not the values.
  bool lists(const std::string& item) const { return std::find(options.begin(), options.end(), item) != options.end(); }
};

WidgetId ChartDialogBase::make_searchable_dropdown(const std::string& label_text, const std::string& var_name,
                                                   std::vector<std::string> options, int /*default_index: unused*/,
                                                   std::vector<std::string> values) {
  auto var = view_->new_var("");
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kSearchable);
  auto s = std::make_shared<Searchable>();
  s->options = std::move(options);
  s->values = std::move(values);
  s->var = var;
  DialogView::SearchHooks hooks;
  hooks.on_select = [this, s](const std::string& item) {
    // Writing the mapped value also fires the write trace, which refilters the list to match it.
    s->var->set(s->value_of(item));
    view_->show_list(s->row, false);
  };
  // The list hides 100 ms after the entry loses the focus, unless the focus
  // came back in the meantime (a quick Tab and Shift+Tab): each focus change
  // makes the hide scheduled before it stale.
  hooks.on_focus_in = [this, s] {
    ++s->focus_changes;
    view_->show_list(s->row, true);
  };
  hooks.on_focus_out = [this, s] {
    // Example: focus out sets the count to 5 and schedules a hide for 5; a focus in makes it 6, so
    // the hide does nothing.
    const unsigned long scheduled_at = ++s->focus_changes;
    view_->after(100, [this, s, scheduled_at] {
      if (!view_->destroyed() && s->focus_changes == scheduled_at) view_->show_list(s->row, false);
    });
  };
  s->row = view_->add_searchable_row(label_text, *var, std::move(hooks));
  // Each write to the field, typed or chosen, refilters the list against the new text.
  var->trace_write([this, s] { view_->set_list_items(s->row, filter_options(s->options, s->var->get())); });
  view_->set_list_items(s->row, s->options);
  searchables_[var_name] = s;
  controls_[var_name] = s->row;
  return s->row;
}

void ChartDialogBase::choose_listed(const std::string& var_name, const std::string& item) {
  // at() throws for a name that is not a searchable drop-down; the text is not checked here, which
  // choose does first.
  auto& s = searchables_.at(var_name);
  s->var->set(s->value_of(item));
  view_->show_list(s->row, false);
}

// ---- Value-mapped combo --------------------------------------------------

struct ChartDialogBase::Combo {
  // Parallel lists: display[i] is what the combo shows and actual[i] is what the field gets.
  std::vector<std::string> display, actual;
  // The combo shows display_var; the field in variables_ holds the matching actual value.
  std::shared_ptr<FieldVar> display_var;
  std::function<void(const std::string&)> callback;
  std::string var_name;
  std::function<void()> select;
};

WidgetId ChartDialogBase::make_combo(const std::string& label_text, const std::string& var_name,
                                     const std::vector<std::pair<std::string, std::string>>& options,
                                     std::optional<std::string> default_value,
                                     std::function<void(const std::string&)> callback) {
  auto c = std::make_shared<Combo>();
  for (const auto& [d, v] : options) {
    c->display.push_back(d);
    c->actual.push_back(v);
  }
  c->callback = std::move(callback);
  c->var_name = var_name;
  auto var = view_->new_var("");
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kCombo);
  c->display_var = view_->new_var("");
  Combo* cp = c.get();  // owned by combos_ for the dialog's life
  // Finds the shown text among the display entries and writes its actual value; text that is not
  // listed clears the field.
  c->select = [this, cp] {
    Combo* c = cp;
    auto& field = variables_.at(c->var_name);  // looked up at each choice
    const std::string chosen = c->display_var->get();
    std::size_t i = 0;
    while (i < c->display.size() && c->display[i] != chosen) ++i;
    if (i == c->display.size()) {
      field->set("");
      return;
    }
    field->set(c->actual[i]);
    if (!c->callback) return;
    // A callback refusing the value with invalid_argument or a value-kind CallError clears the
    // field; any other CallError kind propagates.
    try {
      c->callback(c->actual[i]);
    } catch (const std::invalid_argument&) {
      field->set("");
    } catch (const CallError& e) {
      if (e.kind() != CallError::Kind::kValue) throw;
      field->set("");
    }
  };
  WidgetId row = view_->add_combo_row(label_text, *c->display_var, c->display, [cp] { cp->select(); });
  // A default that matches no actual value sets nothing, and both variables stay empty.
  if (default_value) {
    for (std::size_t i = 0; i < c->actual.size(); ++i)
      if (c->actual[i] == *default_value) {
        c->display_var->set(c->display[i]);
        var->set(*default_value);
        break;
      }
  } else if (!c->display.empty()) {
    c->display_var->set(c->display.front());
    var->set(c->actual.front());
  }
  combos_[var_name] = c;
  controls_[var_name] = row;
  return row;
}

void ChartDialogBase::choose_combo(const std::string& var_name, const std::string& display_text) {
  auto& c = combos_.at(var_name);
  // refuse_choice always throws, so unlisted text never reaches the combo.
  if (std::find(c->display.begin(), c->display.end(), display_text) == c->display.end()) {
    std::vector<Choice> choices;
    for (std::size_t i = 0; i < c->display.size(); ++i) choices.push_back({c->display[i], c->actual[i]});
    refuse_choice(var_name, display_text, choices);
  }
  c->display_var->set(display_text);
  c->select();  // what the toolkit's <<ComboboxSelected>> runs
}

// ---- Password field ------------------------------------------------------

WidgetId ChartDialogBase::make_password_entry(const std::string& label_text, const std::string& var_name,
                                              const std::string& default_value) {
  auto var = view_->new_var(default_value);
  variables_[var_name] = var;
  add_field(var_name, label_text, Fill::kTyped);
  // Both the look callbacks and the table share the entry; the table keeps it for password_entry.
  auto entry = std::make_shared<PasswordEntry>(var);
  // Shared so the callbacks read the id that add_password_row writes through the pointer after
  // they are made.
  auto entry_id = std::make_shared<WidgetId>(0);
  WidgetId row = view_->add_password_row(
      label_text, *var,
      [this, entry, entry_id] {
        entry->focus_in();
        view_->set_entry_look(*entry_id, entry->look());
      },
      [this, entry, entry_id] {
        entry->focus_out();
        view_->set_entry_look(*entry_id, entry->look());
      },
      [this, entry, entry_id] {
        entry->toggle_visibility();
        view_->set_entry_look(*entry_id, entry->look());
      },
      entry_id.get());
  // Applies the starting look before any focus change.
  view_->set_entry_look(*entry_id, entry->look());
  passwords_[var_name] = entry;
  controls_[var_name] = row;
  return row;
}

PasswordEntry* ChartDialogBase::password_entry(const std::string& var_name) {
  auto it = passwords_.find(var_name);
  // Null for names not made by make_password_entry.
  return it == passwords_.end() ? nullptr : it->second.get();
}

// ---- Driving ---------------------------------------------------------------

void ChartDialogBase::choose(const std::string& var_name, const std::string& text) {
  // Searchable lists are tried first, then combos, then plain drop-downs; other fields throw
  // invalid_argument.
  if (auto s = searchables_.find(var_name); s != searchables_.end()) {
    // refuse_choice throws, so only listed texts reach choose_listed.
    if (!s->second->lists(text)) refuse_choice(var_name, text, listed(s->second->options));
    return choose_listed(var_name, text);
  }
  if (combos_.count(var_name)) return choose_combo(var_name, text);
  auto row = controls_.find(var_name);
  // A plain drop-down is checked against the items it shows now, not those it was made with.
  if (row != controls_.end() && dropdown_vars_.count(row->second)) {
    auto items = view_->dropdown_items(row->second);
    if (std::find(items.begin(), items.end(), text) == items.end()) refuse_choice(var_name, text, listed(items));
    dropdown_vars_.at(row->second)->set(text);
    return;
  }
  throw std::invalid_argument("没有可选择的字段: " + shown_text(var_name));
}

void ChartDialogBase::type_into(const std::string& var_name, const std::string& text) {
  auto it = fills_.find(var_name);
  // The name must be registered both as a field and as a variable.
  if (it == fills_.end() || !variables_.count(var_name)) throw std::invalid_argument("没有字段: " + shown_text(var_name));
  const auto& [fill, label] = it->second;
  switch (fill) {
    case Fill::kTyped:
    // Typing into a searchable entry sets the text as given, and the write trace filters the list.
    case Fill::kSearchable:  // its entry is typed into; the list filters
      var(var_name).set(text);
      return;
    case Fill::kPicked:
      throw RefusedAnswer("字段 " + shown_text(var_name) + "（" + shown_text(label) +
                          "）只能用“选择”按钮选取（pick 步骤），不能输入");
    case Fill::kCheckbox:
      // Any text other than "1" or "0" is refused, listing both choices.
      if (text != "1" && text != "0") refuse_choice(var_name, text, {{"1", "勾选"}, {"0", "不勾选"}});
      var(var_name).set(text);
      return;
    case Fill::kCombo: {
      // The text shown first, then the value a choice writes.
      const Combo& c = *combos_.at(var_name);
      // Example: for options {("Red","r")}, "Red" and "r" both choose "Red"; any other text
      // reaches choose_combo and is refused there.
      if (std::find(c.display.begin(), c.display.end(), text) != c.display.end()) return choose_combo(var_name, text);
      for (std::size_t i = 0; i < c.actual.size(); ++i)
        if (c.actual[i] == text) return choose_combo(var_name, c.display[i]);
      return choose_combo(var_name, text);  // refused, naming the choices
    }
    case Fill::kDropdown:
      return choose(var_name, text);
  }
}

void ChartDialogBase::add_field(const std::string& var_name, const std::string& label, Fill fill) {
  // Example: "Data range\nhint" is stored as "Data range"; a label with no newline is kept whole.
  fills_[var_name] = {fill, label.substr(0, label.find('\n'))};  // its first line names it (a hint may follow)
}

std::vector<ChartDialogBase::Choice> ChartDialogBase::listed(const std::vector<std::string>& items) {
  std::vector<Choice> out;
  // Each item stands for itself, so refuse_choice shows it once with no value in brackets.
  for (const auto& item : items) out.push_back({item, item});
  return out;
}

void ChartDialogBase::refuse_choice(const std::string& var_name, const std::string& text,
                                    const std::vector<Choice>& choices) const {
  // Each choice as “shown”, or “shown”(value) when the value differs. A long
  // list (a header row, the map names) is cut after its first few.
  constexpr std::size_t kListed = 20;
  std::string offered;
  // Example: choice ("Red","r") shows as “Red”(r); ("x","x") shows as “x”.
  for (std::size_t i = 0; i < choices.size() && i < kListed; ++i) {
    offered += (i ? "、" : "") + ("“" + shown_text(choices[i].first) + "”");
    if (choices[i].second != choices[i].first) offered += "(" + shown_text(choices[i].second) + ")";
  }
  if (choices.size() > kListed) offered += "… 共 " + std::to_string(choices.size()) + " 项";
  // The field's label is added when the name is registered; otherwise only the name is shown.
  auto it = fills_.find(var_name);
  const std::string field = shown_text(var_name) + (it == fills_.end() ? " " : "（" + shown_text(it->second.second) + "）");
  // Always throws; callers rely on this to stop before setting an unlisted value.
  throw RefusedAnswer("“" + shown_text(text) + "”不在字段 " + field + "的列表中；" +
                      (choices.empty() ? std::string("列表为空") : "可选: " + offered));
}

void ChartDialogBase::press_pick(const std::string& var_name) {
  auto it = pick_buttons_.find(var_name);
  if (it == pick_buttons_.end()) throw std::invalid_argument("没有带“选择”按钮的字段: " + shown_text(var_name));
  // Invoking the widget runs the same callback as a click, including its picking_ guard.
  view_->invoke(it->second);
}

void ChartDialogBase::press_button(const std::string& caption) {
  auto it = buttons_.find(caption);
  if (it == buttons_.end()) throw std::invalid_argument("没有按钮: " + shown_text(caption));
  view_->invoke(it->second);
}

void ChartDialogBase::press_ok() {
  // The OK and Cancel ids exist only after make_buttons has run.
  if (!ok_button_) throw std::logic_error("dialog has no OK button");
  view_->invoke(*ok_button_);
}

void ChartDialogBase::press_cancel() {
  if (!cancel_button_) throw std::logic_error("dialog has no Cancel button");
  view_->invoke(*cancel_button_);
}

void ChartDialogBase::press_example() {
  // Set only by add_utility_buttons.
  if (!example_button_) throw std::logic_error("dialog has no example button");
  view_->invoke(*example_button_);
}

void ChartDialogBase::press_help_link() {
  // Does nothing when add_utility_buttons never ran, unlike the other press_* methods, which
  // throw.
  if (help_link_) help_link_();
}

}  // namespace bx::panel
