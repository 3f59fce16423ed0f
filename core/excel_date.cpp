/*
 * Converts between calendar dates and Excel 1900-system serial numbers, and also validates,
 * formats and parses date-times. Every conversion goes through proleptic Gregorian day counts from
 * 1970-01-01 (days_from_civil and civil_from_days). A date becomes a day count and then a serial,
 * using one of two bases on either side of the phantom 1900-02-29. A serial is split into a day
 * and rounded microseconds, then mapped back. CalendarDateTime values are built by make_date or
 * make_datetime, which check ranges; parse_date_text reuses them and turns a CallError into an
 * empty result.
 */
#include "core/excel_date.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "core/status.h"

namespace bx {

namespace {
// 1899-12-30 and 1899-12-31 as days since 1970-01-01: the zero of serials
// from 61 on, and of serials below 60.
constexpr std::int64_t kBaseLate = -25569;
// Base for serials below 60, one day later than kBaseLate, so 1900-01-01 (day -25567) gets serial
// 1 and 1900-03-01 (day -25508) gets 61, leaving 60 unused.
constexpr std::int64_t kBaseEarly = -25568;
// Used as an exclusive upper bound on serials.
constexpr double kMaxSerial = 2958466.0;  // 10000-01-01
}  // namespace

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must already be in 1..12, or the table is indexed out of bounds; make_datetime checks month
  // before calling this.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(int year, int month, int day) {
  // January and February count as months 10 and 11 of the previous year, so the leap day falls at
  // the end of the shifted year. Example: 1970-01-01 gives y=1969, era=4, doe=135080, and returns
  // 0.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Floor division, so negative years land in the earlier 400-year era.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Subtracting the leap days already passed in the era before dividing by 365 gives the year
  // within the era (0..399).
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Shifted months 10 and 11 are January and February of the following civil year, hence the year
  // bump below.
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// Checks run in order and the first failure raises; second stops at 59, so leap seconds are
// rejected.
CalendarDateTime make_datetime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  if (year < 1 || year > 9999) raise_value_error("year " + std::to_string(year) + " is out of range");
  if (month < 1 || month > 12) raise_value_error("month must be in 1..12");
  if (day < 1 || day > days_in_month(year, month)) raise_value_error("day is out of range for month");
  if (hour < 0 || hour > 23) raise_value_error("hour must be in 0..23");
  if (minute < 0 || minute > 59) raise_value_error("minute must be in 0..59");
  if (second < 0 || second > 59) raise_value_error("second must be in 0..59");
  if (microsecond < 0 || microsecond > 999999) raise_value_error("microsecond must be in 0..999999");
  CalendarDateTime d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  d.microsecond = microsecond;
  d.has_time = true;
  return d;
}

CalendarDateTime make_date(int year, int month, int day) {
  CalendarDateTime d = make_datetime(year, month, day, 0, 0);
  d.has_time = false;
  return d;
}

int CalendarDateTime::weekday() const {
  std::int64_t days = days_from_civil(year, month, day);
  // 0 is Monday: day 0 (a Thursday) gives 3. The second modulo keeps pre-1970 dates non-negative.
  return static_cast<int>(((days + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

int CalendarDateTime::isoweekday() const { return weekday() + 1; }

int CalendarDateTime::iso_year() const {
  // The ISO year is the year of the Thursday in the date's Monday-based week. Example: 2021-01-01
  // is a Friday (weekday 4), so that Thursday is 2020-12-31 and the result is 2020.
  std::int64_t thursday = days_from_civil(year, month, day) - weekday() + 3;
  int y, m, d;
  civil_from_days(thursday, &y, &m, &d);
  return y;
}

int CalendarDateTime::iso_week() const {
  std::int64_t thursday = days_from_civil(year, month, day) - weekday() + 3;
  int y, m, d;
  civil_from_days(thursday, &y, &m, &d);
  // Counts whole weeks from 1 January of the Thursday's year. Example: for 2020-12-31, the offset
  // is 365, giving 365/7+1 = 53.
  return static_cast<int>((thursday - days_from_civil(y, 1, 1)) / 7 + 1);
}

// Time fields and has_time are kept as they are.
CalendarDateTime CalendarDateTime::with_day(int new_day) const {
  if (new_day < 1 || new_day > days_in_month(year, month)) raise_value_error("day is out of range for month");
  CalendarDateTime d = *this;
  d.day = new_day;
  return d;
}

double CalendarDateTime::to_serial() const {
  double secs = hour * 3600.0 + minute * 60.0 + second + microsecond / 1e6;
  return date_to_excel_serial(year, month, day, secs);
}

Value CalendarDateTime::to_value() const { return Value::date(to_serial()); }

std::string CalendarDateTime::str() const {
  char buf[64];
  if (!has_time) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  } else if (microsecond) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", year, month, day, hour, minute, second,
                  microsecond);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  }
  return buf;
}

double date_to_excel_serial(int year, int month, int day, double seconds_of_day) {
  std::int64_t days = days_from_civil(year, month, day);
  std::int64_t first = days_from_civil(1900, 1, 1);
  if (days < first) raise_value_error("dates before 1900-01-01 have no Excel serial number");
  // The threshold is 1900-03-01, so 1900-02-28 maps to 59 and 1900-03-01 to 61. There is no upper
  // range check here.
  std::int64_t serial = days < days_from_civil(1900, 3, 1) ? days - kBaseEarly : days - kBaseLate;
  return static_cast<double>(serial) + seconds_of_day / 86400.0;
}

double normalize_excel_serial(double serial) {
  // A whole serial past the phantom 1900-02-29 names a plain date, whose
  // serial is the same number.
  if (serial >= 61 && serial < kMaxSerial && serial == std::floor(serial)) return serial;
  // Other values go through a date and back, so they are range-checked, rounded to the
  // millisecond, and serials in [60, 61) raise.
  return excel_serial_to_date(serial).to_serial();
}

SerialParts split_excel_serial(double serial) {
  const double whole = std::floor(serial);
  // Python's round(fraction * 86400 * 1000): the same products, ties to even.
  auto ms = static_cast<std::int64_t>(std::nearbyint((serial - whole) * 86400.0 * 1000.0));
  SerialParts p{static_cast<std::int64_t>(whole), ms * 1000};
  // A fraction that rounds to a full day carries into the next day. Example: 5.9999999999 gives ms
  // = 86400000, so day becomes 6 and micros 0.
  if (ms >= 86400LL * 1000) {
    p.micros -= 86400LL * 1000000;
    p.day += 1;
  }
  return p;
}

namespace {

// The calendar date-time of a serial whose day and time of day are `parts`.
CalendarDateTime serial_to_date(double serial, SerialParts parts) {
  // The day before the phantom one counts from the earlier base even when
  // its time rounds up to the next day (59.99999999 is 1900-03-01 00:00).
  const auto whole = static_cast<std::int64_t>(std::floor(serial));
  const long long us = parts.micros;
  // Checked on the unrounded day, so any serial in [60, 61) is rejected.
  if (whole == 60) raise_value_error("day is out of range for month (serial 60 is Excel's 1900-02-29)");
  // Checked after the carry, so 2958465.99999999 rounding up to 2958466 also raises.
  if (parts.day >= static_cast<std::int64_t>(kMaxSerial))
    raise_value_error("Excel serial number " + py_float_repr(serial) + " is out of the date range");
  std::int64_t days = whole < 60 ? parts.day + kBaseEarly : parts.day + kBaseLate;
  CalendarDateTime d;
  civil_from_days(days, &d.year, &d.month, &d.day);
  // A zero time sets neither the time fields nor has_time, so exact midnight comes back as a plain
  // date.
  if (us > 0) {
    long long secs = us / 1000000;
    d.hour = static_cast<int>(secs / 3600);
    d.minute = static_cast<int>(secs / 60 % 60);
    d.second = static_cast<int>(secs % 60);
    d.microsecond = static_cast<int>(us % 1000000);
    d.has_time = true;
  }
  return d;
}

void check_serial_range(double serial) {
  // NaN fails every comparison, so it is tested separately; the accepted range is [1, kMaxSerial).
  if (std::isnan(serial) || serial < 1 || serial >= kMaxSerial)
    raise_value_error("Excel serial number " + py_float_repr(serial) + " is out of the date range");
}

}  // namespace

CalendarDateTime excel_serial_to_date(double serial) {
  check_serial_range(serial);
  return serial_to_date(serial, split_excel_serial(serial));
}

CalendarDateTime excel_serial_to_datetime(double serial) {
  check_serial_range(serial);
  SerialParts parts = split_excel_serial(serial);
  const double whole = std::floor(serial);
  // Read to the microsecond, a time the millisecond rounds up to midnight
  // may still be on its own day.
  if (parts.day > static_cast<std::int64_t>(whole)) {
    // Example: a fraction of 0.999999995 carries a day at millisecond precision, but 86399999568
    // microseconds stays below a day, giving 23:59:59.999568 on the original day.
    const double micros = std::nearbyint((serial - whole) * 86400e6);
    if (micros < 86400e6) parts = {static_cast<std::int64_t>(whole), static_cast<std::int64_t>(micros)};
  }
  return serial_to_date(serial, parts);
}

std::optional<CalendarDateTime> parse_date_text(const std::string& text) {
  // The optional time is separated by whitespace or T, with 1–2 digit hours, minutes, optional
  // seconds and up to six fraction digits.
  static const std::string kTime = R"((?:(?:\s+|T)(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?)?)";
  // The backreference \2 forces both separators to match, so "2024-01/05" is rejected.
  static const std::regex kYmd(R"(^\s*(\d{4})([-/.])(\d{1,2})\2(\d{1,2}))" + kTime + R"(\s*$)");
  static const std::regex kMdy(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{4}))" + kTime + R"(\s*$)");
  // Eight digits only, with no time part.
  static const std::regex kCompact(R"(^\s*(\d{4})(\d{2})(\d{2})\s*$)");
  std::smatch m;
  int y, mo, d;
  std::size_t t0;  // index of the first time group
  if (std::regex_match(text, m, kYmd)) {
    y = std::stoi(m[1]);
    mo = std::stoi(m[3]);
    d = std::stoi(m[4]);
    t0 = 5;
  } else if (std::regex_match(text, m, kMdy)) {
    mo = std::stoi(m[1]);
    d = std::stoi(m[2]);
    y = std::stoi(m[3]);
    t0 = 4;
  } else if (std::regex_match(text, m, kCompact)) {
    y = std::stoi(m[1]);
    mo = std::stoi(m[2]);
    d = std::stoi(m[3]);
    t0 = 0;
  } else {
    return std::nullopt;
  }
  try {
    // With no time group matched, the result is a plain date.
    if (t0 == 0 || !m[t0].matched) return make_date(y, mo, d);
    int h = std::stoi(m[t0]), mi = std::stoi(m[t0 + 1]);
    int s = m[t0 + 2].matched ? std::stoi(m[t0 + 2]) : 0;
    int us = 0;
    if (m[t0 + 3].matched) {
      std::string f = m[t0 + 3].str();
      // The fraction is padded on the right, so ".5" becomes 500000 microseconds.
      f.resize(6, '0');
      us = std::stoi(f);
    }
    return make_datetime(y, mo, d, h, mi, s, us);
  } catch (const CallError&) {
    return std::nullopt;
  }
}

}  // namespace bx
