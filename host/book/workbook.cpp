/*
 * Holds a workbook's sheets, their cells, styles, sizes, links and shapes, plus helpers for
 * formula checking and display widths. A Workbook owns its Worksheets, keeps a case-folded name
 * index rebuilt on demand, and interns styles so that index 0 is what an unstyled cell reads. Each
 * Worksheet stores cells in a CellStore of row blocks, where a CellRow is a column-sorted Cell
 * array, either pooled or in its own heap block. Worksheet setters clear any array or spill area
 * anchored at the target cell before writing. Bulk reads trim whole rows or columns to the used
 * range, then copy cells in row pieces on several threads, packing columns whose cell kinds allow
 * it.
 */
#include "host/book/workbook.h"

#include "core/bulk.h"
#include "core/py_number.h"

#include "core/utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>


namespace bx {

namespace {

// value() returns this by reference for cells that are not stored, so it needs static storage.
const Value kEmptyValue;
const std::string kGeneral = "General";

// ASCII case folding; sheet names compare case-insensitively.
std::string fold(std::string_view s) {
  // Used for both the by_name_ index and shape lookup, so sheet names and shape names compare the
  // same way.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}


bool is_wide(char32_t cp) {
  // Code points in these ranges count as two columns in text_display_width; all others count as
  // one.
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Column width in characters -> pixels, as the spreadsheet lays columns out
// (maximum digit width 7 pixels, 5 pixels of padding).
int width_pixels(double chars) {
  if (chars <= 0) return 0;
  // 8.43 characters: (8.43·7 + 5) / 7 · 256 truncates to 2340/256. Then (2340 + 18) / 256 · 7 is
  // about 64.48, which truncates to 64 pixels.
  double file_width = std::trunc((chars * 7 + 5) / 7 * 256) / 256;
  return static_cast<int>(std::trunc((256 * file_width + std::trunc(128.0 / 7)) / 256 * 7));
}

std::string style_key(const CellStyle& s) {
  // Fields are joined with 0x1f separators so that distinct fields cannot run together. source_xf
  // is part of the key, so styles differing only in it get separate indexes.
  return s.number_format + '\x1f' + std::to_string(s.bold) + std::to_string(s.italic) + std::to_string(s.underline) +
         '\x1f' + std::to_string(s.font_color) + '\x1f' + std::to_string(s.fill_color) + '\x1f' +
         std::to_string(s.source_xf);
}

FormulaChecker& checker_slot() {
  // A function-local static, so it is constructed on first use. set_formula_checker writes it, and
  // check_formula reads it.
  static FormulaChecker checker;
  return checker;
}

bool operand_end(char c) {
  // Characters that can end an operand. The formula scan uses them to decide whether "=", ":" or
  // "!" has something on its left. Bytes of 0x80 and above count, so names with non-ASCII text
  // qualify.
  return std::isalnum(static_cast<unsigned char>(c)) || c == ')' || c == '"' || c == '%' || c == '}' || c == '_' ||
         c == '.' || c == '$' || c == '\'' || c == '#' || c == '!' || c == '?' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// ---- Free helpers ------------------------------------------------------------

double text_display_width(std::string_view text) {
  double w = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, &i);
    // Line breaks add no width. Autofit splits lines before calling this, so "营收A" counts as 5.
    if (cp == '\n') continue;
    w += is_wide(cp) ? 2 : 1;
  }
  return w;
}

bool is_date_format(std::string_view fmt) {
  // Only the first section decides (positive numbers).
  bool in_quote = false;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    if (c == '"') {
      in_quote = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal (or a fill/space width)
    } else if (c == ';') {
      break;
    } else if (c == '[') {
      auto close = fmt.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string inner = fold(fmt.substr(i + 1, close - i - 1));
      if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss") return true;
      i = close;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') {
        // "General" has none of these letters; "e" of "0.00E+00" is not one.
        return true;
      }
    }
  }
  return false;
}

std::string display_text(const Value& v, const std::string& fmt) {
  switch (v.type()) {
    case Value::Type::kEmpty: return {};
    case Value::Type::kText: return v.as_text();
    case Value::Type::kBool: return v.as_bool() ? "TRUE" : "FALSE";
    case Value::Type::kError: return std::string(error_code_text(v.as_error().code));
    default: break;
  }
  double d = v.as_number();
  if (v.is_date() || is_date_format(fmt)) {
    if (fmt == kGeneral || !is_date_format(fmt)) return "yyyy/mm/dd";
    std::string out;
    for (char c : fmt)
      if (c != '"' && c != '\\') out += c;
    return out;
  }
  int decimals = -1;
  // Decimals are the "0" or "#" placeholders right after the first ".": "#,##0.00" gives 2.
  // General and "@" keep -1 and fall through to the "%.10G" path.
  if (fmt != kGeneral && fmt != "@") {
    auto dot = fmt.find('.');
    decimals = 0;
    if (dot != std::string::npos)
      while (dot + 1 + decimals < fmt.size() && (fmt[dot + 1 + decimals] == '0' || fmt[dot + 1 + decimals] == '#'))
        ++decimals;
  }
  char buf[64];
  if (decimals >= 0) {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
    std::string s = buf;
    if (fmt.find(',') != std::string::npos) s += std::string(s.size() / 4, ',');
    if (fmt.find('%') != std::string::npos) s += "%";
    return s;
  }
  // General: up to 11 significant characters.
  std::snprintf(buf, sizeof buf, "%.10G", d);
  return buf;
}

Status check_formula(std::string_view f) {
  if (!f.empty() && f[0] == '=') f.remove_prefix(1);
  // The leading "=" is stripped before an installed checker sees the text. When one is installed,
  // its result replaces the whole scan below.
  if (const auto& c = checker_slot()) return c(f);
  auto bad = [&](const std::string& why) {
    return Status::InvalidArgument("invalid formula =" + std::string(f) + ": " + why);
  };
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  if (i == f.size()) return bad("empty formula");
  int depth = 0, braces = 0;
  // Spaces are skipped without updating prev, so "A1 = 2" checks "=" against "1".
  char prev = 0;  // last significant character outside texts
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (c == '"') {
      std::size_t j = i + 1;
      // Inside a text, a doubled quote is an escaped quote and does not close it. prev becomes
      // '"', so a text counts as an operand.
      for (;; ++j) {
        if (j >= f.size()) return bad("unbalanced quotes");
        if (f[j] == '"') {
          if (j + 1 < f.size() && f[j + 1] == '"') {
            ++j;
            continue;
          }
          break;
        }
      }
      i = j;
      prev = '"';
      continue;
    }
    if (c == '\'') {  // quoted sheet name
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= f.size()) return bad("unbalanced quotes");
        if (f[j] == '\'') {
          if (j + 1 < f.size() && f[j + 1] == '\'') {
            ++j;
            continue;
          }
          break;
        }
      }
      // A quoted sheet name must be followed directly by "!", so "'Sheet 1'A1" is rejected.
      if (j + 1 >= f.size() || f[j + 1] != '!') return bad("quoted sheet name without a reference");
      i = j;
      prev = '\'';
      continue;
    }
    if (c == ' ') continue;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return bad("unbalanced parentheses");
    } else if (c == '{') {
      ++braces;
    } else if (c == '}') {
      if (--braces < 0) return bad("unbalanced braces");
    } else if (c == '=') {
      // A comparison needs an operand on the left ("<=" and ">=" included).
      if (!(operand_end(prev) || prev == '<' || prev == '>')) return bad("unexpected \"=\"");
      // After "<" or ">", the "=" completes the operator and prev becomes "=", which is not an
      // operand end, so a third "=" as in "A1<==B1" is rejected.
      if (prev == '<' || prev == '>') {
        prev = '=';
        continue;
      }
    } else if (c == ':') {
      // A range colon needs an operand on its left and a letter, digit or "$" after any spaces, so
      // "A1:" and ":B2" fail.
      if (!operand_end(prev)) return bad("malformed reference");
      std::size_t j = i + 1;
      while (j < f.size() && f[j] == ' ') ++j;
      if (j >= f.size() || !(std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '$'))
        return bad("malformed reference");
    } else if (c == '!') {
      // After "!" must come a reference start, or "#" as in "Sheet1!#REF!".
      if (!operand_end(prev)) return bad("malformed reference");
      std::size_t j = i + 1;
      if (j >= f.size() || !(std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '$' || f[j] == '#'))
        return bad("malformed reference");
    }
    // "=" followed by ")", "," or another "=" is rejected, as in "A1=)" or "A1==B1".
    if (c == '=' && i + 1 < f.size()) {
      std::size_t j = i + 1;
      while (j < f.size() && f[j] == ' ') ++j;
      if (j >= f.size() || f[j] == ')' || f[j] == ',' || f[j] == '=') return bad("unexpected \"=\"");
    }
    // A binary operator as the last character has no right operand: "1+" fails.
    if ((c == '+' || c == '*' || c == '/' || c == '^' || c == '&' || c == '<' || c == '>' || c == '=') &&
        i + 1 == f.size())
      return bad("missing operand");
    prev = c;
  }
  if (depth != 0) return bad("unbalanced parentheses");
  if (braces != 0) return bad("unbalanced braces");
  return Status::Ok();
}

// A checker that tests false in check_formula's condition brings the built-in scan back.
void set_formula_checker(FormulaChecker checker) { checker_slot() = std::move(checker); }

// ---- Worksheet: names and cells ---------------------------------------------

Status Worksheet::set_name(const std::string& name) {
  if (Status s = check_sheet_name(name); !s.ok()) return s;
  if (book_) {
    // Lookup is case-insensitive, so a clash is found regardless of case. Renaming a sheet to a
    // new case of its own name passes because other is this sheet.
    Worksheet* other = book_->sheet(name);
    if (other && other != this)
      return Status::InvalidArgument("a sheet named '" + name + "' already exists (sheet names must be unique)");
  }
  name_ = name;
  // The name index is stale after a rename, so it is marked for rebuilding.
  if (book_) book_->by_name_made_ = false;
  return Status::Ok();
}

// ---- Cell ----------------------------------------------------------------------

namespace {
const RangeRef kSingleCell{};
const std::shared_ptr<const Expr> kNotParsed;
}  // namespace

void CellValue::to_number() noexcept { Value::operator=(cell_value(std::move(static_cast<Value&>(*this)))); }

void Cell::FormulaDelete::operator()(FormulaData* f) const {
  // has_area tells which type was allocated, so a FormulaWithArea is deleted through its own type.
  if (f && f->has_area) delete static_cast<FormulaWithArea*>(f);
  else delete f;
}

Cell::Cell(const Cell& o)
    : value(o.value), array_formula(o.array_formula), spilled(o.spilled), shows_time(o.shows_time), col_(o.col_), style(o.style) {
  if (!o.f_) return;
  // The formula data is copied deeply as the same derived type, so the copy keeps its array range.
  if (o.f_->has_area) f_.reset(new FormulaWithArea(static_cast<const FormulaWithArea&>(*o.f_)));
  else f_.reset(new FormulaData(*o.f_));
}

Cell& Cell::operator=(const Cell& o) {
  if (this != &o) {
    // Copy first, then move, so the old formula data is released only after the copy has
    // succeeded.
    Cell copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Cell::FormulaData& Cell::formula_data() {
  // Allocated on first use as a plain FormulaData. set_array_range upgrades it when an area is
  // needed.
  if (!f_) f_.reset(new FormulaData);
  return *f_;
}

FormulaText::FormulaText(std::string_view s) {
  // Short texts live inline, with their length in small_[kSmall]. Longer texts go to the heap, and
  // that byte holds kLarge instead, which is what is_small tests.
  if (s.size() <= kSmall) {
    std::memcpy(small_, s.data(), s.size());
    small_[kSmall] = static_cast<char>(s.size());
    return;
  }
  large_.data = new char[s.size()];
  std::memcpy(large_.data, s.data(), s.size());
  large_.size = s.size();
  small_[kSmall] = static_cast<char>(kLarge);
}

FormulaText& FormulaText::operator=(const FormulaText& o) {
  // Built through a temporary and moved in, so self-assignment and the small/large switch use the
  // same path.
  if (this != &o) *this = FormulaText(o.view());
  return *this;
}

FormulaText::FormulaText(FormulaText&& o) noexcept {
  // Takes o's bytes, including any heap pointer. Marking o as an empty small text keeps its
  // destructor from freeing the block now owned here.
  std::memcpy(small_, o.small_, sizeof small_);
  o.small_[kSmall] = 0;  // o is empty and owns nothing
}

FormulaText& FormulaText::operator=(FormulaText&& o) noexcept {
  if (this != &o) {
    // The old heap block is freed before o's bytes overwrite the pointer to it.
    if (!is_small()) delete[] large_.data;
    std::memcpy(small_, o.small_, sizeof small_);
    o.small_[kSmall] = 0;
  }
  return *this;
}

FormulaText::~FormulaText() {
  if (!is_small()) delete[] large_.data;
}


void Cell::set_formula(std::string text) {
  // Clearing the text of a cell without an area drops its formula data entirely. A cell with an
  // area keeps its data, so array_range survives.
  if (text.empty() && array_range().single_cell()) {
    f_.reset();
    return;
  }
  FormulaData& d = formula_data();
  d.text = FormulaText(text);
  // New text invalidates the parsed expression cached for the old text.
  d.parsed.reset();
}

const RangeRef& Cell::array_range() const {
  // Cells without an area all return the same static default range.
  return f_ && f_->has_area ? static_cast<const FormulaWithArea&>(*f_).array_range : kSingleCell;
}

void Cell::set_array_range(const RangeRef& r) {
  if (f_ && f_->has_area) {
    static_cast<FormulaWithArea&>(*f_).array_range = r;
    return;
  }
  // Setting the default range on a cell without an area allocates nothing.
  if (r == kSingleCell) return;  // what a cell without an area reads as
  auto wide = std::make_unique<FormulaWithArea>();
  // The base part moves over unchanged, so text and parse cache survive the upgrade.
  if (f_) static_cast<FormulaData&>(*wide) = std::move(*f_);
  wide->has_area = true;
  wide->array_range = r;
  f_.reset(wide.release());
}

const std::shared_ptr<const Expr>& Cell::parsed(int row, int col) const {
  // The cache counts only for the row and column it was stored for. Any other position gets the
  // empty kNotParsed.
  return f_ && f_->parsed_row == row && f_->parsed_col == col ? f_->parsed : kNotParsed;
}

void Cell::set_parsed(std::shared_ptr<const Expr> expr, int row, int col) const {
  // const because the cache is reached through the f_ pointer. A cell without formula data stores
  // nothing.
  if (!f_) return;
  f_->parsed = std::move(expr);
  f_->parsed_row = row;
  f_->parsed_col = static_cast<std::int16_t>(col);
}

// ---- CellStore -------------------------------------------------------------------

void CellRow::reset() {
  for (std::uint32_t i = 0; i < size_; ++i) data_[i].~Cell();
  // Pooled arrays belong to CellStore's pool, so only a row's own block is deleted.
  if (!pooled_) ::operator delete(data_);
  data_ = nullptr;
  size_ = 0;
  cap_ = 0;
  pooled_ = 0;
}

// Cells move within and between row arrays bytewise: a Cell holds no
// pointer to itself or to its place (its value's counted block and its
// formula data live elsewhere), so its bytes may move as a plain struct's
// do; the place it left is then neither used nor destroyed. A row of
// thousands of cells makes room in the middle with one block move.
static void relocate(Cell* to, const Cell* from, std::size_t n) {
  if (n) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(Cell));
}

void CellRow::reserve(std::uint32_t need) {
  if (need <= cap_) return;
  // Capacity is at least 4, twice the size, or need, whichever is largest, capped at kMaxCols. A
  // row of 5 needing 6 gets 10. Leaving a pooled array abandons it to the pool.
  const std::uint32_t cap =
      std::min<std::uint32_t>(std::max<std::uint32_t>({4u, size_ * 2, need}), static_cast<std::uint32_t>(kMaxCols));
  auto* fresh = static_cast<Cell*>(::operator new(std::size_t{cap} * sizeof(Cell)));
  relocate(fresh, data_, size_);
  if (!pooled_) ::operator delete(data_);
  data_ = fresh;
  cap_ = cap;
  pooled_ = 0;
}

Cell* CellRow::insert(Cell* at) {
  // The index is taken before reserve, because reserve may move data_ and leave at dangling.
  const std::size_t i = static_cast<std::size_t>(at - data_);
  reserve(size_ + 1);
  relocate(data_ + i + 1, data_ + i, size_ - i);
  // The hole's old bytes were moved away and are not a live Cell, so a fresh Cell is
  // placement-constructed without destroying anything.
  new (data_ + i) Cell();
  ++size_;
  return data_ + i;
}

std::size_t CellRow::insert_columns(std::span<const int> cols) {
  // Which are missing, then one pass from the back: each run of cells past a
  // new column moves once, as far as the new columns after it need.
  std::size_t missing = 0;
  const Cell* from = data_;
  // cols must be ascending, since each search starts where the previous one ended.
  for (int c : cols) {
    from = std::lower_bound(from, static_cast<const Cell*>(data_ + size_), c,
                            [](const Cell& x, int k) { return int{x.col()} < k; });
    missing += from == data_ + size_ || from->col() != c;
  }
  if (!missing) return 0;
  reserve(static_cast<std::uint32_t>(size_ + missing));
  std::size_t src_end = size_, dst_end = size_ + missing;
  // Example with cells at columns 2 and 5 and cols {1,5,7}, so missing is 2. Column 7 is made at
  // index 3. Column 5 is present and moves to index 2. Column 2 moves to index 1, and column 1 is
  // made at index 0. The loop stops early once no gaps remain.
  for (auto c = cols.rbegin(); c != cols.rend() && dst_end != src_end; ++c) {
    const Cell* p = std::lower_bound(static_cast<const Cell*>(data_), static_cast<const Cell*>(data_ + src_end), *c,
                                     [](const Cell& x, int k) { return int{x.col()} < k; });
    const std::size_t at = static_cast<std::size_t>(p - data_);
    const bool present = at < src_end && p->col() == *c;
    relocate(data_ + dst_end - (src_end - at), data_ + at, src_end - at);
    dst_end -= src_end - at;
    src_end = at;
    if (present) continue;
    Cell* made = new (data_ + --dst_end) Cell();
    made->col_ = static_cast<std::uint16_t>(*c);
  }
  size_ += static_cast<std::uint32_t>(missing);
  return missing;
}

void CellRow::erase(Cell* at) {
  // Unlike insert, erase shifts by move assignment, then destroys the now-surplus last cell.
  std::move(at + 1, end(), at);
  data_[--size_].~Cell();
}

CellRow* CellStore::row_of(int row, bool make) {
  // A row's block is allocated only when make is true; lookups with make false never allocate.
  std::size_t b = static_cast<std::size_t>(row) / kBlockRows;
  if (b >= blocks_.size()) {
    if (!make) return nullptr;
    blocks_.resize(b + 1);
  }
  if (!blocks_[b]) {
    if (!make) return nullptr;
    blocks_[b] = std::make_unique<Block>();
  }
  return &blocks_[b]->rows[row % kBlockRows];
}

Cell* CellStore::pooled(std::size_t n) {
  const std::size_t bytes = n * sizeof(Cell);
  // A bump allocator. The leftover space of a block that cannot fit the request is abandoned, and
  // memory goes back only when the pool itself is released.
  if (pool_.empty() || pool_.back().size - pool_.back().used < bytes) {
    // Blocks grow with the sheet, from 64 KB (a small sheet stays small) to
    // 16 MB; large ones are offered huge pages and have their pages supplied
    // at once (on other processors too), not one fault at a time.
    const std::size_t step = std::size_t{64} << (10 + std::min<std::size_t>(pool_.size(), 8));
    PoolBlock blk;
    blk.size = std::max(bytes, step);
    blk.bytes.reset(new std::byte[blk.size]);
    advise_huge_pages(blk.bytes.get(), blk.size);
    prefault(blk.bytes.get(), blk.size);
    pool_.push_back(std::move(blk));
  }
  PoolBlock& blk = pool_.back();
  Cell* at = reinterpret_cast<Cell*>(blk.bytes.get() + blk.used);
  blk.used += bytes;
  return at;
}

const Cell* CellStore::find(int row, int col) const {
  if (row < 0) return nullptr;
  auto* cells = const_cast<CellStore*>(this)->row_of(row, false);
  if (!cells || cells->empty()) return nullptr;
  // Checks the last cell first, then binary search. Columns are not range-checked; an out-of-range
  // column simply is not found.
  if (cells->back().col_ == col) return &cells->back();
  auto it = lower_col(*cells, col);
  return it != cells->end() && it->col_ == col ? &*it : nullptr;
}

Cell& CellStore::get(int row, int col) {
  if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols)
    throw std::out_of_range("cell outside the sheet: row " + std::to_string(row) + ", column " + std::to_string(col));
  CellRow& cells = *row_of(row, true);
  // rows_ counts rows that hold cells, so it grows when a row gets its first cell.
  if (cells.empty()) ++rows_;
  // Tables are mostly written row by row, left to right: append without a search.
  if (cells.empty() || cells.back().col_ < col) {
    ++cells_;
    Cell& c = *cells.insert(cells.end());
    c.col_ = static_cast<std::uint16_t>(col);
    return c;
  }
  auto it = lower_col(cells, col);
  if (it != cells.end() && it->col_ == col) return *it;
  ++cells_;
  it = cells.insert(it);
  it->col_ = static_cast<std::uint16_t>(col);
  return *it;
}

void CellStore::add_cells(int row, std::span<const int> cols) {
  if (cols.empty()) return;
  // cols must be ascending, since only the first and last are range-checked.
  if (row < 0 || row >= kMaxRows || cols.front() < 0 || cols.back() >= kMaxCols)
    throw std::out_of_range("cells outside the sheet: row " + std::to_string(row));
  CellRow& cells = *row_of(row, true);
  const bool was_empty = cells.empty();
  const std::size_t added = cells.insert_columns(cols);
  cells_ += added;
  // rows_ and cells_ grow by the cells actually made; columns already present add nothing.
  if (was_empty && added) ++rows_;
}

void CellStore::erase(int row, int col) {
  if (row < 0) return;
  CellRow* cells = row_of(row, false);
  if (!cells || cells->empty()) return;
  auto it = lower_col(*cells, col);
  if (it == cells->end() || it->col_ != col) return;
  cells->erase(it);
  --cells_;
  // An emptied row frees its array and stops counting in rows_.
  if (cells->empty()) {
    --rows_;
    cells->reset();
  }
}

// Replaces a whole row with the caller's cells and clears the vector. The row then sits in pool
// memory with cap_ equal to its size, so the first later insert moves it to its own block.
void CellStore::set_row(int row, std::vector<std::pair<int, Cell>>& cells) {
  CellRow& dst = *row_of(row, true);
  if (!dst.empty()) {
    cells_ -= dst.size();
    --rows_;
  }
  dst.reset();
  if (cells.empty()) return;
  bool sorted = true;
  // The check is strict, so duplicate columns also take the sorting path.
  for (std::size_t i = 1; i < cells.size() && sorted; ++i) sorted = cells[i - 1].first < cells[i].first;
  if (!sorted) {
    // The sort is stable, so among equal columns the last one read stays last. Columns {3,1,3}
    // sort to 1, first 3, second 3, and the second 3 replaces the first.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal columns the last one read wins.
    std::vector<std::pair<int, Cell>> unique;
    for (auto& p : cells) {
      if (!unique.empty() && unique.back().first == p.first) unique.back() = std::move(p);
      else unique.push_back(std::move(p));
    }
    cells.swap(unique);
  }
  Cell* mem = pooled(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    Cell* c = new (mem + i) Cell(std::move(cells[i].second));
    c->col_ = static_cast<std::uint16_t>(cells[i].first);
  }
  dst.data_ = mem;
  dst.size_ = static_cast<std::uint32_t>(cells.size());
  dst.cap_ = dst.size_;
  dst.pooled_ = 1;
  cells.clear();
  cells_ += dst.size();
  ++rows_;
}

// ---- Worksheet: cells -----------------------------------------------------------

const Value& Worksheet::value(int row, int col) const {
  const Cell* c = cell(row, col);
  return c ? c->value : kEmptyValue;
}

void Worksheet::empty_anchored_area(int row, int col) {
  Cell* anchor = cells_.find(row, col);
  // The area shrinks to the anchor alone before the walk.
  if (!anchor) return;
  const RangeRef area = anchor->array_range();
  if (area.single_cell()) return;
  anchor->set_array_range(RangeRef{row, col, row, col});
  std::vector<std::pair<int, int>> emptied;
  cells_.for_each_in(area, [&](int r, int c, Cell& cell) {
    if ((r == row && c == col) || !cell.spilled) return;
    cell.value = Value();
    cell.spilled = false;
    cell.shows_time = false;
    // Cells left with no style and no formula are collected and erased after the walk, so the
    // walk's row arrays do not change under it.
    if (cell.style == 0 && !cell.has_formula()) emptied.emplace_back(r, c);
  });
  for (auto [r, c] : emptied) cells_.erase(r, c);
}

void Worksheet::set_value(int row, int col, Value v) {
  empty_anchored_area(row, col);
  // An empty value clears the cell. The cell is removed when it has no style; a styled cell stays
  // with an empty value.
  if (v.is_empty()) {
    Cell* c = cells_.find(row, col);
    if (!c) return;
    c->value = Value();
    c->clear_formula();
    c->array_formula = false;
    c->spilled = false;
    if (c->style == 0) cells_.erase(row, col);
    return;
  }
  Cell& c = cell_mut(row, col);
  c.value = std::move(v);
  c.clear_formula();
  c.array_formula = false;
  c.spilled = false;
  c.shows_time = false;
}

const Cell* Worksheet::cell(int row, int col) const { return cells_.find(row, col); }

Cell& Worksheet::cell_mut(int row, int col) { return cells_.get(row, col); }

void Worksheet::clear_cell(int row, int col) {
  empty_anchored_area(row, col);
  cells_.erase(row, col);
}

std::string Worksheet::formula(int row, int col) const {
  const Cell* c = cell(row, col);
  return c ? std::string(c->formula()) : std::string();
}

void Worksheet::set_formula(int row, int col, std::string f) {
  if (!f.empty() && f[0] == '=') f.erase(0, 1);
  empty_anchored_area(row, col);
  Cell& c = cell_mut(row, col);
  c.clear_formula();
  c.set_formula(std::move(f));
  c.array_formula = false;
  c.spilled = false;
  // The value stays empty until the formula is computed.
  c.value = Value();
}

void Worksheet::set_spill_formula(int row, int col, std::string f) {
  set_formula(row, col, std::move(f));
  cell_mut(row, col).set_dynamic_array(true);
}

void Worksheet::set_array_formula(const RangeRef& range, std::string f) {
  if (!f.empty() && f[0] == '=') f.erase(0, 1);
  std::vector<std::pair<int, int>> anchors;
  // Anchors of other areas inside the range are collected first, then their areas are cleared, so
  // old spill cells do not linger.
  cells_.for_each_in(range, [&](int r, int c, Cell& cell) {
    if (!cell.array_range().single_cell()) anchors.emplace_back(r, c);
  });
  for (auto [r, c] : anchors) empty_anchored_area(r, c);
  for (int r = range.r0; r <= range.r1; ++r)
    for (int col = range.c0; col <= range.c1; ++col) {
      // Every other cell of the range is marked spilled with an empty value; only the top-left
      // cell holds the formula and the range.
      if (r == range.r0 && col == range.c0) continue;
      Cell& c = cell_mut(r, col);
      c.clear_formula();
      c.array_formula = false;
      c.spilled = true;
      c.value = Value();
    }
  Cell& c = cell_mut(range.r0, range.c0);
  c.clear_formula();
  c.set_formula(std::move(f));
  c.array_formula = true;
  c.set_array_range(range);
  c.spilled = false;
  c.value = Value();
}

Status Worksheet::enter_formula(int row, int col, std::string_view text) {
  // Typed text: empty clears the cell, text without a leading "=" is stored as text as typed, and
  // only "=" text is checked as a formula.
  if (text.empty()) {
    set_value(row, col, Value());
    return Status::Ok();
  }
  if (text[0] != '=') {
    set_value(row, col, Value(std::string(text)));
    return Status::Ok();
  }
  if (Status s = check_formula(text); !s.ok()) return s;
  set_formula(row, col, std::string(text.substr(1)));
  return Status::Ok();
}

Status Worksheet::enter_array_formula(const RangeRef& range, std::string_view text) {
  std::string_view f = text;
  if (!f.empty() && f[0] == '=') f.remove_prefix(1);
  if (Status s = check_formula(f); !s.ok()) return s;
  // Areas over one million cells are refused before any cell is touched.
  if (range.count() > 1000000) return Status::InvalidArgument("array formula range too large: " + area_address(range));
  set_array_formula(range, std::string(f));
  return Status::Ok();
}

namespace {

// `r` with whole rows and columns cut to the used range; nullopt when
// nothing of it is used.
std::optional<RangeRef> readable_area(const Worksheet& ws, const RangeRef& r) {
  RangeRef q = r;
  // For whole columns such as A:B with used rows 3 to 10, only rows 3 to 10 are read. No used
  // range, or no overlap with it, gives nullopt.
  if (q.whole_columns() || q.whole_rows()) {
    auto used = ws.used_range();
    if (!used) return std::nullopt;
    if (q.whole_columns()) q.r0 = std::max(q.r0, used->r0), q.r1 = std::min(q.r1, used->r1);
    if (q.whole_rows()) q.c0 = std::max(q.c0, used->c0), q.c1 = std::min(q.c1, used->c1);
    if (q.r0 > q.r1 || q.c0 > q.c1) return std::nullopt;
  }
  return q;
}

// put(row, col, value, copier) for every non-empty stored cell of `q`, where
// put stores a copy of the value, made by copier->copy when a copier is
// given (which counts shared texts once per run of copies) or plainly
// otherwise. Pieces of rows go to a few threads, each with its copier.
// Large areas are read in parts of 16,384 rows, on a few threads.
constexpr int kPieceRows = 1 << 14;
// Rounds up: 16,385 rows make two pieces.
std::size_t piece_count(const RangeRef& q) { return static_cast<std::size_t>((q.rows() + kPieceRows - 1) / kPieceRows); }

// Calls piece(k, part) for every part k of `q`.
template <class Piece>
void in_pieces(const RangeRef& q, Piece&& piece) {
  run_parallel(piece_count(q), static_cast<std::size_t>(q.count()), [&](std::size_t k) {
    // Piece k covers rows r0 + k·16384 onward, and the last piece is cut at q.r1.
    RangeRef part = q;
    part.r0 = q.r0 + static_cast<int>(k) * kPieceRows;
    part.r1 = std::min(q.r1, part.r0 + kPieceRows - 1);
    piece(k, part);
  });
}

template <class Put>
void copy_cells(const CellStore& cells, const RangeRef& q, Put&& put) {
  // A few cells (a formula's one-cell arguments, mostly) are copied plainly:
  // a copier's table costs more than the counts it saves.
  if (q.count() < 4096) {
    // Below 4096 cells everything runs on the calling thread with plain copies.
    cells.for_each_in(q, [&](int r, int c, const Cell& cell) {
      if (!cell.value.is_empty()) put(r, c, cell.value, nullptr);
    });
    return;
  }
  in_pieces(q, [&](std::size_t, const RangeRef& part) {
    // Each piece has its own copier, so threads share no copier state.
    ValueCopier copier;
    cells.for_each_in(part, [&](int r, int c, const Cell& cell) {
      if (!cell.value.is_empty()) put(r, c, cell.value, &copier);
    });
  });
}

// Kinds of cells in an area: numbers and dates that can be packed, and the
// rest that cannot (truth values, errors, numbers whose bits are a tag's).
enum CellKinds : std::uint8_t { kNumberCells = 1, kDateCells = 2, kOtherCells = 4 };
// Whether cells of these kinds pack (see TableColumn): none of another kind,
// and numbers or dates but not both.
bool packable(std::uint8_t kinds) {
  // Texts and empty cells set no bit, so texts with numbers, or texts with dates, pack. Numbers
  // together with dates do not, and any boolean, error or number that does not fit prevents
  // packing.
  return !(kinds & kOtherCells) && (kinds & (kNumberCells | kDateCells)) != (kNumberCells | kDateCells);
}

// n packed empty cells, to be filled.
TableColumn::BitsVector empty_packed(std::size_t n) {
  TableColumn::BitsVector bits;
  resize_bulk(bits, n);
  std::fill(bits.begin(), bits.end(), PackedCell::kEmpty);
  return bits;
}

// What kinds of cells `q` holds, per column of it (`lanes` == q.cols()) or
// for the whole area (`lanes` == 1), from one look over the cells.
std::vector<std::uint8_t> cell_kinds(const CellStore& cells, const RangeRef& q, std::size_t lanes) {
  // Each piece writes its own vector, so threads never write the same bytes. The vectors are ORed
  // together afterwards.
  std::vector<std::vector<std::uint8_t>> piece_seen(piece_count(q), std::vector<std::uint8_t>(lanes, 0));
  in_pieces(q, [&](std::size_t k, const RangeRef& part) {
    auto& mine = piece_seen[k];
    cells.for_each_in(part, [&](int, int c, const Cell& cell) {
      const Value& v = cell.value;
      std::uint8_t& s = mine[lanes == 1 ? 0 : static_cast<std::size_t>(c - q.c0)];
      if (v.is_number()) s |= PackedCell::fits(v, false) ? kNumberCells : kOtherCells;
      else if (v.is_date()) s |= PackedCell::fits(v, true) ? kDateCells : kOtherCells;
      else if (!v.is_empty() && !v.is_text()) s |= kOtherCells;
    });
  });
  std::vector<std::uint8_t> seen(lanes, 0);
  for (const auto& mine : piece_seen)
    for (std::size_t c = 0; c < lanes; ++c) seen[c] |= mine[c];
  return seen;
}

}  // namespace

CellArray Worksheet::read(const RangeRef& r, bool packed) const {
  const std::optional<RangeRef> q = readable_area(*this, r);
  if (!q) return CellArray();
  if (packed) {
    // One kind summary covers the whole area, so the area packs only as a whole.
    const std::uint8_t seen = cell_kinds(cells_, *q, 1)[0];
    if (packable(seen)) {
      TableColumn::BitsVector bits = empty_packed(static_cast<std::size_t>(q->count()));
      const auto cols = static_cast<std::size_t>(q->cols());
      copy_cells(cells_, *q, [&](int row, int col, const Value& v, ValueCopier* copier) {
        // Cells are stored row-major: index (row − r0)·cols + (col − c0).
        bits[static_cast<std::size_t>(row - q->r0) * cols + static_cast<std::size_t>(col - q->c0)] =
            PackedCell::take(copier ? copier->copy(v) : Value(v));
      });
      return CellArray(static_cast<std::size_t>(q->rows()), cols,
                       TableColumn::packed(std::move(bits), (seen & kDateCells) != 0));
    }
  }
  CellArray out(q->rows(), q->cols());
  copy_cells(cells_, *q, [&](int row, int col, const Value& v, ValueCopier* copier) {
    out.at(row - q->r0, col - q->c0) = copier ? copier->copy(v) : v;
  });
  return out;
}

DataTable Worksheet::read_table(const RangeRef& r, bool packed) const {
  const std::optional<RangeRef> q = readable_area(*this, r);
  if (!q) return DataTable();
  const auto cols = static_cast<std::size_t>(q->cols());
  // The first row of the area supplies the column names, so a one-row area gives columns of length
  // 0.
  const auto n = static_cast<std::size_t>(q->rows() - 1);
  std::vector<std::string> names;
  names.reserve(cols);
  for (int c = q->c0; c <= q->c1; ++c) names.push_back(column_name(value(q->r0, c)));
  RangeRef body = *q;
  ++body.r0;
  // Which columns pack (texts and numbers, or texts and dates, besides empty
  // cells), from one look at the cells; the others are read as Values.
  std::vector<std::uint8_t> seen(cols, 0);
  // Each column gets its own kind summary, so some columns can pack while others hold Values.
  if (packed && n > 0) seen = cell_kinds(cells_, body, cols);
  auto packs = [&](std::size_t c) { return packed && packable(seen[c]); };
  std::vector<std::vector<Value>> value_columns(cols);
  std::vector<TableColumn::BitsVector> packed_columns(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    if (packs(c)) packed_columns[c] = empty_packed(n);
    else resize_bulk(value_columns[c], n);
  }
  if (n > 0) {
    copy_cells(cells_, body, [&](int row, int col, const Value& v, ValueCopier* copier) {
      const auto c = static_cast<std::size_t>(col - body.c0);
      const auto i = static_cast<std::size_t>(row - body.r0);
      if (packs(c)) packed_columns[c][i] = PackedCell::take(copier ? copier->copy(v) : Value(v));
      else value_columns[c][i] = copier ? copier->copy(v) : v;
    });
  }
  std::vector<TableColumn> columns;
  columns.reserve(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    if (packs(c)) columns.push_back(TableColumn::packed(std::move(packed_columns[c]), (seen[c] & kDateCells) != 0));
    else columns.emplace_back(std::move(value_columns[c]));
  }
  return DataTable::from_columns(std::move(names), std::move(columns));
}

void Worksheet::write(int r0, int c0, const CellArray& values) {
  for (std::size_t r = 0; r < values.rows(); ++r)
    for (std::size_t c = 0; c < values.cols(); ++c)
      set_value(r0 + static_cast<int>(r), c0 + static_cast<int>(c), values.at(r, c));
}

std::optional<RangeRef> Worksheet::used_range() const {
  int r0 = -1, r1 = -1, c0 = kMaxCols, c1 = -1;
  cells_.for_each_row([&](int r, const CellRow& row) {
    bool any = false;
    for (const Cell& cell : row) {
      // A cell that has only a style does not extend the used range; a formula with an empty value
      // does.
      if (cell.value.is_empty() && !cell.has_formula()) continue;
      any = true;
      c0 = std::min(c0, cell.col());
      c1 = std::max(c1, cell.col());
    }
    if (!any) return;
    // r0 is the first row reported with content, and r1 the last.
    if (r0 < 0) r0 = r;
    r1 = r;
  });
  if (r0 < 0) return std::nullopt;
  return RangeRef{r0, c0, r1, c1};
}

// ---- Worksheet: formatting ----------------------------------------------------

const CellStyle& Worksheet::style(int row, int col) const {
  const Cell* c = cell(row, col);
  return book_->style(c ? c->style : 0);
}

void Worksheet::set_style(int row, int col, const CellStyle& s) {
  int idx = book_->intern_style(s);
  auto* c = cell(row, col);
  // Giving a cell that is not stored the default style creates nothing.
  if (!c && idx == 0) return;
  cell_mut(row, col).style = idx;
}

const std::string& Worksheet::number_format(int row, int col) const { return style(row, col).number_format; }

void Worksheet::update_style(const RangeRef& r, const std::function<void(CellStyle&)>& fn) {
  auto apply = [&](int row, int col) {
    CellStyle s = style(row, col);
    fn(s);
    set_style(row, col, s);
  };
  // Whole rows, whole columns and areas over 4,000,000 cells restyle only stored cells. Smaller
  // areas visit every position, creating cells that get a non-default style.
  if (r.whole_columns() || r.whole_rows() || r.count() > 4000000) {
    cells_.for_each_in(r, [&](int, int, Cell& cell) {
      CellStyle s = book_->style(cell.style);
      fn(s);
      cell.style = book_->intern_style(s);
    });
    return;
  }
  for (int row = r.r0; row <= r.r1; ++row)
    for (int col = r.c0; col <= r.c1; ++col) apply(row, col);
}

void Worksheet::set_number_format(const RangeRef& r, const std::string& fmt) {
  // An empty format means General.
  update_style(r, [&](CellStyle& s) { s.number_format = fmt.empty() ? kGeneral : fmt; });
}

void Worksheet::set_bold(const RangeRef& r, bool bold) {
  update_style(r, [&](CellStyle& s) { s.bold = bold; });
}

double Worksheet::column_width(int col) const {
  auto it = col_widths_.find(col);
  return it == col_widths_.end() ? -1 : it->second;
}

void Worksheet::set_column_width(int col, double width) {
  // A negative width removes the custom width. Widths above 255 are stored as 255.
  if (width < 0) {
    col_widths_.erase(col);
    return;
  }
  col_widths_[col] = std::min(width, 255.0);
}

void Worksheet::autofit_columns(int c0, int c1) {
  std::map<int, double> widest;
  cells_.for_each_in(RangeRef{0, c0, kMaxRows - 1, c1}, [&](int, int col, const Cell& cell) {
      // Only cells with values count. Columns with none keep their width.
      if (cell.value.is_empty()) return;
      const CellStyle& st = book_->style(cell.style);
      double w = 0;
      std::string text = display_text(cell.value, st.number_format);
      std::size_t start = 0;
      // The loop runs while start <= size, so a text ending in a line break also measures its
      // empty last line.
      while (start <= text.size()) {  // the widest line of a multi-line text
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        w = std::max(w, text_display_width(std::string_view(text).substr(start, nl - start)));
        start = nl + 1;
      }
      if (st.bold) w *= 1.1;
      double& m = widest[col];
      m = std::max(m, w);
    });
  for (const auto& [col, w] : widest) {
    // A widest line of 5 becomes ceil(543) / 100 = 5.43 characters.
    double width = std::ceil((w + 0.43) * 100) / 100;  // the padding the spreadsheet adds
    set_column_width(col, std::min(width, 255.0));
  }
}

double Worksheet::row_height(int row) const {
  auto it = row_heights_.find(row);
  return it == row_heights_.end() ? -1 : it->second;
}

void Worksheet::set_row_height(int row, double points) {
  // A negative height removes the custom height. Heights above 409 points are stored as 409.
  if (points < 0) {
    row_heights_.erase(row);
    return;
  }
  row_heights_[row] = std::min(points, 409.0);
}

void Worksheet::set_default_sizes(double col_width, double row_height) {
  if (col_width > 0) default_col_width_ = col_width;
  if (row_height > 0) default_row_height_ = row_height;
}

double Worksheet::column_left(int col) const {
  // Pixels to the left: every column at the default width, corrected for custom widths of earlier
  // columns. At 64 px per column, column 3 with column 1 at 100 px is 3·64 + 36 = 228 px, which is
  // 171 points after the 0.75 factor.
  int def = width_pixels(default_col_width_);
  long long px = static_cast<long long>(col) * def;
  for (auto it = col_widths_.begin(); it != col_widths_.end() && it->first < col; ++it)
    px += width_pixels(it->second) - def;
  return px * 0.75;
}

double Worksheet::row_top(int row) const {
  // Same scheme in points: default height times row, corrected for earlier custom heights.
  double pt = row * default_row_height_;
  for (auto it = row_heights_.begin(); it != row_heights_.end() && it->first < row; ++it)
    pt += it->second - default_row_height_;
  return pt;
}

// ---- Worksheet: hyperlinks and shapes -----------------------------------------

void Worksheet::add_hyperlink(int row, int col, Hyperlink link) {
  // Only an empty cell without a formula gets the shown text and the link style; a filled cell
  // keeps its look. The shown text is display, else address, else sub_address.
  if (value(row, col).is_empty() && formula(row, col).empty()) {
    const std::string& shown = !link.display.empty() ? link.display : !link.address.empty() ? link.address
                                                                                          : link.sub_address;
    if (!shown.empty()) set_value(row, col, Value(shown));
    CellStyle s = style(row, col);
    s.underline = true;
    s.font_color = 0xC16305;  // the hyperlink blue (#0563C1) as 0xBBGGRR
    set_style(row, col, s);
  }
  // Adding a link again at the same cell replaces the earlier link.
  links_[{row, col}] = std::move(link);
}

const Hyperlink* Worksheet::hyperlink(int row, int col) const {
  auto it = links_.find({row, col});
  // A single-cell link wins over any area link covering the cell.
  if (it != links_.end()) return &it->second;
  // The last area added over the cell, as the file lists them.
  for (auto a = area_links_.rbegin(); a != area_links_.rend(); ++a)
    if (a->first.contains(row, col)) return &a->second;
  return nullptr;
}

void Worksheet::remove_hyperlink(int row, int col) {
  links_.erase({row, col});
  // Removes every area link that covers the cell, each for its whole area.
  std::erase_if(area_links_, [&](const auto& a) { return a.first.contains(row, col); });
}

void Worksheet::add_area_hyperlink(const RangeRef& area, Hyperlink link) {
  area_links_.emplace_back(area, std::move(link));
}

Shape* Worksheet::shape(const std::string& name) {
  for (auto& s : shapes_)
    if (fold(s.name) == fold(name)) return &s;
  return nullptr;
}

Shape& Worksheet::add_shape(Shape s) {
  int max_id = 1;
  for (const auto& o : shapes_) max_id = std::max(max_id, o.id);
  // A positive unused id is kept. Otherwise the shape gets the largest id plus one, and since the
  // maximum starts at 1, the first automatic id on an empty sheet is 2.
  if (s.id <= 0 || std::any_of(shapes_.begin(), shapes_.end(), [&](const Shape& o) { return o.id == s.id; }))
    s.id = max_id + 1;
  if (s.name.empty()) {
    const char* base = s.kind == Shape::Kind::kChart     ? "Chart "
                       : s.kind == Shape::Kind::kPicture ? "Picture "
                       : s.kind == Shape::Kind::kGroup   ? "Group "
                                                         : "Rectangle ";
    // Unnamed shapes are named by kind and id, such as "Chart 3".
    s.name = base + std::to_string(s.id);
  }
  s.source_index = -1;
  shapes_.push_back(std::move(s));
  return shapes_.back();
}

// ---- Workbook ---------------------------------------------------------------------

std::unique_ptr<Workbook> Workbook::create() {
  auto book = std::make_unique<Workbook>();
  book->append_sheet_unchecked("Sheet1");
  return book;
}

Worksheet* Workbook::sheet(const std::string& name) const {
  if (!by_name_made_) {
    // Rebuilt after any change cleared by_name_made_. With folded duplicates, emplace keeps the
    // first sheet.
    by_name_.clear();
    for (const auto& s : sheets_) by_name_.emplace(fold(s->name()), s.get());
    by_name_made_ = true;
  }
  auto it = by_name_.find(fold(name));
  return it == by_name_.end() ? nullptr : it->second;
}

Result<Worksheet*> Workbook::sheet_of(const Reference& ref, Worksheet* otherwise) const {
  // An empty sheet name in the reference means the otherwise sheet. A null otherwise gives
  // NotFound as well.
  Worksheet* found = ref.sheet.empty() ? otherwise : sheet(ref.sheet);
  if (!found) return Status::NotFound("工作表不存在: “" + shown_text(ref.sheet) + "”");
  return found;
}

std::size_t Workbook::cell_count() const {
  std::size_t n = 0;
  for (const auto& s : sheets_) n += s->cells().cell_count();
  return n;
}

std::size_t Workbook::index_of(const Worksheet* s) const {
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i].get() == s) return i;
  // A sheet not in this book yields the active index.
  return active_;
}

Result<Worksheet*> Workbook::add_sheet(const std::string& name, std::size_t position) {
  if (Status s = check_sheet_name(name); !s.ok()) return s;
  if (sheet(name))
    return Status::InvalidArgument("a sheet named '" + name +
                                   "' already exists; that name is already taken, try a different one");
  position = std::min(position, sheets_.size());
  auto ws = std::make_unique<Worksheet>(this, name);
  Worksheet* raw = ws.get();
  sheets_.insert(sheets_.begin() + static_cast<std::ptrdiff_t>(position), std::move(ws));
  by_name_made_ = false;
  // Inserting at or before the active sheet shifts active_, so the same sheet stays active: active
  // 2 with an insert at 1 becomes 3.
  if (sheets_.size() > 1 && position <= active_) ++active_;
  return raw;
}

Status Workbook::remove_sheet(const std::string& name) {
  Worksheet* s = sheet(name);
  if (!s) return Status::NotFound("no sheet named '" + name + "'");
  if (sheets_.size() == 1) return Status::InvalidArgument("a workbook must keep at least one sheet");
  std::size_t idx = index_of(s);
  sheets_.erase(sheets_.begin() + static_cast<std::ptrdiff_t>(idx));
  by_name_made_ = false;
  // Removing a sheet before the active one shifts active_ down. Removing the active last sheet
  // moves it to the previous sheet: with 3 sheets, removing index 2 while it is active gives 1.
  // Removing active sheet 0 keeps 0, which is now the next sheet.
  if (idx < active_ || active_ >= sheets_.size()) active_ = active_ > 0 ? active_ - 1 : 0;
  return Status::Ok();
}

Worksheet* Workbook::append_sheet_unchecked(std::string name) {
  // Performs no name check and no duplicate check.
  sheets_.push_back(std::make_unique<Worksheet>(this, std::move(name)));
  by_name_made_ = false;
  return sheets_.back().get();
}

int Workbook::intern_style(const CellStyle& s) {
  // The default style's key is seeded as index 0 on first use, so a style equal to the default
  // maps to 0. Styles are only ever added.
  if (style_index_.empty()) style_index_[style_key(styles_[0])] = 0;
  std::string key = style_key(s);
  auto it = style_index_.find(key);
  if (it != style_index_.end()) return it->second;
  styles_.push_back(s);
  int idx = static_cast<int>(styles_.size() - 1);
  style_index_.emplace(std::move(key), idx);
  return idx;
}

// ---- SheetRange -----------------------------------------------------------------

std::string SheetRange::address() const {
  std::string out;
  for (const auto& a : areas) {
    // Areas are joined with commas, as in "A1:B2,D4".
    if (!out.empty()) out += ',';
    out += area_address(a);
  }
  return out;
}

long long SheetRange::count() const {
  long long n = 0;
  for (const auto& a : areas) n += a.count();
  return n;
}

std::vector<Value> SheetRange::first_row_values() const {
  if (!sheet || areas.empty()) return {};
  RangeRef first = areas.front();
  first.r1 = first.r0;
  // For whole rows, only columns up to the used range's last column are read.
  if (first.whole_rows()) {
    auto used = sheet->used_range();
    if (!used) return {};
    first.c1 = used->c1;
  }
  CellArray a = sheet->read(first);
  return a.rows() ? a.row_values(0) : std::vector<Value>{};
}

CellArray SheetRange::value() const {
  if (!sheet || areas.empty()) return CellArray();
  // Reads and writes use only the first area.
  return sheet->read(areas.front());
}

void SheetRange::set_value(const CellArray& values) const {
  if (!sheet || areas.empty()) return;
  sheet->write(areas.front().r0, areas.front().c0, values);
}

Result<SheetRange> resolve_range(const Workbook& book, Worksheet* default_sheet, std::string_view address) {
  auto ref = parse_reference(address);
  if (!ref.ok()) return ref.status();
  SheetRange out;
  if (!ref->sheet.empty()) {
    out.sheet = book.sheet(ref->sheet);
    if (!out.sheet) return Status::NotFound("no sheet named '" + ref->sheet + "' for address " + std::string(address));
  } else {
    out.sheet = default_sheet;
    if (!out.sheet) return Status::InvalidArgument("no sheet to resolve address " + std::string(address));
  }
  out.areas = std::move(ref->areas);
  return out;
}

namespace {

// `text` without the white space (Python's str.isspace()) around it.
std::string_view trim_space(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  // begin and end are byte offsets of the first non-space code point and the end of the last one.
  // Text made only of spaces gives an empty view.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_py_space(next_code_point(text, &i))) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace

Result<SheetRange> read_typed_address(const Workbook& book, Worksheet* otherwise, std::string_view typed) {
  const std::string_view text = trim_space(typed);
  auto ref = parse_reference(text);
  // In quotation marks, so a blank or an empty address shows.
  if (!ref.ok()) return Status::InvalidArgument("地址无效: “" + shown_text(text) + "”");
  auto sheet = book.sheet_of(*ref, otherwise);
  if (!sheet.ok()) return sheet.status();
  return SheetRange{*sheet, std::move(ref->areas)};
}

Result<SheetRange> read_typed_cell(const Workbook& book, Worksheet* otherwise, std::string_view typed) {
  auto read = read_typed_address(book, otherwise, typed);
  if (!read.ok()) return read.status();
  // Exactly one area of exactly one cell is accepted.
  if (read->areas.size() != 1 || !read->areas.front().single_cell())
    return Status::InvalidArgument("应为一个单元格: “" + shown_text(trim_space(typed)) + "”");
  return read;
}

}  // namespace bx
