/*
 * Implements the Python `str` helpers declared in the header: UTF-8 walking and counting,
 * Python-whitespace strip and split, case mapping, float(), round(x, 2) and cross-type ordering.
 * Each text walk uses `next_code_point`, so whitespace tests see whole code points rather than
 * bytes. Upper and lower case take a byte-wise path for pure ASCII and otherwise go through ICU's
 * root locale, which keeps Python's locale-free full mappings. Conversion and ordering raise
 * CallError with Python's messages.
 */
#include "cellfuncs/text/py_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/py_number.h"
#include "core/status.h"

namespace bx::text {



// Reserves one slot per byte because a code point never takes fewer than one byte.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, &i));
  return out;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (C3 A9) counts
  // once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string py_strip(std::string_view s) {
  // The first loop moves `begin` past the leading whitespace; an all-space text leaves it at
  // s.size(), which yields "".
  std::size_t begin = 0, end = s.size();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!is_py_space(next_code_point(s, &i))) {
      begin = at;
      break;
    }
    begin = i;
  }
  // Scan forward once more to find the end of the last non-space character.
  end = begin;
  // `end` moves to just past each non-space code point, so for "  ab " begin=2 and end=4, giving
  // "ab".
  for (std::size_t i = begin; i < s.size();) {
    if (!is_py_space(next_code_point(s, &i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::vector<std::string> py_split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  // `word` holds the byte offset where the current word starts, or npos between words.
  std::size_t word = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    bool space = is_py_space(next_code_point(s, &i));
    if (space && word != std::string_view::npos) {
      out.emplace_back(s.substr(word, at - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = at;
    }
  }
  // A word running to the end of the text has no space after it to close it here.
  if (word != std::string_view::npos) out.emplace_back(s.substr(word));
  return out;
}

namespace {
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string py_upper(std::string_view s) {
  // Pure ASCII takes the byte-wise path; anything else goes to ICU so that one character may grow,
  // as "ß" becomes "SS".
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  return to_utf8(u.toUpper(icu::Locale::getRoot()));
}

std::string py_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  return to_utf8(u.toLower(icu::Locale::getRoot()));
}

std::string py_capitalize(std::string_view s) {
  if (s.empty()) return {};
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The whole text is one "word": its first character in title case exactly
  // (no skipping to the first letter), everything after it in lower case.
  u.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  return to_utf8(u);
}

namespace {
[[noreturn]] void bad_float(const std::string& text) {
  raise_value_error("could not convert string to float: " + py_quote(text));
}
}  // namespace

double py_float(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNumber:
    case Value::Type::kInt:
    case Value::Type::kDate:
    case Value::Type::kBool:
      return v.as_number();
    case Value::Type::kText: break;
    default:
      raise_type_error("float() argument must be a string or a real number, not '" +
                       std::string(py_type_name(v)) + "'");
  }
  // Only texts reach this line; parse_py_float returning nothing means the text is not a Python
  // float literal.
  if (auto d = parse_py_float(v.as_text())) return *d;
  bad_float(v.as_text());
}

double py_round2(double x) {
  // NaN, the infinities and zero are returned unchanged.
  if (!std::isfinite(x) || x == 0) return x;
  char buf[512];
  // Fixed notation with two decimals rounds the exact stored binary value, so 2.675 (stored just
  // below) gives "2.67"; the 512-byte buffer fits the longest finite double in fixed form.
  auto r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return x;
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

namespace {
bool numeric_kind(const Value& v) { return v.is_numeric() || v.is_bool(); }
}  // namespace

bool py_less(const Value& a, const Value& b) {
  if (numeric_kind(a) && numeric_kind(b)) {
    // Two ints compare as integers so that large values never lose precision in a conversion to
    // double.
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int();
    return a.as_number() < b.as_number();
  }
  // std::string compares bytes as unsigned, and UTF-8 byte order equals code point order.
  if (a.is_text() && b.is_text()) return a.as_text() < b.as_text();
  raise_type_error("'<' not supported between instances of '" + std::string(py_type_name(a)) + "' and '" +
                   std::string(py_type_name(b)) + "'");
}

std::string expected_string_message(const Value& v) {
  return "expected string or bytes-like object, got '" + std::string(py_type_name(v)) + "'";
}

}  // namespace bx::text
