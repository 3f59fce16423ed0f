#include "cellfuncs/text/validity.h"

#include <cmath>
#include <ctime>
#include <limits>

#include <unicode/uchar.h>

#include "cellfuncs/text/arg_util.h"
#include "cellfuncs/text/py_regex.h"
#include "cellfuncs/text/py_text.h"
#include "core/status.h"

namespace bx::text {

namespace {

constexpr const char* kUrlPattern =
    "^(?:http|ftp)s?://"
    "(?:(?:[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?\\.)+(?:[A-Z]{2,6}\\.?|[A-Z0-9-]{2,}\\.?)|"
    "localhost|"
    "\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}|"
    "\\[?[A-F0-9]*:[A-F0-9:]+\\]?)"
    "(?::\\d+)?"
    "(?:/?|[/?]\\S+)$";

constexpr const char* kEmailPattern =
    "^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.(com|org|net|edu|gov|info|biz|name|pro|aero|asia|cat|coop|int|jobs|mil|"
    "museum|post|tel|travel|xxx)$";

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The digit value of a text of Unicode decimal digits (what int() does).
int digits_value(std::string_view s) {
  int n = 0;
  for (std::size_t i = 0; i < s.size();) n = n * 10 + u_charDigitValue(static_cast<UChar32>(next_code_point(s, &i)));
  return n;
}

}  // namespace

bool parses_as_date(const std::string& s, const char* format) {
  // The expressions Python's strptime builds for %Y, %m and %d; the match
  // must take the whole text ("unconverted data remains" otherwise).
  static const std::string kY = "(\\d\\d\\d\\d)", kM = "(1[0-2]|0[1-9]|[1-9])",
                           kD = "(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])";
  static const auto iso = PyRegex::compile(kY + "-" + kM + "-" + kD, true);
  static const auto us = PyRegex::compile(kM + "/" + kD + "/" + kY, true);
  bool is_iso = std::string_view(format) == "%Y-%m-%d";
  PyRegex::Match m;
  if (!(is_iso ? iso : us)->match_at_start(s, &m) || m.end() != s.size()) return false;
  std::string_view sv(s);
  int y = digits_value(m.group(sv, is_iso ? 1 : 3));
  int mo = digits_value(m.group(sv, is_iso ? 2 : 1));
  std::string_view day = m.group(sv, is_iso ? 3 : 2);
  if (!day.empty() && day[0] == ' ') day.remove_prefix(1);
  int d = digits_value(day);
  if (y < 1) return false;
  return d <= days_in(y, mo);
}

Value is_url(const Arg& value) {
  const std::string& s = require_text(value, "expected string or bytes-like object, got ");
  static const auto re = PyRegex::compile(kUrlPattern, /*ignore_case=*/true);
  return Value(re->match_at_start(s));
}

Value is_date(const Arg& value) {
  auto* v = single_value(value);
  if (!v) return Value(false);
  if (v->is_text()) {
    return Value(parses_as_date(v->as_text(), "%Y-%m-%d") || parses_as_date(v->as_text(), "%m/%d/%Y"));
  }
  // A date cell reaches the function as its serial number.
  if (!(v->is_numeric() || v->is_bool())) return Value(false);
  // datetime.fromtimestamp(x): NaN is an invalid value (false); a value out
  // of time_t's range, or one localtime cannot convert, is an overflow error;
  // a year outside 1..9999 is an invalid value again.
  double x = v->as_number();
  if (std::isnan(x)) return Value(false);
  if (!(x >= static_cast<double>(std::numeric_limits<std::time_t>::min()) &&
        x < static_cast<double>(std::numeric_limits<std::time_t>::max()))) {
    throw CallError(CallError::Kind::kOS, "timestamp out of range for platform time_t");
  }
  std::time_t t = v->is_int() ? static_cast<std::time_t>(v->as_int()) : static_cast<std::time_t>(std::floor(x));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw CallError(CallError::Kind::kOS, "timestamp out of range for platform time_t");
  long long year = static_cast<long long>(tm.tm_year) + 1900;
  return Value(year >= 1 && year <= 9999);
}

Value is_email(const Arg& value) {
  auto* v = single_value(value);
  if (!v || !v->is_text()) return Value(false);
  static const auto re = PyRegex::compile(kEmailPattern);
  return Value(re->match_at_start(v->as_text()));
}

}  // namespace bx::text
