// The workbook model: our stand-in for the spreadsheet program's object model.
//
// Application -> Workbooks -> Worksheets -> cells. A Workbook is loaded from
// and saved to real .xlsx files by host/xlsx/workbook_file.h. Cells
// hold a value, an optional formula (plain or array) and a style index.
// Sheets also keep column widths, row heights, hyperlinks, conditional
// formats and drawing objects (charts, pictures, shapes) with their position
// in points. Parts of a loaded file the model does not understand (chart XML,
// images, comments, page setup, ...) are kept by the workbook and written
// back unchanged.
//
// Ownership: a Workbook owns its Worksheets; pointers to worksheets stay valid
// until the sheet is removed or the workbook destroyed. Not thread-safe: all
// calls come from the host's thread (the event loop thread).
//
// Value coercion rule (one rule for the whole host):
//   Texts written into cells stay texts. Worksheet::set_value, Worksheet::write
//   and array/formula results store exactly the Value given: "42" stays the
//   text "42", "2024/01/31" stays a text. A number becomes a number, a date
//   Value a date (written with a date number format), an integer a number
//   (see CellValue: cells have no separate whole-number kind).
//   Nothing guesses types from text; only explicit typed input converts
//   (the CLI's typed cell input, and Worksheet::enter_formula, which, like
//   typing into a cell, makes a text starting with "=" a formula; every other
//   text given to enter_formula stays a text).
//   Reason: example-data sheets and listings (file names such as "001",
//   extensions, dates as texts) must read back exactly as written, which is
//   what the spreadsheet does for a range's Value set from texts under the
//   "@" (text) number format, and what keeps results identical everywhere.
#pragma once

#include <filesystem>
#include <algorithm>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell_array.h"
#include "core/data_table.h"
#include "core/status.h"
#include "core/value.h"
#include "host/book/a1.h"

namespace bx {

struct Expr;  // a parsed formula (host/calc/formula.h)

// A formula's text in 32 bytes, as std::string takes, but holding up to 30
// characters in place rather than 15: the formulas filled down a long
// column ("days_in_month(A1048576)") cost no heap block of their own.
// Longer texts take one block.
class FormulaText {
 public:
  FormulaText() noexcept { small_[kSmall] = 0; }
  explicit FormulaText(std::string_view s);
  FormulaText(const FormulaText& o) : FormulaText(o.view()) {}
  FormulaText& operator=(const FormulaText& o);
  FormulaText(FormulaText&& o) noexcept;
  FormulaText& operator=(FormulaText&& o) noexcept;
  ~FormulaText();

  std::string_view view() const noexcept {
    return is_small() ? std::string_view(small_, static_cast<unsigned char>(small_[kSmall]))
                      : std::string_view(large_.data, large_.size);
  }
  bool empty() const noexcept { return view().empty(); }

 private:
  static constexpr std::size_t kSmall = 30;  // small_[kSmall] is the length, or kLarge
  static constexpr unsigned char kLarge = 0xFF;
  bool is_small() const noexcept { return static_cast<unsigned char>(small_[kSmall]) != kLarge; }
  struct Large {
    char* data;
    std::size_t size;
  };
  union {
    char small_[kSmall + 2];
    Large large_;
  };
};
static_assert(sizeof(FormulaText) == 32, "a formula text in four words");

// The value a cell holds: a Value whose numbers are numbers. Whatever is
// stored in a cell (typed input, a file's value, a formula's result, each
// cell of a spilled array or table, a stream's latest value, what a dialog
// or a command writes) passes cell_value (core/value.h) on the way in: an
// integer a function returned is kept as its number, so every reader of
// the cell sees it exactly as the same number typed, also before a save.
class CellValue : public Value {
 public:
  CellValue() noexcept = default;
  CellValue(Value v) noexcept : Value(std::move(v)) {  // NOLINT
    if (is_int()) [[unlikely]] to_number();
  }
  CellValue(const CellValue&) noexcept = default;
  CellValue(CellValue&&) noexcept = default;
  CellValue& operator=(const CellValue&) noexcept = default;
  CellValue& operator=(CellValue&&) noexcept = default;
  CellValue& operator=(Value v) noexcept {
    Value::operator=(std::move(v));
    if (is_int()) [[unlikely]] to_number();
    return *this;
  }
  ~CellValue() = default;

 private:
  void to_number() noexcept;  // the integer held made its number
};

// One stored cell. Only formula cells carry formula data (text, array range,
// parsed form), held behind one pointer so that a value cell stays at 24
// bytes: the flags, column and style sit in the value's unused tail (the
// value may share its padding: nothing copies a Value bytewise); the
// worksheet keeps cells packed per row (see CellStore).
struct Cell {
  [[no_unique_address]] CellValue value;  // the current (or cached) value

 private:
  // A formula's text and parsed form in 56 bytes; the few formulas with an
  // area (array formulas, anchors of spilled results) hold the longer form.
  struct FormulaData {
    FormulaText text;
    // The parsed form, shared with the cells holding copies of the formula,
    // and the place it was parsed for.
    mutable std::shared_ptr<const Expr> parsed;
    mutable int parsed_row = -1;
    mutable std::int16_t parsed_col = -1;
    bool has_area = false;  // a FormulaWithArea
    bool dynamic = false;   // see dynamic_array()
  };
  struct FormulaWithArea : FormulaData {
    RangeRef array_range;
  };
  struct FormulaDelete {
    void operator()(FormulaData* f) const;
  };

 public:
  bool array_formula : 1 = false;
  bool spilled : 1 = false;  // value written by an array result of another cell
  // A date of a result's column that holds times of day: shown with its
  // time also at midnight, as the column's other dates are (a whole day
  // otherwise shows as the day). Set by the calculation with the value and
  // by the .xlsx reader; means nothing for a value that is not a date.
  bool shows_time : 1 = false;

 private:
  friend class CellStore;
  friend class CellRow;
  std::uint16_t col_ = 0;

 public:
  int style = 0;  // index into Workbook::styles()

 private:
  std::unique_ptr<FormulaData, FormulaDelete> f_;

 public:

  Cell() = default;
  Cell(const Cell& o);
  Cell& operator=(const Cell& o);
  Cell(Cell&&) noexcept = default;
  Cell& operator=(Cell&&) noexcept = default;
  ~Cell() = default;

  // Formula text without the leading "="; empty when none.
  std::string_view formula() const { return f_ ? f_->text.view() : std::string_view(); }
  bool has_formula() const { return f_ && !f_->text.empty(); }
  // Sets the formula text (a leading "=" is kept as given) and forgets the
  // parsed form; the array range is kept.
  void set_formula(std::string text_without_eq);
  // Removes the formula text, array range, parsed form and dynamic-array mark.
  void clear_formula() { f_.reset(); }
  // A dynamic-array formula (the spreadsheet's spilling formula, Range.Formula2):
  // its result spills from the cell, its area (array_range) is the extent
  // of its last result and follows the result on every calculation, and it
  // is saved with the dynamic-array cell metadata. Marked by the calculation
  // when a formula's result is an array or table, by the .xlsx reader for a
  // formula saved in that form and by Worksheet::set_spill_formula; kept
  // until the formula is replaced or removed. A plain formula spills too,
  // but is saved as a plain formula until its result first spills. Never
  // set together with array_formula (a fixed-area array formula); setting
  // it on a cell without a formula does nothing.
  bool dynamic_array() const { return f_ && f_->dynamic; }
  void set_dynamic_array(bool v) {
    if (f_) f_->dynamic = v;
  }
  // The anchor of a spill: a formula that is not a fixed-area array formula
  // and is a dynamic-array formula or has an area (its last result spilled).
  bool spill_anchor() const {
    return f_ && !array_formula && (f_->dynamic || f_->has_area);
  }
  // The area of an array formula, or the area an array result spilled into
  // from this anchor; a single cell (the default) when none.
  const RangeRef& array_range() const;
  void set_array_range(const RangeRef& r);
  // The parsed form of formula() for this cell at (row, col), kept by
  // whoever parsed it (the calculation engine). The form holds relative
  // references as distances from its cell (host/calc/formula.h, parse_formula_at)
  // and may be shared by the cells the formula was copied to. nullptr until
  // set, after the text changes, and at any other place than the one it was
  // set for (a cell copied or moved elsewhere).
  const std::shared_ptr<const Expr>& parsed(int row, int col) const;
  void set_parsed(std::shared_ptr<const Expr> expr, int row, int col) const;

  // Column of the cell in its row (kept by the worksheet's store).
  int col() const { return col_; }

 private:
  FormulaData& formula_data();
};
static_assert(sizeof(Cell) <= 32, "a value cell is at most four words");
static_assert(kMaxCols <= 32768, "a column fits the parsed place of a formula");

// The cells of one row, sorted by column: a vector of cells in 16 bytes.
// Its storage is its own, or, for a row a bulk loader set, a piece of the
// store's pool (see CellStore::set_row). Not copyable.
class CellRow {
 public:
  CellRow() = default;
  CellRow(const CellRow&) = delete;
  CellRow& operator=(const CellRow&) = delete;
  ~CellRow() { reset(); }

  Cell* begin() { return data_; }
  Cell* end() { return data_ + size_; }
  const Cell* begin() const { return data_; }
  const Cell* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Cell& operator[](std::size_t i) { return data_[i]; }
  const Cell& operator[](std::size_t i) const { return data_[i]; }
  Cell& back() { return data_[size_ - 1]; }
  const Cell& back() const { return data_[size_ - 1]; }

 private:
  friend class CellStore;
  // Destroys the cells; storage of its own is freed (pool storage stays
  // with the pool).
  void reset();
  // A new empty cell before `at` (storage of its own made when there is no
  // room); the cell's place.
  Cell* insert(Cell* at);
  // Empty cells for the columns of `cols` (ascending, distinct) that the row
  // lacks, in one pass; how many it made.
  std::size_t insert_columns(std::span<const int> cols);
  // Room for `need` cells (storage of its own).
  void reserve(std::uint32_t need);
  void erase(Cell* at);

  Cell* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ : 31 = 0;
  std::uint32_t pooled_ : 1 = 0;
};

// The cells of a worksheet: rows grouped in blocks of 64 under a directory
// indexed by row number, each row a CellRow. The cost of a cell is its Cell
// (24 bytes) plus a share of its row; lookups are a directory index and a
// search in one row. Rows set by set_row (the .xlsx reader's) are carved
// from large pooled blocks (huge pages where the kernel gives them), so a
// loaded sheet costs no allocation per row; a pooled row that later grows
// moves to storage of its own, leaving its piece unused until the store
// goes. Not thread-safe.
class CellStore {
 public:
  CellStore() = default;
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;

  // nullptr when the cell does not exist.
  const Cell* find(int row, int col) const;
  Cell* find(int row, int col) { return const_cast<Cell*>(std::as_const(*this).find(row, col)); }
  // The cell, made (empty) when absent. Appending at the end of a row is
  // the cheap case. Throws std::out_of_range for a cell outside the sheet
  // (0 <= row < kMaxRows, 0 <= col < kMaxCols).
  Cell& get(int row, int col);
  // The cells of row `row` at the columns `cols` (ascending, distinct),
  // made (empty) where absent, in one pass over the row: a result written
  // into the middle of a long row moves the row's later cells once, not
  // once a cell. Throws std::out_of_range as get() does.
  void add_cells(int row, std::span<const int> cols);
  // Removes the cell; nothing when absent.
  void erase(int row, int col);
  // Replaces row `row` with the (column, cell) pairs of `cells`, in any
  // order (of two cells for one column the later wins); the row takes
  // exactly the memory its cells need, from the pool. `cells` is left
  // empty, ready for the next row. For bulk loaders. REQUIRES: columns in
  // [0, kMaxCols).
  void set_row(int row, std::vector<std::pair<int, Cell>>& cells);

  bool empty() const { return cells_ == 0; }
  std::size_t cell_count() const { return cells_; }
  std::size_t row_count() const { return rows_; }

  // fn(row, CellRow& cells) for every non-empty row, ascending.
  template <class Fn>
  void for_each_row(Fn&& fn) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const Block* blk = blocks_[b].get();
      if (!blk) continue;
      for (int i = 0; i < kBlockRows; ++i)
        if (!blk->rows[i].empty()) fn(static_cast<int>(b * kBlockRows + i), blk->rows[i]);
    }
  }
  // fn(row, const CellRow&) for every non-empty row in [r0, r1].
  template <class Fn>
  void for_each_row_in(int r0, int r1, Fn&& fn) const {
    if (r0 < 0) r0 = 0;
    for (std::size_t b = static_cast<std::size_t>(r0) / kBlockRows; b < blocks_.size(); ++b) {
      const Block* blk = blocks_[b].get();
      if (!blk) continue;
      for (int i = 0; i < kBlockRows; ++i) {
        int r = static_cast<int>(b * kBlockRows + i);
        if (r < r0) continue;
        if (r > r1) return;
        if (!blk->rows[i].empty()) fn(r, blk->rows[i]);
      }
    }
  }
  // The first cell of a sorted row at or after `col` (declared before its
  // users: its return type is deduced).
  template <class V>
  static auto lower_col(V& cells, int col) {
    return std::lower_bound(cells.begin(), cells.end(), col,
                            [](const Cell& c, int k) { return int{c.col_} < k; });
  }

  // fn(row, col, Cell&) for every cell in the rectangle, row-major; the
  // cost follows the stored cells.
  template <class Fn>
  void for_each_in(const RangeRef& r, Fn&& fn) {
    for_each_row_in(r.r0, r.r1, [&](int row, const CellRow& cells) {
      auto& mut = const_cast<CellRow&>(cells);
      for (auto it = lower_col(mut, r.c0); it != mut.end() && it->col_ <= r.c1; ++it) fn(row, int{it->col_}, *it);
    });
  }
  template <class Fn>
  void for_each_in(const RangeRef& r, Fn&& fn) const {
    for_each_row_in(r.r0, r.r1, [&](int row, const CellRow& cells) {
      for (auto it = lower_col(cells, r.c0); it != cells.end() && it->col_ <= r.c1; ++it)
        fn(row, int{it->col_}, *it);
    });
  }

 private:
  static constexpr int kBlockRows = 64;
  struct Block {
    CellRow rows[kBlockRows];
  };
  struct PoolBlock {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0, used = 0;
  };
  CellRow* row_of(int row, bool make);
  // Uninitialised room for n cells from the pool.
  Cell* pooled(std::size_t n);
  // Declared before the rows: the rows' cells are destroyed first.
  std::vector<PoolBlock> pool_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t cells_ = 0;
  std::size_t rows_ = 0;
};

// Cell formatting the model keeps per style index.
struct CellStyle {
  std::string number_format = "General";
  bool bold = false;
  bool italic = false;
  bool underline = false;
  long font_color = -1;   // 0xBBGGRR as Excel's Color; -1 none
  long fill_color = -1;
  // Index of the cell format in the file the style was read from: what the
  // model does not keep (borders, alignment, font name and size) is taken
  // from there when the workbook is written back; -1 none.
  int source_xf = -1;
  bool operator==(const CellStyle&) const = default;
};

// A link in a cell (Excel's Hyperlink): to a place in this workbook
// (`sub_address`, e.g. "Sheet 2!A1") or to an outside `address` (URL, file).
struct Hyperlink {
  std::string address;      // empty for a place in this workbook
  std::string sub_address;  // place in the workbook; may be empty
  std::string display;      // text shown (ScreenTip aside); empty: the cell's text
  std::string tooltip;
  bool operator==(const Hyperlink&) const = default;
};

// What a conditional format applies when its condition holds (the
// spreadsheet's differential format): the settings Interior.Color,
// Font.Color/Bold/Italic/Underline and Borders(xlRight).
struct CfFormat {
  long fill_color = -1;              // 0xBBGGRR; -1 none
  long font_color = -1;              // 0xBBGGRR; -1 none
  std::optional<bool> bold, italic;  // unset: not part of the format
  int underline = 0;                 // Excel's XlUnderlineStyle: 0 none, 2 single, -4119 double
  bool right_border = false;         // a thin continuous right edge
  int right_border_theme = -1;       // ThemeColor (Excel's numbering, 2 = Text 1); -1: use the colour
  long right_border_color = -1;      // 0xBBGGRR; -1 automatic
  bool operator==(const CfFormat&) const = default;
};

// One conditional-format rule of a sheet. A sheet keeps its rules in
// priority order (first = highest priority).
struct ConditionalFormat {
  std::vector<RangeRef> ranges;        // where it applies
  std::string type = "expression";     // "expression", "cellIs", "colorScale", ...
  std::string op;                      // cellIs operator ("between", "greaterThan", ...)
  std::vector<std::string> formulas;   // Formula1, Formula2 with the leading "=" ("=$B1=\"t\"")
  CfFormat format;
  bool stop_if_true = false;
  // Child elements of a rule the model does not model (colour scales, data
  // bars, icon sets), kept from the file and written back unchanged.
  std::string raw_xml;
  // Attributes of the rule the model does not model (text, rank, percent,
  // timePeriod, ...), kept from the file as name/value pairs.
  std::vector<std::pair<std::string, std::string>> extra_attributes;
  bool operator==(const ConditionalFormat&) const = default;
};

// A drawing object of a sheet (a member of the Shapes collection): chart,
// picture, shape or group. Position and size in points, measured from the
// sheet's top-left corner as the spreadsheet measures Top/Left/Width/Height.
struct Shape {
  enum class Kind { kChart, kPicture, kShape, kGroup, kOther };
  // How the object is tied to the cells (from the file; new shapes move and
  // size with cells).
  enum class Anchor { kTwoCell, kOneCell, kAbsolute };
  Kind kind = Kind::kShape;
  Anchor anchor = Anchor::kTwoCell;
  std::string name;
  double top = 0, left = 0, width = 0, height = 0;
  int id = 0;  // drawing object id, unique in the sheet; 0: assigned on add/save
  // Package path of the chart part for a chart loaded from a file
  // ("xl/charts/chart1.xml"); its XML is carried through unchanged.
  std::string chart_part;
  // Index of the object in the drawing part it was loaded from; -1 for an
  // object made here. Managed by the reader and writer.
  int source_index = -1;
  // A picture made here (kind kPicture): the encoded file and its format
  // ("png", "jpeg", "gif", "bmp"); saved as a real picture of the sheet.
  std::string picture_data;
  std::string picture_format;
};

// An area of a sheet to fit column widths to, as Range.Columns.AutoFit.
// Display width of a text in character units: CJK and other wide characters
// count two, everything else one (what AutoFit measures).
double text_display_width(std::string_view text);
// The text a cell shows for `v` under number format `fmt` as far as widths
// go (numbers in General form, dates by their format's length).
std::string display_text(const Value& v, const std::string& fmt);
// Whether a number format code shows dates or times ("yyyy/mm/dd", "h:mm",
// built-in ids 14-22 given by their codes).
bool is_date_format(std::string_view fmt);

// Checks a formula text as the spreadsheet does when it is entered (with or
// without the leading "="): balanced quotes and parentheses, no stray "=",
// well-formed references. Returns InvalidArgument naming the formula.
// The formula engine may install a stricter checker (its parser); the
// default is a lexical check.
using FormulaChecker = std::function<Status(std::string_view formula_without_eq)>;
Status check_formula(std::string_view formula_without_eq);
void set_formula_checker(FormulaChecker checker);  // empty: back to the default

struct XlsxSheetState;  // what the .xlsx reader keeps of a sheet for writing back
struct XlsxPackage;     // what the .xlsx reader keeps of a package for writing back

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
  // Every writer below that replaces what a cell holds (set_value,
  // clear_cell, the formula setters, and so enter_formula, write and the
  // dialogs' and commands' writes) first takes away the area the cell
  // anchored, as the spreadsheet program does when an anchor is given new
  // content: the cells of its last spill, or of its fixed array area, are
  // emptied (their own formats stay), the cells in that area that were not
  // the result's are left as they are.
  //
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
  // Range.Formula2 set: the cell's formula as a dynamic-array formula (see
  // Cell::dynamic_array), its result spilling from the cell; the value
  // cleared, and the cells of the area the cell anchored emptied.
  void set_spill_formula(int row, int col, std::string formula_without_eq);
  // Range.FormulaArray set over `range`: a fixed-area array formula. Its
  // result fills exactly `range` (#N/A beyond the result) on every
  // calculation; the other cells of the range are emptied, and so are the
  // areas anchored by formulas inside it.
  void set_array_formula(const RangeRef& range, std::string formula_without_eq);
  // Range.Formula set: a text starting with "=" becomes a checked formula
  // (the cached value cleared); any other text is stored as a text value,
  // "" clears the cell. InvalidArgument (cell unchanged) when the formula is
  // refused.
  Status enter_formula(int row, int col, std::string_view text);
  // Range.FormulaArray set: `text` must be a formula ("=" optional, as the
  // spreadsheet accepts both); stored as the array formula of `range`.
  Status enter_array_formula(const RangeRef& range, std::string_view text);

  // Empties the cells the area anchored at (row, col) filled: those of its
  // area marked Cell::spilled (their values and marks go, the cells too
  // unless they keep a format); the anchor and the other cells of the area
  // stay. The anchor keeps its formula, with an area of its own cell.
  // Nothing for a cell without an area.
  void empty_anchored_area(int row, int col);

  // Bulk read of a rectangle (absent cells empty) and bulk write from (r0,c0).
  // Whole rows and columns stop at the used range. Large areas are copied
  // on a few threads, shared texts counted once per run of copies.
  // `packed`: the cells come packed when they allow it (texts, blanks and
  // either numbers or dates; see TableColumn).
  CellArray read(const RangeRef& r, bool packed = false) const;
  // The rectangle as a table, straight from the cells: the same table as
  // DataTable::from_cell_array(read(r)) (first row the column names, the
  // rest the records) without the intermediate array. `packed`: columns
  // whose cells allow it come packed (see TableColumn), read cell by cell.
  DataTable read_table(const RangeRef& r, bool packed = false) const;
  void write(int r0, int c0, const CellArray& values);

  // Smallest rectangle holding every non-empty cell or formula; nullopt when
  // the sheet is empty.
  std::optional<RangeRef> used_range() const;

  // Calls fn(row, col, cell) for every stored cell, row-major order.
  template <class Fn>
  void for_each_cell(Fn&& fn) const {
    cells_.for_each_row([&](int r, const CellRow& row) {
      for (const Cell& c : row) fn(r, c.col(), c);
    });
  }
  // Calls fn(row, col, cell) for every stored cell inside `r`, row-major;
  // the cost follows the stored cells, not the area.
  template <class Fn>
  void for_each_cell_in(const RangeRef& r, Fn&& fn) const {
    cells_.for_each_in(r, fn);
  }
  // The same with a mutable cell (values and flags may change; cells must
  // not be added or removed from fn).
  template <class Fn>
  void for_each_cell_in_mut(const RangeRef& r, Fn&& fn) {
    cells_.for_each_in(r, fn);
  }

  // ---- Formatting --------------------------------------------------------
  const CellStyle& style(int row, int col) const;
  void set_style(int row, int col, const CellStyle& s);
  void set_number_format(const RangeRef& r, const std::string& fmt);
  void set_bold(const RangeRef& r, bool bold);
  // Number format of the cell (the style's); "General" for an absent cell.
  const std::string& number_format(int row, int col) const;
  // Calls fn(CellStyle&) on a copy of each cell's style in `r` and stores the
  // result; only cells that exist or lie in a finite range are touched
  // (whole columns/rows change only cells that exist).
  void update_style(const RangeRef& r, const std::function<void(CellStyle&)>& fn);

  // Column width in character units (Excel's default 8.43); -1 when default.
  double column_width(int col) const;
  void set_column_width(int col, double width);
  const std::map<int, double>& column_widths() const { return col_widths_; }
  // Columns.AutoFit for columns c0..c1: each width fitted to the widest text
  // shown in the column (wide characters count double, bold a little wider);
  // columns without content keep their width.
  void autofit_columns(int c0, int c1);

  // Row height in points; -1 when default (15 points).
  double row_height(int row) const;
  void set_row_height(int row, double points);
  const std::map<int, double>& row_heights() const { return row_heights_; }
  // Default column width (characters) and row height (points) of the sheet.
  double default_column_width() const { return default_col_width_; }
  double default_row_height() const { return default_row_height_; }
  void set_default_sizes(double col_width, double row_height);
  // Distance in points from the sheet's left edge to column `col`, and from
  // its top edge to row `row` (what Shape.Left/Top are measured against).
  double column_left(int col) const;
  double row_top(int row) const;

  // ---- Hyperlinks (Hyperlinks.Add) --------------------------------------
  // Adds or replaces the link of the cell. As the spreadsheet does, an empty
  // cell gets the display text (else the address, else the sub-address) as
  // its value and the hyperlink look (blue, underlined).
  void add_hyperlink(int row, int col, Hyperlink link);
  const Hyperlink* hyperlink(int row, int col) const;  // nullptr when none
  void remove_hyperlink(int row, int col);
  const std::map<std::pair<int, int>, Hyperlink>& hyperlinks() const { return links_; }
  std::map<std::pair<int, int>, Hyperlink>& hyperlinks() { return links_; }  // no cell changes
  // A link over an area too large to hold cell by cell (a row's link
  // B1:XFD1, read from a file): kept as the area it covers, and saved so.
  // hyperlink() finds it for each cell of the area (a cell's own link
  // first); remove_hyperlink() of one of its cells removes the whole link,
  // as deleting a hyperlink in the spreadsheet does. No cell changes.
  void add_area_hyperlink(const RangeRef& area, Hyperlink link);
  const std::vector<std::pair<RangeRef, Hyperlink>>& area_hyperlinks() const { return area_links_; }

  // ---- Conditional formats (FormatConditions), priority order ------------
  std::vector<ConditionalFormat>& conditional_formats() { return cfs_; }
  const std::vector<ConditionalFormat>& conditional_formats() const { return cfs_; }

  // ---- Drawing objects (Shapes), collection order ------------------------
  std::vector<Shape>& shapes() { return shapes_; }
  const std::vector<Shape>& shapes() const { return shapes_; }
  Shape* shape(const std::string& name);  // nullptr when absent
  // Appends an object made here; gives it a unique id and, when its name is
  // empty, a name such as "Rectangle 3".
  Shape& add_shape(Shape s);

  // ---- Merged areas (Range.MergeCells) ------------------------------------
  // As read from the file (the file's own element is written back); a
  // spill never writes into one (see host/calc/recalc.h).
  const std::vector<RangeRef>& merged_areas() const { return merged_; }
  void set_merged_areas(std::vector<RangeRef> areas) { merged_ = std::move(areas); }

  // ---- View ---------------------------------------------------------------
  // The sheet's active cell (kept per sheet, saved in the file's sheet view).
  CellRef active_cell() const { return active_cell_; }
  void set_active_cell(CellRef c) { active_cell_ = c; }
  // The selected areas (empty: the active cell).
  const std::vector<RangeRef>& selected() const { return selected_; }
  void set_selected(std::vector<RangeRef> areas) { selected_ = std::move(areas); }

  // What the .xlsx reader kept of this sheet (elements the model does not
  // know); nullptr for a sheet made here.
  const std::shared_ptr<XlsxSheetState>& file_state() const { return file_state_; }
  void set_file_state(std::shared_ptr<XlsxSheetState> s) { file_state_ = std::move(s); }

  // The stored cells (the .xlsx reader and writer work on rows of them).
  CellStore& cells() { return cells_; }
  const CellStore& cells() const { return cells_; }

 private:
  friend class Workbook;
  Workbook* book_;
  std::string name_;
  bool chart_sheet_ = false;
  CellStore cells_;
  std::map<int, double> col_widths_;
  std::map<int, double> row_heights_;
  double default_col_width_ = 8.43;
  double default_row_height_ = 15.0;
  std::map<std::pair<int, int>, Hyperlink> links_;
  std::vector<std::pair<RangeRef, Hyperlink>> area_links_;  // in the order added
  std::vector<ConditionalFormat> cfs_;
  std::vector<Shape> shapes_;
  std::vector<RangeRef> merged_;
  CellRef active_cell_;
  std::vector<RangeRef> selected_;
  std::shared_ptr<XlsxSheetState> file_state_;
};

class Workbook {
 public:
  Workbook() = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // A new workbook with one sheet "Sheet1".
  static std::unique_ptr<Workbook> create();

  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path p) { path_ = std::move(p); }
  std::string name() const { return path_.filename().string(); }

  std::size_t sheet_count() const { return sheets_.size(); }
  // Cells stored on all sheets (what xlsx.max_cells bounds in a file).
  std::size_t cell_count() const;
  Worksheet* sheet(std::size_t index) const { return sheets_[index].get(); }
  Worksheet* sheet(const std::string& name) const;  // nullptr when absent (case-insensitive, as Excel)
  // The sheet a reference names, or `otherwise` when it names none. Fails
  // with NotFound "工作表不存在: “NAME”" (the name in quotes, so blanks in
  // it show; cut and escaped by shown_text()) when the named sheet is
  // absent or `otherwise` is null.
  Result<Worksheet*> sheet_of(const Reference& ref, Worksheet* otherwise) const;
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

  // Whether dates count from 1904 (a workbook setting kept from the file;
  // date values are always held in the 1900 system).
  bool date1904() const { return date1904_; }
  void set_date1904(bool v) { date1904_ = v; }

  // What the .xlsx reader kept of the package (parts written back
  // unchanged); nullptr for a workbook made here.
  const std::shared_ptr<XlsxPackage>& package() const { return package_; }
  void set_package(std::shared_ptr<XlsxPackage> p) { package_ = std::move(p); }

  // For the reader: appends a sheet without checks (names come from a file).
  Worksheet* append_sheet_unchecked(std::string name);

  // The terms of the parsed forms made for the formulas of this workbook's
  // cells so far (host/calc/formula.h, FormulaForms): every pass that parses
  // them and leaves its forms in the cells (the trust check, each
  // calculation) counts into this one, so the forms the cells hold keep to
  // one limit together.
  std::size_t& formula_terms() const { return formula_terms_; }

 private:
  mutable std::size_t formula_terms_ = 0;
  std::filesystem::path path_;
  std::vector<std::unique_ptr<Worksheet>> sheets_;
  // The sheets by folded name (the first of a name, as a walk finds it),
  // made again on the first look after a sheet comes, goes or is renamed:
  // a book of many sheets whose formulas name them is looked up in constant
  // time, not once over every sheet for each name.
  mutable std::unordered_map<std::string, Worksheet*> by_name_;
  mutable bool by_name_made_ = false;
  friend class Worksheet;  // set_name makes by_name_ again
  std::size_t active_ = 0;
  std::vector<CellStyle> styles_{CellStyle{}};
  std::map<std::string, int> style_index_;  // key of a style -> index (see intern_style)
  bool date1904_ = false;
  std::shared_ptr<XlsxPackage> package_;
};

// A range of one sheet as the spreadsheet's Range object addresses it: one
// or more areas. The helpers the dialogs and workbook commands call.
struct SheetRange {
  Worksheet* sheet = nullptr;
  std::vector<RangeRef> areas;

  // Range.Address: Excel's default absolute form without sheet, areas joined
  // with "," ("$A$1:$C$9", "$A:$C", "$A$1:$B$2,$D$4").
  std::string address() const;
  // Range.Count: number of cells over all areas.
  long long count() const;
  // Rows(1).Cells of the first area, left to right: their values.
  std::vector<Value> first_row_values() const;
  // Value of the first area (whole columns/rows cut to the used range).
  CellArray value() const;
  // Writes `values` from the first area's top-left corner.
  void set_value(const CellArray& values) const;
};

// Resolves an address ("$A$1:$C$9", "Sheet2!A1", "'My Sheet'!$A:$C",
// "$A$1:$B$2,$D$4") in `book`; unqualified on `default_sheet`. Fails with
// InvalidArgument naming the address, or NotFound naming a missing sheet.
Result<SheetRange> resolve_range(const Workbook& book, Worksheet* default_sheet, std::string_view address);

// The one reading of an address a person gives (typed into the range input
// box or the ribbon's 单元格 box, given as --cell, taken from an answers
// file): the white space a paste brings around it (blanks, tabs, line
// breaks, the ideographic space) dropped, then resolved in `book`, on the
// sheet it names or else on `otherwise`. Fails with the text the box shows,
// the address or sheet name quoted as shown_text() shows it:
// "地址无效: “A1:”", "工作表不存在: “数据 ”".
Result<SheetRange> read_typed_address(const Workbook& book, Worksheet* otherwise, std::string_view typed);
// read_typed_address held to one cell; else "应为一个单元格: “A1:B2”".
Result<SheetRange> read_typed_cell(const Workbook& book, Worksheet* otherwise, std::string_view typed);

}  // namespace bx
