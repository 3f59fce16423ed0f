// The workbook model: our stand-in for the spreadsheet program's object model.
//
// Application -> Workbooks -> Worksheets -> cells. A Workbook is loaded from
// and saved to real .xlsx files (host/xlsx_reader, host/xlsx_writer). Cells
// hold a value, an optional formula (plain or array) and a style index.
//
// Ownership: a Workbook owns its Worksheets; pointers to worksheets stay valid
// until the sheet is removed or the workbook destroyed. Not thread-safe: all
// calls come from the host's thread (the event loop thread).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/status.h"
#include "core/value.h"
#include "host/a1.h"

namespace bx {

struct Cell {
  Value value;            // the current (or cached) value
  std::string formula;    // without the leading "="; empty when none
  bool array_formula = false;
  RangeRef array_range;   // for the anchor of an array formula
  bool spilled = false;   // value written by an array result of another cell
  int style = 0;          // index into Workbook::styles()
};

// Cell formatting the model keeps per style index.
struct CellStyle {
  std::string number_format = "General";
  bool bold = false;
  bool italic = false;
  bool underline = false;
  long font_color = -1;   // 0xBBGGRR as Excel's Color; -1 none
  long fill_color = -1;
  bool operator==(const CellStyle&) const = default;
};

class Workbook;

class Worksheet {
 public:
  Worksheet(Workbook* book, std::string name) : book_(book), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // Fails when Excel would refuse the name or another sheet has it.
  Status set_name(const std::string& name);
  Workbook* workbook() const { return book_; }
  bool is_chart_sheet() const { return chart_sheet_; }
  void set_chart_sheet(bool v) { chart_sheet_ = v; }

  // ---- Cells -------------------------------------------------------------
  // An absent cell reads as an empty value.
  const Value& value(int row, int col) const;
  void set_value(int row, int col, Value v);
  // nullptr when the cell does not exist.
  const Cell* cell(int row, int col) const;
  Cell& cell_mut(int row, int col);
  void clear_cell(int row, int col);

  // Formula text without "="; empty when none.
  std::string formula(int row, int col) const;
  void set_formula(int row, int col, std::string formula_without_eq);
  void set_array_formula(const RangeRef& range, std::string formula_without_eq);

  // Bulk read of a rectangle (absent cells empty) and bulk write from (r0,c0).
  CellArray read(const RangeRef& r) const;
  void write(int r0, int c0, const CellArray& values);

  // Smallest rectangle holding every non-empty cell or formula; nullopt when
  // the sheet is empty.
  std::optional<RangeRef> used_range() const;

  // Calls fn(row, col, cell) for every stored cell, row-major order.
  template <class Fn>
  void for_each_cell(Fn&& fn) const {
    for (const auto& [r, row] : rows_)
      for (const auto& [c, cell] : row) fn(r, c, cell);
  }

  // ---- Formatting --------------------------------------------------------
  const CellStyle& style(int row, int col) const;
  void set_style(int row, int col, const CellStyle& s);
  void set_number_format(const RangeRef& r, const std::string& fmt);
  void set_bold(const RangeRef& r, bool bold);

  // Column width in character units (Excel's default 8.43); -1 when default.
  double column_width(int col) const;
  void set_column_width(int col, double width);
  const std::map<int, double>& column_widths() const { return col_widths_; }

  std::map<int, std::map<int, Cell>>& rows() { return rows_; }
  const std::map<int, std::map<int, Cell>>& rows() const { return rows_; }

 private:
  friend class Workbook;
  Workbook* book_;
  std::string name_;
  bool chart_sheet_ = false;
  std::map<int, std::map<int, Cell>> rows_;
  std::map<int, double> col_widths_;
};

class Workbook {
 public:
  Workbook() = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Reads an .xlsx file. Fails with a message naming the file when it is
  // missing, not a zip, password-protected or corrupt.
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path);
  // A new workbook with one sheet "Sheet1".
  static std::unique_ptr<Workbook> create();

  // Writes to a temporary file beside `path` and renames it over `path`; on
  // failure the existing file is untouched.
  Status save_as(const std::filesystem::path& path);
  Status save();  // REQUIRES: path() not empty

  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path p) { path_ = std::move(p); }
  std::string name() const { return path_.filename().string(); }

  std::size_t sheet_count() const { return sheets_.size(); }
  Worksheet* sheet(std::size_t index) const { return sheets_[index].get(); }
  Worksheet* sheet(const std::string& name) const;  // nullptr when absent (case-insensitive, as Excel)
  std::size_t index_of(const Worksheet* s) const;
  // Inserts a sheet at `position` (0 = first). Fails on a refused or duplicate name.
  Result<Worksheet*> add_sheet(const std::string& name, std::size_t position);
  Status remove_sheet(const std::string& name);

  Worksheet* active_sheet() const { return sheets_.empty() ? nullptr : sheets_[active_].get(); }
  void activate(const Worksheet* s) { active_ = index_of(s); }

  // Style table: index 0 is the default style.
  int intern_style(const CellStyle& s);
  const CellStyle& style(int index) const { return styles_[index]; }
  const std::vector<CellStyle>& styles() const { return styles_; }

 private:
  std::filesystem::path path_;
  std::vector<std::unique_ptr<Worksheet>> sheets_;
  std::size_t active_ = 0;
  std::vector<CellStyle> styles_{CellStyle{}};
};

}  // namespace bx
