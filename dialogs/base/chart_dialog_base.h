// ChartDialogBase: the base of every dialog that leads the user through the
// arguments of one worksheet function and writes the finished formula into
// the active cell.
//
// A dialog owns one window (its own Tk root, through a DialogView) sized from
// fractions of the screen; field builders add labelled rows and register each
// field's variable in variables() and its row in controls(); show() runs the
// window modally until it is destroyed (Cancel, the close box, a successful
// insertion or example sheet). The base never calls a subclass by name: a
// subclass hands in its on_ok, its example-data builder and its refill trace.
//
// Ownership: the dialog owns its view; the host belongs to the environment.
// Thread: the thread that created the dialog, inside its own event loop.
// Failure: operations that talk to the workbook show an error box titled
// "错误" with a fixed prefix and leave the dialog open; a failing constructor
// throws and destroys the half-built window with the object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"
#include "dialogs/base/dialog_host.h"
#include "dialogs/base/dialog_view.h"
#include "dialogs/base/field_var.h"
#include "dialogs/base/password_entry.h"

namespace bx::panel {

class DialogReplay;

// A sample table: header row first, every row as long as the header.
using ExampleTable = std::vector<std::vector<Value>>;

// The table as one rectangular array of texts, each number in the text form
// it shows with (3.5 -> "3.5", 100 -> "100", 1.0 -> "1.0").
CellArray example_table_texts(const ExampleTable& table);

inline constexpr const char* kErrorTitle = "错误";

// An answer no person could give the dialog: a text that is none of a
// list's choices, or a text typed into a field only its "选择" fills. The
// message names the field and what it offers. (A step naming no field or
// button at all is a plain std::invalid_argument.)
class RefusedAnswer : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class ChartDialogBase {
 public:
  // Description: "图表对话框基类，提供通用功能".
  ChartDialogBase(const std::string& title, double width_ratio = 0.5, double height_ratio = 0.5);
  virtual ~ChartDialogBase();
  ChartDialogBase(const ChartDialogBase&) = delete;
  ChartDialogBase& operator=(const ChartDialogBase&) = delete;

  // ---- Window and lifecycle ---------------------------------------------
  void center_window();
  // The OK/Cancel strip; above its buttons the cell OK writes into, when the
  // host names one ("公式写入单元格：Sheet1!H1").
  void make_buttons(std::function<void()> on_ok);
  // Centres, grabs, focuses and runs the loop; returns once the window is
  // gone. When the services hand over steps (an answers file), they are
  // replayed inside the loop (dialog_replay.h).
  void show();
  // The replay show() ran, when it ran one.
  const DialogReplay* replay() const { return replay_.get(); }

  // ---- Help strip and example sheet -------------------------------------
  void add_utility_buttons(const std::string& help_link_text, const std::string& help_link_url,
                           const std::string& example_button_text, std::function<void()> example_button_command);
  // Writes the table to a new sheet and closes the dialog; on failure shows
  // "创建示例数据失败: " + the error and stays open.
  void create_example_data_sheet(const std::string& sheet_name, const ExampleTable& data);

  // ---- Formula insertion -------------------------------------------------
  void show_progress(const std::string& message = "正在处理中...");
  void hide_progress();
  // Shows "正在处理..." and writes formula() into the active cell 100 ms later,
  // then closes; a second request while one is pending is ignored.
  void insert_formula_and_close();

  // ---- Fields ------------------------------------------------------------
  WidgetId make_range_selector(const std::string& label_text, const std::string& var_name, bool is_cell = false);
  WidgetId make_input_selector(const std::string& label_text, const std::string& var_name, bool is_cell = false,
                               const std::string& default_value = "");
  // The title rule (see formula_text.h title_arg).
  static std::string format_input_selector_value(const std::string& value);
  WidgetId make_dropdown(const std::string& label_text, const std::string& var_name,
                         const std::vector<std::string>& options);
  WidgetId make_checkbox(const std::string& label_text, const std::string& var_name, bool default_value = false);
  WidgetId make_entry(const std::string& label_text, const std::string& var_name, const std::string& default_value = "");
  WidgetId make_button(const std::string& label_text, std::function<void()> callback);
  // `values`, when given (one per option), is what choosing an option puts
  // into the entry (a code for its shown "code name" text); otherwise the
  // option's own text.
  WidgetId make_searchable_dropdown(const std::string& label_text, const std::string& var_name,
                                    std::vector<std::string> options, int default_index = -1,
                                    std::vector<std::string> values = {});
  // Options are (display text, value) pairs; the field holds the value.
  WidgetId make_combo(const std::string& label_text, const std::string& var_name,
                      const std::vector<std::pair<std::string, std::string>>& options,
                      std::optional<std::string> default_value = std::nullopt,
                      std::function<void(const std::string&)> callback = {});
  WidgetId make_password_entry(const std::string& label_text, const std::string& var_name,
                               const std::string& default_value = "");

  // Hides a field row (its variable keeps its text) or shows it again
  // directly below the row `below`.
  void show_row(WidgetId row, bool shown, WidgetId below) { view_->show_row(row, shown, below); }

  // Header values of a range: empty for an empty address; on failure shows
  // "获取列名失败: " + the error and returns empty.
  std::vector<Value> get_first_row_values(const std::string& range_address);
  // Replaces a drop-down's items and applies the selection rule.
  void update_dropdown_options(std::optional<WidgetId> dropdown_frame, const std::vector<Value>& values,
                               int default_index = 0);

  // Error box titled "错误": the window's own, or, when the services answer
  // from a file (no person to close a box), the services' message box.
  void show_error(const std::string& message);

  // ---- State -------------------------------------------------------------
  const std::map<std::string, std::shared_ptr<FieldVar>>& variables() const { return variables_; }
  const std::map<std::string, WidgetId>& controls() const { return controls_; }
  // The field's variable; throws std::out_of_range for an unknown name.
  FieldVar& var(const std::string& name) const;
  std::string get(const std::string& name) const { return var(name).get(); }
  const std::string& formula() const { return formula_; }
  bool is_return_array() const { return is_return_array_; }
  DialogView& view() { return *view_; }
  DialogHost& host() { return *host_; }
  bool insertion_pending() const { return insertion_pending_; }
  // Whether the range input box of a "选择" is open (the dialog is blocked).
  bool picking() const { return picking_; }

  // ---- Driving the window as a user would (replay, tests) ---------------
  // The "选择" button of a selector field; std::invalid_argument when the
  // field has none.
  void press_pick(const std::string& var_name);
  // A button made by make_button, by its caption; std::invalid_argument when
  // there is none.
  void press_button(const std::string& caption);
  void press_ok();
  void press_cancel();
  void press_example();
  void press_help_link();
  // A choice in a value-mapped combo by its display text
  // (std::invalid_argument when the list has no such text).
  void choose_combo(const std::string& var_name, const std::string& display_text);
  // A choice in a searchable list.
  void choose_listed(const std::string& var_name, const std::string& item);
  // A choice in whatever list the field has: a searchable list, a combo (by
  // display text) or a read-only drop-down. A text the list does not hold is
  // a RefusedAnswer; a field without a list a std::invalid_argument.
  void choose(const std::string& var_name, const std::string& text);
  // Types `text` into a field as a person can (an answers file's `set`). An
  // entry, a password field, an editable selector and a searchable list's
  // entry take any text. A read-only drop-down or option list takes one of
  // its choices, by the text it shows or (an option list) the value it
  // writes, and writes what choosing it writes: the same choice and
  // selection event as choose(). A check box takes "1" or "0". Anything else,
  // and any text for a field only its "选择" fills, is a RefusedAnswer; an
  // unknown field a std::invalid_argument.
  void type_into(const std::string& var_name, const std::string& text);
  PasswordEntry* password_entry(const std::string& var_name);

 protected:
  std::string formula_;
  bool is_return_array_ = false;
  // Addresses formula_ holds as texts that its function reads (a path or an
  // XPath picked as cells): the cell written must lie outside them too.
  std::vector<std::string> text_reads_;
  // Column names formula_ holds in a text (a path typed as "大类,子类"),
  // each to head a column of the range at `range`: checked, as the chosen
  // columns are, against that range's first row as the workbook holds it
  // when the formula is written.
  struct NamedColumns {
    std::string range;
    std::vector<std::string> names;
  };
  std::vector<NamedColumns> named_columns_;

 private:
  struct Searchable;
  struct Combo;
  // How a person fills a field, as its builder made it.
  enum class Fill { kTyped, kPicked, kDropdown, kCombo, kSearchable, kCheckbox };
  void add_field(const std::string& var_name, const std::string& label, Fill fill);
  using Choice = std::pair<std::string, std::string>;  // the text shown, the value written
  static std::vector<Choice> listed(const std::vector<std::string>& items);
  [[noreturn]] void refuse_choice(const std::string& var_name, const std::string& text,
                                  const std::vector<Choice>& choices) const;
  void pick_action(bool is_cell, std::shared_ptr<FieldVar> var);
  void do_insert_formula();
  // Before the formula is written: each column a list holds, chosen from a
  // range's first row, and each name of named_columns_, heads a column of
  // that range as the workbook holds it now (a header renamed elsewhere
  // since the pick, or a name typed that no column has, is refused, naming
  // it, rather than written into a formula that fails).
  Status check_columns_now();

  std::unique_ptr<DialogView> view_;
  DialogHost* host_;
  std::map<std::string, std::shared_ptr<FieldVar>> variables_;
  std::map<std::string, WidgetId> controls_;
  std::map<WidgetId, std::shared_ptr<FieldVar>> dropdown_vars_;  // row -> its variable
  // A first row read: the range's address and its header texts.
  struct HeaderRow {
    std::string address;
    std::vector<std::string> names;
  };
  std::optional<HeaderRow> last_header_;     // the last one read
  std::map<WidgetId, HeaderRow> header_of_;  // drop-down row -> the first row it was filled from
  std::map<std::string, WidgetId> pick_buttons_;
  std::map<std::string, std::pair<Fill, std::string>> fills_;  // field -> how it is filled, its label
  std::map<std::string, WidgetId> buttons_;  // make_button captions
  std::map<std::string, std::shared_ptr<Searchable>> searchables_;
  std::map<std::string, std::shared_ptr<Combo>> combos_;
  std::map<std::string, std::shared_ptr<PasswordEntry>> passwords_;
  std::optional<WidgetId> ok_button_, cancel_button_, example_button_;
  std::function<void()> help_link_;
  bool insertion_pending_ = false;
  bool picking_ = false;
  std::unique_ptr<DialogReplay> replay_;
};

}  // namespace bx::panel
