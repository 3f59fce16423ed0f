#include "core/value.h"

#include "core/excel_date.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <variant>

#include "core/status.h"
#include "core/table_hash.h"

namespace bx {

namespace {
constexpr std::string_view kErrorTexts[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",   "#NAME?",
                                            "#NUM!",  "#N/A",    "#SPILL!", "#CALC!", "#GETTING_DATA"};
}

std::string_view error_code_text(ErrorCode code) { return kErrorTexts[static_cast<int>(code)]; }

bool parse_error_code(std::string_view text, ErrorCode* out) {
  for (int i = 0; i < static_cast<int>(std::size(kErrorTexts)); ++i) {
    if (kErrorTexts[i] == text) {
      *out = static_cast<ErrorCode>(i);
      return true;
    }
  }
  return false;
}

const char* CallError::kind_name() const {
  switch (kind_) {
    case Kind::kValue: return "ValueError";
    case Kind::kType: return "TypeError";
    case Kind::kAssertion: return "AssertionError";
    case Kind::kKey: return "KeyError";
    case Kind::kRuntime: return "RuntimeError";
    case Kind::kZeroDivision: return "ZeroDivisionError";
    case Kind::kIndex: return "IndexError";
    case Kind::kOS: return "OSError";
  }
  return "Error";
}

namespace {

// Static blocks for what needs no allocation: the empty text and an error
// without a message, one per code.
template <class B>
struct Immortal : B {
  Immortal() { this->refs.store(0, std::memory_order_relaxed); }
};

// SipHash's key for long texts, drawn from the process's seed.
const unsigned char* long_text_key() noexcept {
  static const auto key = [] {
    (void)sodium_init();  // idempotent; SipHash itself needs nothing of it
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    const std::uint64_t words[2] = {hash_seed(), mix_hash(hash_seed() ^ 0x243f6a8885a308d3ULL)};
    static_assert(sizeof words == crypto_shorthash_KEYBYTES);
    std::memcpy(k.data(), words, k.size());
    return k;
  }();
  return key.data();
}

}  // namespace

std::uint32_t text_hash32(std::string_view s) noexcept {
  // Short texts (most cell texts) are read as two machine words rather than
  // byte by byte, then mixed.
  const std::size_t n = s.size();
  const char* p = s.data();
  std::uint64_t a = 0, b = 0;
  if (n > 16) {
    // A keyed hash of every byte (SipHash-2-4): texts made to collide under
    // a fixed hash of bytes do not collide here.
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(p), n, long_text_key());
    std::memcpy(&a, out, sizeof a);
  } else if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  // Keyed by the process's seed, so that texts made to share a hash under a
  // fixed mix (which can be inverted) do not share one here.
  const std::uint64_t h = mix_hash(a ^ mix_hash((b + n) ^ hash_seed()));
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::size_t utf16_length(std::string_view text) {
  // A lead byte starts a character (every byte but 10xxxxxx); one of four
  // bytes (11110xxx) starts a character outside the basic plane, a
  // surrogate pair. Eight bytes at a time: a long text (a stream's growing
  // answer, checked on every value) costs a fraction of a byte loop.
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kOnes = 0x0101010101010101ULL;
  // The number of bytes whose top bit is set in `marks` (only top bits set).
  auto count = [](std::uint64_t marks) { return static_cast<std::size_t>(((marks >> 7) * kOnes) >> 56); };
  std::size_t n = 0, i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t continuation = w & ~(w << 1) & kHigh;               // 10xxxxxx
    const std::uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHigh;  // 1111xxxx
    n += 8 - count(continuation) + count(four);
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;
  }
  return n;
}

Value::Value(std::string s) : type_(Tag::kText) {
  if (s.empty()) {
    struct EmptyText : Immortal<TextBlock> {
      EmptyText() { hash = text_hash32(""); }
    };
    static const EmptyText empty_text;
    block_ = &empty_text;
    return;
  }
  TextBlock* b;
  if (s.size() > kCountedText) {
    auto* counted = new CountedTextBlock;
    counted->units = utf16_length(s);
    b = counted;
  } else {
    b = new TextBlock;
  }
  b->hash = text_hash32(s);
  b->text = std::move(s);
  block_ = b;
}

std::size_t Value::text_units() const {
  if (type_ != Tag::kText) bad_access();
  const auto* b = static_cast<const TextBlock*>(block_);
  if (b->text.size() > kCountedText) return static_cast<const CountedTextBlock*>(b)->units;
  return utf16_length(b->text);
}

Value::Value(CellError e) : type_(Tag::kError) {
  if (e.message.empty()) {
    struct Plain {
      std::array<Immortal<ErrorBlock>, std::size(kErrorTexts)> blocks;
      Plain() {
        for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].error.code = static_cast<ErrorCode>(i);
      }
    };
    static const Plain plain;
    auto i = static_cast<std::size_t>(e.code);
    if (i < plain.blocks.size()) {
      block_ = &plain.blocks[i];
      return;
    }
  }
  auto* b = new ErrorBlock;
  b->error = std::move(e);
  block_ = b;
}

void Value::destroy_block(Tag type, const Block* block) noexcept {
  if (type == Tag::kText) {
    const auto* b = static_cast<const TextBlock*>(block);
    if (b->text.size() > kCountedText) delete static_cast<const CountedTextBlock*>(b);
    else delete b;
  }
  else delete static_cast<const ErrorBlock*>(block);
}

void Value::bad_access() { throw std::bad_variant_access(); }

void ValueCopier::clear() noexcept {
  for (Slot& s : slots_) s = Slot{nullptr, 0, false};
}

void ValueCopier::count_direct(const Value::Block* b) noexcept {
  if (b->refs.load(std::memory_order_relaxed) != 0) b->refs.fetch_add(1, std::memory_order_relaxed);
  if (--direct_left_ == 0) clear();
}

void ValueCopier::flush() noexcept {
  if (direct_left_ != 0) return;  // every count raised already; no table yet
  for (Slot& s : slots_) apply(s);
  clear();
}

namespace {

// Counts to subtract from shared blocks, gathered per block in a small
// direct-mapped table; a block is freed by whichever subtraction takes its
// count to zero. Block and Tag are Value's (named by its friends).
template <class Block, class Tag>
class DropCounts {
 public:
  using Destroy = void (*)(Tag, const Block*);
  explicit DropCounts(Destroy destroy) : destroy_(destroy), slots_(new Slot[kSlots]) {}
  DropCounts(const DropCounts&) = delete;
  DropCounts& operator=(const DropCounts&) = delete;
  ~DropCounts() {
    for (std::size_t i = 0; i < kSlots; ++i) apply(slots_[i]);
  }
  // One count of `block` dropped; false when the block is static (never
  // counted), so its holder may keep it.
  bool drop(const Block* block, Tag type) noexcept {
    // A block already in its slot is counted without being read.
    Slot& s = slots_[(reinterpret_cast<std::uintptr_t>(block) >> 5) & (kSlots - 1)];
    if (s.block != block) {
      apply(s);
      s = Slot{block, type, block->refs.load(std::memory_order_relaxed) == 0, 0};
    }
    ++s.count;
    return !s.immortal;
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  struct Slot {
    const Block* block = nullptr;
    Tag type{};
    bool immortal = false;  // a static block, never counted
    std::uint32_t count = 0;
  };
  void apply(Slot& s) noexcept {
    if (s.block != nullptr && !s.immortal && s.block->refs.fetch_sub(s.count, std::memory_order_acq_rel) == s.count)
      destroy_(s.type, s.block);
  }
  Destroy destroy_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace

// Below this many cells a drop-count table (24 KB to allocate, clear and
// sweep) costs more than the atomic subtractions it saves: the cells are
// dropped one by one. Most columns and arrays are small (a formula's
// arguments) or empty (every array keeps an unused packed part).
constexpr std::size_t kDropTableFrom = 512;

void release_values(Value* values, std::size_t n) noexcept {
  if (n < kDropTableFrom) {
    for (std::size_t i = 0; i < n; ++i) values[i] = Value();
    return;
  }
  // Values without a counted block are left as they are: they hold nothing.
  DropCounts<Value::Block, Value::Tag> drops(&Value::destroy_block);
  auto shared = [](const Value& v) { return v.type_ == Value::Tag::kText || v.type_ == Value::Tag::kError; };
  constexpr std::size_t kAhead = 16;  // values whose blocks are fetched ahead of their turn
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && shared(values[i + kAhead])) __builtin_prefetch(values[i + kAhead].block_);
    Value& v = values[i];
    if (shared(v) && drops.drop(v.block_, v.type_)) v.type_ = Value::Tag::kEmpty;
  }
}

void release_packed(std::uint64_t* cells, std::size_t n) noexcept {
  if (n < kDropTableFrom) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!PackedCell::is_text(cells[i])) continue;
      Value text;  // takes the cell's count over and drops it
      text.block_ = PackedCell::block(cells[i]);
      text.type_ = Value::Tag::kText;
      cells[i] = PackedCell::kEmpty;
    }
    return;
  }
  DropCounts<Value::Block, Value::Tag> drops(&Value::destroy_block);
  for (std::size_t i = 0; i < n; ++i) {
    if (!PackedCell::is_text(cells[i])) continue;
    drops.drop(PackedCell::block(cells[i]), Value::Tag::kText);
    cells[i] = PackedCell::kEmpty;
  }
}

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Tag::kEmpty: return true;
    case Tag::kNumber:
    case Tag::kDate: return d_ == o.d_;
    case Tag::kInt: return i_ == o.i_;
    case Tag::kBool: return b_ == o.b_;
    case Tag::kText: return same_text(o);
    case Tag::kError: return as_error() == o.as_error();
  }
  return false;
}

bool Value::truthy() const {
  switch (type_) {
    case Tag::kEmpty: return false;
    case Tag::kNumber: return d_ != 0.0;
    case Tag::kInt: return i_ != 0;
    case Tag::kText: return !as_text().empty();
    case Tag::kBool: return b_;
    case Tag::kError: return true;
    case Tag::kDate: return true;
  }
  return false;
}

bool py_equal(const Value& a, const Value& b) {
  auto numeric = [](const Value& v) { return v.is_numeric() || v.is_bool(); };
  if (numeric(a) && numeric(b)) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    return a.as_number() == b.as_number();  // NaN != NaN
  }
  if (a.type() != b.type()) return false;
  if (a.is_text()) return a == b;
  if (a.is_empty()) return true;
  if (a.is_error()) return a.as_error().code == b.as_error().code;
  return false;
}

std::string py_float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, then laid out as repr().
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // s = [-]D[.DDD]e[+-]XX
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  auto epos = s.find('e');
  std::string mant = s.substr(0, epos);
  int exp = std::stoi(s.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  if (exp < -4 || exp >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  } else if (exp < 0) {
    out = "0." + std::string(-exp - 1, '0') + digits;
  } else {
    int int_len = exp + 1;
    if (static_cast<int>(digits.size()) <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return neg ? "-" + out : out;
}

namespace {

// Excel 1900 serial -> the datetime Python gets (serial 60 is the phantom
// 1900-02-29, read as 1900-02-28 here since Python has no such day). The
// time of day is read as split_excel_serial reads it. Any serial; never
// throws.
CalendarDateTime serial_to_py_datetime(double serial) {
  const SerialParts parts = split_excel_serial(serial);
  std::int64_t n = parts.day;
  // Serials before the phantom day are one day off (also when their time
  // rounds up to the next day).
  if (std::floor(serial) < 60) n += 1;
  CalendarDateTime d;
  civil_from_days(n - 25569, &d.year, &d.month, &d.day);  // serial 25569 is 1970-01-01
  const std::int64_t secs = parts.micros / 1000000;
  d.hour = static_cast<int>(secs / 3600);
  d.minute = static_cast<int>(secs / 60 % 60);
  d.second = static_cast<int>(secs % 60);
  d.microsecond = static_cast<int>(parts.micros % 1000000);
  d.has_time = true;
  return d;
}

}  // namespace

Value cell_value(Value v) noexcept {
  if (v.is_int()) return Value(static_cast<double>(v.as_int()));
  return v;
}

std::string py_str(const Value& v) {
  switch (v.type()) {
    case Value::Type::kEmpty: return "None";
    case Value::Type::kNumber: return py_float_repr(v.as_number());
    case Value::Type::kInt: return std::to_string(v.as_int());
    case Value::Type::kText: return v.as_text();
    case Value::Type::kBool: return v.as_bool() ? "True" : "False";
    case Value::Type::kError: return std::string(error_code_text(v.as_error().code));
    case Value::Type::kDate: return serial_to_py_datetime(v.as_date().serial).str();
  }
  return {};
}

std::string column_name(const Value& v) {
  switch (v.type()) {
    case Value::Type::kEmpty: return "";
    case Value::Type::kText: return v.as_text();
    case Value::Type::kBool: return v.as_bool() ? "TRUE" : "FALSE";
    case Value::Type::kInt: return std::to_string(v.as_int());
    case Value::Type::kNumber: {
      double d = v.as_number();
      // Whole numbers as their digits up to where repr() turns to the
      // exponent form ("1e+16"), which has no ".0" either.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
        return std::to_string(static_cast<long long>(d));
      return py_float_repr(d);
    }
    case Value::Type::kDate: {
      std::string s = serial_to_py_datetime(v.as_date().serial).str();
      if (s.size() == 19 && s.compare(10, 9, " 00:00:00") == 0) s.resize(10);
      return s;
    }
    case Value::Type::kError: return std::string(error_code_text(v.as_error().code));
  }
  return "";
}

std::string py_quote(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') out += "\\\\";
    else if (c == static_cast<unsigned char>(q)) { out += '\\'; out += q; }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  out += q;
  return out;
}

std::string py_repr(const Value& v) {
  if (v.is_text()) return py_quote(v.as_text());
  if (v.is_date()) {  // datetime.datetime(Y, M, D, h, m[, s[, us]])
    const CalendarDateTime d = serial_to_py_datetime(v.as_date().serial);
    char b[112];
    if (d.microsecond)
      std::snprintf(b, sizeof b, "datetime.datetime(%d, %d, %d, %d, %d, %d, %d)", d.year, d.month, d.day, d.hour,
                    d.minute, d.second, d.microsecond);
    else if (d.second)
      std::snprintf(b, sizeof b, "datetime.datetime(%d, %d, %d, %d, %d, %d)", d.year, d.month, d.day, d.hour,
                    d.minute, d.second);
    else
      std::snprintf(b, sizeof b, "datetime.datetime(%d, %d, %d, %d, %d)", d.year, d.month, d.day, d.hour, d.minute);
    return b;
  }
  return py_str(v);
}

std::string_view py_type_name(const Value& v) {
  switch (v.type()) {
    case Value::Type::kEmpty: return "NoneType";
    case Value::Type::kNumber: return "float";
    case Value::Type::kInt: return "int";
    case Value::Type::kText: return "str";
    case Value::Type::kBool: return "bool";
    case Value::Type::kError: return "CellError";
    case Value::Type::kDate: return "datetime";
  }
  return "object";
}

}  // namespace bx
