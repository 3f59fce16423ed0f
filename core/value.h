// Cell values: what a worksheet cell holds and what worksheet functions
// exchange with the host.
//
// A Value is empty, a number (double), an integer (a Python-style int produced
// by functions; a cell stores it as a number, see cell_value), a text
// (UTF-8), a truth value, an error (#N/A, #VALUE!, ... with an optional
// message) or a date-time (an Excel serial number in the 1900 system, kept
// apart from plain numbers so it is written back with a date format).
//
// Values are plain data: copyable, comparable, safe to use from any thread.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <variant>  // std::bad_variant_access, thrown by the wrong accessor

namespace bx {

enum class ErrorCode { kNull, kDiv0, kValue, kRef, kName, kNum, kNA, kSpill, kCalc, kGettingData };

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!", "#GETTING_DATA"
std::string_view error_code_text(ErrorCode code);
// Inverse of error_code_text; false when `text` names no error.
bool parse_error_code(std::string_view text, ErrorCode* out);

struct CellError {
  ErrorCode code = ErrorCode::kNA;
  std::string message;  // why, for the log and `brivex calc`; not stored in .xlsx
  // A text refused for being longer than a cell holds: its length (UTF-16
  // units, at least as far as it was counted); 0 for every other error.
  std::size_t text_units = 0;
  bool operator==(const CellError& o) const { return code == o.code; }
};

struct DateTime {
  double serial = 0;  // Excel 1900 date system; whole part days, fraction time
  bool operator==(const DateTime& o) const { return serial == o.serial; }
};

class Value {
 public:
  enum class Type { kEmpty, kNumber, kInt, kText, kBool, kError, kDate };

  Value() noexcept : i_(0), type_(Tag::kEmpty) {}
  Value(double d) noexcept : d_(d), type_(Tag::kNumber) {}                  // NOLINT
  Value(int i) noexcept : i_(i), type_(Tag::kInt) {}                        // NOLINT
  Value(std::int64_t i) noexcept : i_(i), type_(Tag::kInt) {}               // NOLINT
  Value(const char* s) : Value(std::string(s)) {}                           // NOLINT
  Value(std::string s);                                                      // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}                      // NOLINT
  Value(bool b) noexcept : i_(0), type_(Tag::kBool) { b_ = b; }             // NOLINT
  Value(CellError e);                                                        // NOLINT
  Value(DateTime d) noexcept : d_(d.serial), type_(Tag::kDate) {}           // NOLINT

  Value(const Value& o) noexcept : i_(o.i_), type_(o.type_) { retain(); }
  Value(Value&& o) noexcept : i_(o.i_), type_(o.type_) { o.type_ = Tag::kEmpty; }
  Value& operator=(const Value& o) noexcept {
    o.retain();  // first, in case o is this
    release();
    i_ = o.i_;
    type_ = o.type_;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      i_ = o.i_;
      type_ = o.type_;
      o.type_ = Tag::kEmpty;
    }
    return *this;
  }
  ~Value() { release(); }

  static Value error(ErrorCode code, std::string message = {}) { return Value(CellError{code, std::move(message)}); }
  static Value date(double serial) { return Value(DateTime{serial}); }

  Type type() const { return static_cast<Type>(type_); }
  bool is_empty() const { return type_ == Tag::kEmpty; }
  bool is_number() const { return type_ == Tag::kNumber; }
  bool is_int() const { return type_ == Tag::kInt; }
  // A number, an integer or a date: anything with a numeric reading.
  bool is_numeric() const { return is_number() || is_int() || is_date(); }
  bool is_text() const { return type_ == Tag::kText; }
  bool is_bool() const { return type_ == Tag::kBool; }
  bool is_error() const { return type_ == Tag::kError; }
  bool is_date() const { return type_ == Tag::kDate; }

  // REQUIRES: the matching type (is_numeric() or is_bool() for as_number()).
  // The wrong type throws std::bad_variant_access.
  double as_number() const {
    switch (type_) {
      case Tag::kNumber:
      case Tag::kDate: return d_;
      case Tag::kInt: return static_cast<double>(i_);
      case Tag::kBool: return b_ ? 1.0 : 0.0;
      default: bad_access();
    }
  }
  std::int64_t as_int() const {
    if (type_ != Tag::kInt) bad_access();
    return i_;
  }
  const std::string& as_text() const {
    if (type_ != Tag::kText) bad_access();
    return static_cast<const TextBlock*>(block_)->text;
  }
  // text_hash32(as_text()), kept beside the text's count, so hashing a text
  // or telling two texts apart does not read their characters again.
  std::uint32_t text_hash() const {
    if (type_ != Tag::kText) bad_access();
    return block_->hash;
  }
  // The length of as_text() in UTF-16 units (utf16_length), as the
  // spreadsheet counts a cell's characters: a long text's is counted once,
  // when the text is made, so a text read by many cells is not read again
  // for each to be measured. REQUIRES: is_text().
  std::size_t text_units() const;
  // as_text() == o.as_text() for two texts, reading the characters only when
  // the blocks differ and the hashes agree. REQUIRES: is_text() and o.is_text().
  bool same_text(const Value& o) const {
    return block_ == o.block_ ||
           (block_->hash == o.block_->hash &&
            static_cast<const TextBlock*>(block_)->text == static_cast<const TextBlock*>(o.block_)->text);
  }
  bool as_bool() const {
    if (type_ != Tag::kBool) bad_access();
    return b_;
  }
  const CellError& as_error() const {
    if (type_ != Tag::kError) bad_access();
    return static_cast<const ErrorBlock*>(block_)->error;
  }
  DateTime as_date() const {
    if (type_ != Tag::kDate) bad_access();
    return DateTime{d_};
  }

  // How many values share this one's text or error block (as
  // std::shared_ptr::use_count); 0 for values without a counted block.
  std::uint32_t use_count() const {
    return type_ == Tag::kText || type_ == Tag::kError ? block_->refs.load(std::memory_order_relaxed) : 0;
  }

  // Python truth value: empty, 0, "", False are false; errors are true.
  bool truthy() const;

  // Exact equality of type and content (1 != 1.0 here; see py_equal).
  bool operator==(const Value& o) const;

 private:
  enum class Tag : std::uint8_t { kEmpty, kNumber, kInt, kText, kBool, kError, kDate };

  // Texts and errors live in an immutable block shared by every copy of the
  // value; the count is atomic so copies may be made and dropped on any
  // thread. Static blocks (the empty text, errors without a message) have a
  // count of 0 and are never counted. A text's block keeps the hash of its
  // text beside the count.
  struct Block {
    mutable std::atomic<std::uint32_t> refs{1};  // 0 for a static block, never counted
    std::uint32_t hash = 0;                       // a text's text_hash32
  };
  struct TextBlock : Block {
    std::string text;
  };
  // The block of a text longer than kCountedText bytes: its length in
  // UTF-16 units kept beside it. Which kind a block is follows from its
  // text's size, which never changes.
  static constexpr std::size_t kCountedText = 4096;
  struct CountedTextBlock : TextBlock {
    std::size_t units = 0;
  };
  struct ErrorBlock : Block {
    CellError error;
  };

  bool counted() const {
    return (type_ == Tag::kText || type_ == Tag::kError) && block_->refs.load(std::memory_order_relaxed) != 0;
  }
  void retain() const noexcept {
    if (counted()) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (counted() && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  void destroy() noexcept { destroy_block(type_, block_); }
  static void destroy_block(Tag type, const Block* block) noexcept;
  [[noreturn]] static void bad_access();

  union {
    double d_;
    std::int64_t i_;
    bool b_;
    const Block* block_;
  };
  Tag type_;

  friend class ValueCopier;
  friend class PackedCell;
  friend class CellView;
  friend void release_values(Value* values, std::size_t n) noexcept;
  friend void release_packed(std::uint64_t* cells, std::size_t n) noexcept;
};

static_assert(sizeof(Value) <= 16, "a cell value is two words");

// The length of `text` in UTF-16 units: a character outside the basic
// plane (four UTF-8 bytes) counts two, every other character one.
std::size_t utf16_length(std::string_view text);

// The hash every text value keeps (see Value::text_hash): equal texts hash
// alike within one process; keyed by a seed drawn per process (hash_seed in
// core/table_hash.h), so not stable across runs.
std::uint32_t text_hash32(std::string_view s) noexcept;

// Makes many copies of values whose originals outlive the copying (a gather
// of rows from a table, say), raising each shared text's count once per run
// of copies rather than once per copy: a few hundred distinct texts copied a
// million times cost a few hundred atomic additions. The counts are raised
// when the copier is flushed or destroyed; until then the copies must not be
// dropped (and the originals must stay alive). One copier per thread.
//
// A copier that makes only a few counted copies (a short range's) raises
// each at once: its table of slots is set up only past the first kDirect.
class ValueCopier {
 public:
  ValueCopier() noexcept {}  // the slots stay unset until the table is needed
  ValueCopier(const ValueCopier&) = delete;
  ValueCopier& operator=(const ValueCopier&) = delete;
  ~ValueCopier() { flush(); }

  Value copy(const Value& v) noexcept {
    Value out;
    out.i_ = v.i_;
    out.type_ = v.type_;
    if (v.type_ == Value::Tag::kText || v.type_ == Value::Tag::kError) count(v.block_);
    return out;
  }
  // The same for a packed cell (see PackedCell): a text's count is raised
  // once per run of copies.
  std::uint64_t copy_packed(std::uint64_t cell) noexcept;
  void flush() noexcept;

 private:
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::uint32_t kDirect = 256;
  struct Slot {
    const Value::Block* block;
    std::uint32_t count;
    bool immortal;  // a static block, never counted
  };
  static void apply(const Slot& s) noexcept {
    if (s.block != nullptr && !s.immortal) s.block->refs.fetch_add(s.count, std::memory_order_relaxed);
  }
  void clear() noexcept;
  void count_direct(const Value::Block* b) noexcept;
  // One more copy of block b: the first kDirect counted at once, the rest
  // when their slot is next applied; a block already in its slot is counted
  // without being read.
  void count(const Value::Block* b) noexcept {
    if (direct_left_ != 0) [[unlikely]] {
      count_direct(b);
      return;
    }
    Slot& s = slots_[(reinterpret_cast<std::uintptr_t>(b) >> 5) & (kSlots - 1)];
    if (s.block != b) {
      apply(s);
      s.block = b;
      s.count = 0;
      s.immortal = b->refs.load(std::memory_order_relaxed) == 0;
    }
    ++s.count;
  }
  std::uint32_t direct_left_ = kDirect;
  Slot slots_[kSlots];  // set (cleared) once direct_left_ reaches 0
};

// Drops the shared texts and error messages of n values at once, with one
// atomic subtraction per run of values sharing a block rather than one per
// value: for the destructors of large tables (a few hundred values or fewer
// are dropped one by one, which costs less than the table of runs).
// Afterwards no value holds a counted block (those that did are empty;
// numbers, truth values and the like are left as they are, holding nothing
// to drop).
void release_values(Value* values, std::size_t n) noexcept;

// ---- Packed cells ------------------------------------------------------
// A column holding nothing but empty cells, texts and numbers (or texts and
// dates) can keep each cell in 8 bytes rather than a Value's 16: a number is
// its double, a text its shared block's address tagged with bits no number
// of a cell has (negative NaNs carrying a payload), an empty cell one more
// such pattern. Whether the column's numbers are dates is the column's to
// say. A packed text holds one count of its block, as a Value does.
class CellView;
class PackedCell {
 public:
  using Bits = std::uint64_t;
  static constexpr Bits kEmpty = 0xFFFA'0000'0000'0000;
  static constexpr Bits kTextTag = 0xFFFC'0000'0000'0000;
  static constexpr Bits kTagMask = 0xFFFF'0000'0000'0000;
  static constexpr Bits kFirstTag = 0xFFF9'0000'0000'0000;  // numbers' bits are below

  // Whether v can be packed in a column whose numbers are dates (`dates`)
  // or plain numbers.
  static bool fits(const Value& v, bool dates) noexcept {
    switch (v.type_) {
      case Value::Tag::kEmpty:
      case Value::Tag::kText: return true;
      case Value::Tag::kNumber: return !dates && std::bit_cast<Bits>(v.d_) < kFirstTag;
      case Value::Tag::kDate: return dates && std::bit_cast<Bits>(v.d_) < kFirstTag;
      default: return false;
    }
  }
  static bool is_number(Bits b) noexcept { return b < kFirstTag; }
  static bool is_empty(Bits b) noexcept { return b == kEmpty; }
  static bool is_text(Bits b) noexcept { return (b & kTagMask) == kTextTag; }
  static double number(Bits b) noexcept { return std::bit_cast<double>(b); }
  // REQUIRES: fits(v, ...). Takes v's count over; v is left empty.
  static Bits take(Value&& v) noexcept {
    Bits out;
    switch (v.type_) {
      case Value::Tag::kEmpty: return kEmpty;
      case Value::Tag::kText:
        out = kTextTag | reinterpret_cast<std::uintptr_t>(v.block_);
        v.type_ = Value::Tag::kEmpty;
        return out;
      default: return std::bit_cast<Bits>(v.d_);
    }
  }
  // The cell as a Value borrowing the text's block (see CellView).
  static CellView view(Bits b, bool dates) noexcept;

 private:
  static const Value::Block* block(Bits b) noexcept {
    return reinterpret_cast<const Value::Block*>(static_cast<std::uintptr_t>(b & ~kTagMask));
  }
  friend class ValueCopier;
  friend void release_packed(Bits* cells, std::size_t n) noexcept;
};

// A cell read from a column without counting its text or error block: valid
// while the column holds the cell. Reads as a const Value& (implicitly, or
// through get() and ->); copying that Value into a result counts the copy as
// usual. Keep a view in a variable of its own (`auto cell = column[r];`):
// `const Value& v = column[r];` would outlive the view.
class CellView {
 public:
  // The cell of a column of Values, shared as it is.
  explicit CellView(const Value& v) noexcept { bits_from(v.i_, v.type_); }
  CellView(const CellView& o) noexcept { bits_from(o.v_.i_, o.v_.type_); }
  CellView& operator=(const CellView&) = delete;
  ~CellView() {}  // borrowed: nothing to drop
  operator const Value&() const noexcept { return v_; }  // NOLINT
  const Value& get() const noexcept { return v_; }
  const Value* operator->() const noexcept { return &v_; }

 private:
  friend class PackedCell;
  CellView() noexcept { bits_from(0, Value::Tag::kEmpty); }
  void bits_from(std::int64_t i, Value::Tag type) noexcept {
    new (&v_) Value();
    v_.i_ = i;
    v_.type_ = type;
  }
  union {
    Value v_;
  };
};

inline CellView PackedCell::view(Bits b, bool dates) noexcept {
  CellView out;
  if (is_number(b)) {
    out.v_.d_ = std::bit_cast<double>(b);
    out.v_.type_ = dates ? Value::Tag::kDate : Value::Tag::kNumber;
  } else if (is_text(b)) {
    out.v_.block_ = block(b);
    out.v_.type_ = Value::Tag::kText;
  }
  return out;
}

inline std::uint64_t ValueCopier::copy_packed(std::uint64_t cell) noexcept {
  if (PackedCell::is_text(cell)) count(PackedCell::block(cell));
  return cell;
}

// release_values for packed cells: every text's count dropped, with one
// atomic subtraction per run of cells sharing a block (a few hundred cells
// or fewer, and none, one by one); the cells are left empty.
void release_packed(std::uint64_t* cells, std::size_t n) noexcept;

// What a cell holds for `v`. Cells have no separate whole-number kind: an
// integer (a function's Python-style int) is stored as the number it is, a
// double, exactly as the same number typed into a cell or read from a file;
// every other value as it is. So a reader of the cell (a function given it,
// a text form of it, a saved and read file) meets one kind of number,
// whether the number was typed or computed. Integers past 2^53 take the
// nearest double, as the spreadsheet stores them.
Value cell_value(Value v) noexcept;

// Python's equality across numeric kinds: 1 == 1.0 == True; NaN never equal.
// A date counts as its serial number here, as everywhere values are compared
// (equality, grouping, de-duplication, lookups, criteria, sorting): a date
// cell of 2024-02-29 equals 45351, hashes and orders as 45351.
bool py_equal(const Value& a, const Value& b);

// ---- Python-compatible text forms -------------------------------------
// One implementation, used by dialogs, the binding layer and every module, so
// that column names and texts agree everywhere.

// repr(float): shortest round-trip digits, ".0" on whole numbers, exponent
// form ("1e+16", "1e-05") outside [1e-4, 1e16); "inf", "-inf", "nan".
std::string py_float_repr(double d);
// str(value): text unchanged, int in decimal, float as py_float_repr,
// "True"/"False", "None" for empty, the error text for errors, and a date as
// Python prints a datetime ("2024-01-31 00:00:00").
std::string py_str(const Value& v);
// The text form of a header cell: what a table parameter names the column
// and what a dialog lists for it, so a name picked in a dialog is found in
// the table. Texts as they are; whole numbers without ".0" ("2024"), other
// numbers as py_float_repr ("2.5", "1e+20"); a date as "2024-01-31" (with
// " 08:30:00" when it has a time of day); "TRUE"/"FALSE"; error codes; ""
// for an empty cell.
std::string column_name(const Value& v);
// repr(value): like py_str but a text is quoted the way Python quotes it.
std::string py_repr(const Value& v);
// Python type name of the value as the binding layer sees it: "NoneType",
// "float", "int", "str", "bool", "CellError", "datetime".
std::string_view py_type_name(const Value& v);
// Python's repr of a str: single quotes unless the text contains a single
// quote and no double quote; escapes \\, \n, \r, \t, and non-printables.
std::string py_quote(std::string_view text);

}  // namespace bx
