// What a dialog needs of the workbook and the desktop: the range input box,
// the first row of a range, the active cell's formula, example-data sheets
// and the browser.
//
// WorkbookDialogHost is the real one over bx::Application and bx::services();
// tests give a fake. Every failure comes back as a Status whose message the
// dialog shows after its fixed prefix. Dialog thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/status.h"
#include "core/value.h"
#include "host/book/a1.h"

namespace bx {
class BookSession;
class Worksheet;
}  // namespace bx

namespace bx::panel {

// A pick through the range input box.
struct PickedRange {
  // Absolute A1 address; qualified with its sheet ('Sheet 2'!$A$1:$B$5) when
  // picked on another sheet than the active cell's.
  std::string address;
  long long cells = 0;
  std::size_t areas = 1;
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // nullopt when the user cancelled the box.
  virtual Result<std::optional<PickedRange>> pick_range(const std::string& prompt, const std::string& title) = 0;
  // The first row of `address` (unqualified: the active sheet), one value per
  // cell, left to right, unconverted.
  virtual Result<std::vector<Value>> first_row_values(const std::string& address) = 0;
  // Writes `formula` (with its "=") into the active cell: a plain formula,
  // or, when `array` (the dialog's result is an array), a spilling
  // (dynamic-array) formula whose result spills from the cell and follows
  // its size on every calculation. `text_reads` are addresses the formula
  // holds as texts that its function reads all the same (a path picked as
  // cells). Fails when the formula text is refused, when a reference names a
  // sheet the workbook does not have ("工作表不存在: “NoSuch”", as the range
  // box says it), and when the active cell lies inside a range the formula
  // reads, `text_reads` included.
  virtual Status write_formula(const std::string& formula, bool array,
                               const std::vector<std::string>& text_reads) = 0;
  // New sheet `name` (first, active), the table from A1, header bold, columns
  // fitted, the cell right of the header active. The sheet stays when a later
  // step fails.
  virtual Status create_example_sheet(const std::string& name, const CellArray& table) = 0;
  virtual void open_url(const std::string& url) = 0;
  // The cell write_formula() writes into, as the dialog shows it
  // ("Sheet1!H1"); empty when it is whatever cell is active at OK.
  virtual std::string target_cell() const { return {}; }
};

// The real host: the process-wide Application and services. Picks on another
// sheet than the active cell's are written sheet-qualified.
//
// Given the session that holds the book, the dialog's target is the cell
// active when the host is made, held by its sheet's name and its address: the
// formula goes there and nowhere else. Every call reads the book as it is on
// disk now: before the range box opens (and again when an address typed
// there is read), a first row is read, a formula is checked and written or an
// example sheet made, the file is compared with the bytes last read and read
// again when it changed (a person who edits the book in the spreadsheet
// program while a dialog is open sees those edits); what this dialog wrote
// before is then written again on the book read anew, and the target's sheet
// made active again with the target its active cell (the file may have
// another selected), so an address picked without a sheet name lies on the
// target's sheet. While the target's sheet is not in the file (renamed or
// deleted elsewhere) every call is refused naming the cell: nothing is read
// or written elsewhere in its place. A book gone or no longer readable is the
// call's error. A formula or sheet is not written into a book that may not be
// written (a read-only file, BookSession::check_writable()): the dialog shows
// the refusal and stays open, and read_only() keeps it for the writer to end
// with.
class WorkbookDialogHost : public DialogHost {
 public:
  explicit WorkbookDialogHost(BookSession* book = nullptr);

  Result<std::optional<PickedRange>> pick_range(const std::string& prompt, const std::string& title) override;
  Result<std::vector<Value>> first_row_values(const std::string& address) override;
  Status write_formula(const std::string& formula, bool array, const std::vector<std::string>& text_reads) override;
  Status create_example_sheet(const std::string& name, const CellArray& table) override;
  void open_url(const std::string& url) override;
  std::string target_cell() const override;

  // Whether a formula or a sheet was written (the caller then saves).
  bool changed() const { return changed_; }
  // The refusal of the last write refused because the book may not be
  // written ("工作簿 … 是只读文件；未保存"); ok when none was.
  const Status& read_only() const { return read_only_; }

  // One write, as made (the sheet by name: the workbook may be another).
  struct Written {
    std::string sheet;
    CellRef cell;         // a formula's cell; an example sheet's active cell (right of its header)
    std::string formula;  // with its "="; empty: an example sheet named `sheet`
    bool array = false;
    std::vector<std::string> text_reads;
    CellArray table;
  };
  // What was written, in order (after write_again(), as written again).
  const std::vector<Written>& written() const { return written_; }

  // Writes again what was written, in the same order, on the workbook now
  // active: each formula into the same cell of the sheet of that name, each
  // example sheet anew. For a workbook read again because its file changed
  // while the dialog was open (host/book_session.h). The first failure ends
  // it, its message saying what could not be written again (a formula's
  // sheet gone: named with its cell).
  Status write_again();

 private:
  // The book read again when its file changed, and the target checked and
  // made active (see above).
  Status sync();
  // sync(), then the refusal of a write into a book that may not be written.
  Status sync_to_write();
  Status write_formula_at(Worksheet* sheet, CellRef cell, const std::string& formula, bool array,
                          const std::vector<std::string>& text_reads);

  struct Target {
    std::string sheet;
    CellRef cell;
  };
  BookSession* book_;
  std::optional<Target> target_;  // with a session
  std::vector<Written> written_;
  bool changed_ = false;
  bool writing_again_ = false;
  Status read_only_;
};

// "Sheet1!H1": a cell as the messages name it.
std::string cell_name(const std::string& sheet, CellRef cell);

}  // namespace bx::panel
