#include "cellfuncs/series/py_convert.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/status.h"

namespace bx::series {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies a run of digits with single underscores between digits into `out`;
// returns the number of characters consumed, or npos on a misplaced '_'.
std::size_t take_digits(std::string_view s, std::size_t i, std::string* out, std::size_t* ndigits) {
  std::size_t start = i;
  *ndigits = 0;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out->push_back(s[i]);
      ++*ndigits;
      ++i;
    } else if (s[i] == '_' && *ndigits > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return i - start;
}

[[noreturn]] void type_error_for(const char* func, const Value& v) {
  raise_type_error(std::string(func) + "() argument must be a string or a " +
                   (std::strcmp(func, "int") == 0 ? "bytes-like object or a " : "") + "real number, not '" +
                   std::string(py_type_name(v)) + "'");
}

}  // namespace

std::optional<double> parse_py_float(std::string_view text) {
  std::string_view s = strip(text);
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  std::string_view rest = s.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::string clean;
  if (neg) clean.push_back('-');
  std::size_t int_digits = 0, frac_digits = 0, exp_digits = 0;
  i += take_digits(s, i, &clean, &int_digits);
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    i += take_digits(s, i, &clean, &frac_digits);
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    i += take_digits(s, i, &clean, &exp_digits);
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars refuses overflow and underflow; Python gives inf or 0.
    double probe = std::strtod(clean.c_str(), nullptr);
    return probe;
  }
  if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) return std::nullopt;
  return d;
}

double py_float(const Value& v) {
  if (is_py_number(v)) return v.as_number();
  if (v.is_text()) {
    auto d = parse_py_float(v.as_text());
    if (!d) raise_value_error("could not convert string to float: " + py_quote(v.as_text()));
    return *d;
  }
  type_error_for("float", v);
}

std::int64_t py_int(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_numeric()) {
    double d = v.as_number();
    if (std::isnan(d)) raise_value_error("cannot convert float NaN to integer");
    if (std::isinf(d)) raise_value_error("cannot convert float infinity to integer");
    double t = std::trunc(d);
    if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18) raise_value_error("integer too large: " + py_float_repr(d));
    return static_cast<std::int64_t>(t);
  }
  if (v.is_text()) {
    std::string_view s = strip(v.as_text());
    std::string clean;
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      if (s[0] == '-') clean.push_back('-');
      i = 1;
    }
    std::size_t nd = 0;
    i += take_digits(s, i, &clean, &nd);
    std::int64_t out = 0;
    if (nd > 0 && i == s.size()) {
      auto r = std::from_chars(clean.data(), clean.data() + clean.size(), out);
      if (r.ec == std::errc() && r.ptr == clean.data() + clean.size()) return out;
      if (r.ec == std::errc::result_out_of_range) raise_value_error("integer too large: " + std::string(s));
    }
    raise_value_error("invalid literal for int() with base 10: " + py_quote(v.as_text()));
  }
  type_error_for("int", v);
}

std::size_t py_hash(const Value& v) {
  if (is_py_number(v)) {
    double d = v.as_number();
    if (d == 0) d = 0;  // -0.0 and 0.0 alike
    // A cheap full-avalanche mix of the bits (splitmix64's finaliser).
    std::uint64_t x = std::bit_cast<std::uint64_t>(d) ^ 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  switch (v.type()) {
    case Value::Type::kText: return std::hash<std::string>{}(v.as_text());
    case Value::Type::kError: return static_cast<std::size_t>(v.as_error().code) * 0x2545f4914f6cdd1dULL + 7;
    case Value::Type::kEmpty: return 0x7f4a7c15;
    default: return 0;
  }
}

bool py_less(const Value& a, const Value& b) {
  bool an = is_py_number(a), bn = is_py_number(b);
  if (an && bn) {
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int();
    return a.as_number() < b.as_number();
  }
  if (a.is_text() && b.is_text()) return a.as_text() < b.as_text();  // UTF-8 bytes order as code points
  raise_type_error("'<' not supported between instances of '" + std::string(py_type_name(a)) + "' and '" +
                   std::string(py_type_name(b)) + "'");
}

}  // namespace bx::series
