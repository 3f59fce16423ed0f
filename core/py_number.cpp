/*
 * Parses number text as Python does in three steps. ascii_form first rewrites Unicode blanks and
 * decimal digits as ASCII and trims the ends. take_digits then walks the grammar, copying digits
 * into a clean buffer without underscores. That buffer goes to std::from_chars. Floats keep the
 * sign out of the buffer and negate at the end; ints keep a '-' in it.
 */
#include "core/py_number.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include <unicode/uchar.h>

#include "core/utf8.h"

namespace bx {

// The ASCII controls 0x09 to 0x0D and 0x1C to 0x1F count as white space here, alongside the space
// and the Unicode separators.
bool is_py_space(char32_t c) {
  // The code points for which Python's str.isspace() is true.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only the ASCII blanks: space and tab through carriage return. Unicode blanks have already become
// ' ' by the time trimming runs.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text with Unicode blanks as ' ' and Unicode decimal digits as ASCII
// digits, surrounding blanks dropped; nullopt when another non-ASCII
// character occurs (no number can hold it).
std::optional<std::string> ascii_form(std::string_view text) {
  std::string out;
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  // All-ASCII text is copied as it is, skipping the code-point walk.
  if (ascii) {
    out.assign(text);
  } else {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = next_code_point(text, &i);
      if (cp < 0x80) out.push_back(static_cast<char>(cp));
      else if (is_py_space(cp)) out.push_back(' ');
      else if (u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER)
        out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp))));
      else return std::nullopt;
    }
  }
  // Trimming runs after the rewrite, so converted Unicode blanks at the ends go too. Blanks inside
  // stay, and the grammar then rejects them.
  std::size_t b = 0, e = out.size();
  while (b < e && is_blank(out[b])) ++b;
  while (e > b && is_blank(out[e - 1])) --e;
  return out.substr(b, e - b);
}

// Appends a run of digits (single underscores allowed between two digits) to
// `clean`; returns how many digits it held.
std::size_t take_digits(const std::string& s, std::size_t* i, std::string* clean) {
  // "1_000" gives "1000". An underscore is skipped only after a digit and before another, so "_1",
  // "1_" and "1__0" stop at the underscore. That leaves a character the caller then rejects.
  std::size_t n = 0;
  while (*i < s.size()) {
    char c = s[*i];
    if (is_digit(c)) {
      clean->push_back(c);
      ++n;
      ++*i;
    } else if (c == '_' && n > 0 && *i + 1 < s.size() && is_digit(s[*i + 1])) {
      ++*i;
    } else {
      break;
    }
  }
  return n;
}

// `lower` must already be lowercase. Only ASCII letters of `a` are folded.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Example: "-1_0.5e3" sets neg, builds clean "10.5e3", from_chars reads 10500, and -10500 is
// returned.
std::optional<double> parse_py_float(std::string_view text) {
  auto form = ascii_form(text);
  if (!form || form->empty()) return std::nullopt;
  const std::string& s = *form;
  std::size_t i = 0;
  std::string clean;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  std::string_view rest = std::string_view(s).substr(i);
  // The match must cover the whole rest, so "infx" falls through to the digit grammar and fails
  // there.
  if (iequals(rest, "inf") || iequals(rest, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(rest, "nan"))
    return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  std::size_t int_digits = take_digits(s, &i, &clean), frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    frac_digits = take_digits(s, &i, &clean);
  }
  // This refuses a lone "." or a bare sign, while "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    // An exponent needs digits: "1e" and "1e+" are no number.
    if (take_digits(s, &i, &clean) == 0) return std::nullopt;
  }
  // Anything left over, such as a blank inside the text, makes it no number.
  if (i != s.size()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // For example "1e999" becomes infinity here instead of being refused.
    d = std::strtod(clean.c_str(), nullptr);  // from_chars refuses; Python gives inf or 0
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

std::optional<std::int64_t> parse_py_int(std::string_view text, bool* overflow) {
  // Cleared first so a caller's flag never keeps an earlier call's value.
  if (overflow) *overflow = false;
  auto form = ascii_form(text);
  if (!form || form->empty()) return std::nullopt;
  const std::string& s = *form;
  std::size_t i = 0;
  std::string clean;
  if (s[0] == '+' || s[0] == '-') {
    // The '-' stays in the buffer so from_chars can read -9223372036854775808, whose magnitude
    // does not fit as a positive int64. A '+' is dropped because from_chars does not accept it.
    if (s[0] == '-') clean.push_back('-');
    i = 1;
  }
  if (take_digits(s, &i, &clean) == 0 || i != s.size()) return std::nullopt;
  std::int64_t out = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), out);
  if (r.ec == std::errc::result_out_of_range) {
    if (overflow) *overflow = true;
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> py_int_digits(std::string_view text) {
  auto form = ascii_form(text);
  if (!form || form->empty()) return std::nullopt;
  const std::string& s = *form;
  std::size_t i = 0;
  const bool neg = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') i = 1;
  std::string digits;
  if (take_digits(s, &i, &digits) == 0 || i != s.size()) return std::nullopt;
  // If every digit is '0', find gives npos and the clamp keeps the last one. So "007" becomes "7"
  // and "000" becomes "0".
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  digits.erase(0, first);
  // A negative zero prints as "0", with no sign.
  return (neg && digits != "0" ? "-" : "") + digits;
}

}  // namespace bx
