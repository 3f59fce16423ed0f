// The push-quote row format: a pushed message is rows separated by line
// feeds; a row is 32 or more comma-separated parts that become one quote
// record of 33 named values (symbol, name, 29 numbers, date, time).
//
// Pure functions, no state: callable from any thread. Failures come back as
// values (an error text), never as exceptions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace bx::quotes {

// Number of keys of a quote record and of comma-separated parts a row needs.
inline constexpr std::size_t kQuoteKeyCount = 33;
inline constexpr std::size_t kRowPartCount = 32;

// The keys of a quote record, in record order (the order in which values are
// cached and their callbacks started).
extern const std::array<std::string, kQuoteKeyCount> kQuoteKeys;

// Key index constants for the keys that are texts.
inline constexpr std::size_t kKeySymbol = 0;
inline constexpr std::size_t kKeyName = 1;
inline constexpr std::size_t kKeyLastPrice = 4;
inline constexpr std::size_t kKeyDate = 31;
inline constexpr std::size_t kKeyTime = 32;

// The index of `key` in kQuoteKeys, or nullopt for a name that is not a key.
std::optional<std::size_t> quote_key_index(std::string_view key);

// A number text read the way Python's float() reads a str: white space
// (Python's notion, Unicode included) around it is dropped; then an optional
// sign and a decimal number (digits with an optional point and exponent,
// single underscores allowed between digits) or inf/infinity/nan in any
// case. Out-of-range values become inf or 0 as in Python. Unicode digits
// and blanks count as in Python (bx::parse_py_float, which this reader hands
// every text off its fast path of plain feed numbers). nullopt when the text
// is not such a number (empty included).
std::optional<double> parse_py_float(std::string_view text);

// One parsed row.
struct QuoteRecord {
  // Values in kQuoteKeys order: texts for symbol, name, date and time,
  // numbers (Value::is_number) for the 29 others.
  std::array<Value, kQuoteKeyCount> values;
  // date + "-" + time.
  std::string timestamp;

  const std::string& symbol() const { return values[kKeySymbol].as_text(); }
};

// Whether a row is a quote row at all: it has at least 31 commas. Rows that
// are not (blank rows, short or partial rows) are skipped without a trace.
bool is_quote_row(std::string_view row);

// Parses a row that passed is_quote_row. Parts are taken as received (no
// trimming). Returns false and sets `error` when part 0 has no "=" or a
// numeric part is not a number; `out` is then unspecified.
bool parse_quote_row(std::string_view row, QuoteRecord& out, std::string& error);

// Calls `fn(row)` for each row of `message` split at every line feed.
template <class Fn>
void for_each_row(std::string_view message, Fn&& fn) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = message.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(message.substr(start));
      return;
    }
    fn(message.substr(start, nl - start));
    start = nl + 1;
  }
}

// The debug rendering of a list of records: a Python-like list of dicts.
std::string render_records(const std::vector<QuoteRecord>& records);

}  // namespace bx::quotes
