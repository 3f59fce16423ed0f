#include "cellfuncs/series/date_functions.h"

#include <cmath>

#include "cellfuncs/series/py_convert.h"
#include "core/status.h"

namespace bx::series {

int days_in_month(const CalendarDate& d) { return month_length(d.year, d.month); }

int days_in_year(const CalendarDate& d) { return is_leap_year(d.year) ? 366 : 365; }

int day_of_week(const CalendarDate& d) { return weekday(d.year, d.month, d.day) + 1; }

int week_of_month(const CalendarDate& d) {
  int n = d.day + weekday(d.year, d.month, 1);
  return static_cast<int>(std::ceil(n / 7.0));
}

int week_of_year(const CalendarDate& d) { return iso_week(d.year, d.month, d.day); }

int quarter_of_year(const CalendarDate& d) { return (d.month - 1) / 3 + 1; }

std::int64_t date_dif(const CalendarDate& s, const CalendarDate& e, const std::string& unit) {
  auto before = [](const CalendarDate& a, const CalendarDate& b) {  // (a.month, a.day) < (b.month, b.day)
    return a.month < b.month || (a.month == b.month && a.day < b.day);
  };
  const std::int64_t months = static_cast<std::int64_t>(e.year - s.year) * 12 + e.month - s.month - (e.day < s.day ? 1 : 0);
  const std::int64_t days = floor_days(instant_micros(e) - instant_micros(s));
  if (unit == "Y") return e.year - s.year - (before(e, s) ? 1 : 0);
  if (unit == "M" || unit == "YM") return months;
  if (unit == "D") return days;
  if (unit == "MD") return days - 30LL * (e.month - s.month);
  if (unit == "YD") {
    int day = s.day;
    if (s.month == 2 && s.day == 29 && !is_leap_year(e.year)) day = 28;  // the anniversary falls on 28 February
    CalendarDate anchor{e.year, s.month, day, 0, false};
    return floor_days(instant_micros(e) - instant_micros(anchor));
  }
  raise_assertion(kUnitMessage);
}

namespace {

double round_half_even(double x) {
  double r = std::round(x);
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

}  // namespace

double excel_serial(std::int64_t days, std::int64_t micros_of_day) {
  // 1899-12-30 is serial 0 for every date from 1900-03-01 (serial 61) on;
  // earlier dates sit one lower because of the phantom 29 February 1900.
  std::int64_t serial_days = days + 25569;
  if (serial_days < 61) serial_days -= 1;
  return static_cast<double>(serial_days) + static_cast<double>(micros_of_day) / static_cast<double>(kMicrosPerDay);
}

Value epoch_to_date(const Value& timestamp, const Value& time_unit) {
  if (!is_py_number(timestamp)) raise_assertion(kTimestampMessage);
  int unit = 0;
  for (int u = 1; u <= 3; ++u)
    if (py_equal(time_unit, Value(u))) unit = u;
  if (unit == 0) raise_assertion(kTimeUnitMessage);

  std::int64_t secs = 0, micros = 0;
  if (timestamp.is_int() || timestamp.is_bool()) {
    std::int64_t t = timestamp.is_int() ? timestamp.as_int() : (timestamp.as_bool() ? 1 : 0);
    if (unit == 1) {
      secs = t;
    } else {
      std::int64_t per = unit == 2 ? 1000 : 1000000;
      secs = t / per;
      std::int64_t rem = t % per;
      if (rem < 0) {
        rem += per;
        --secs;
      }
      micros = unit == 2 ? rem * 1000 : rem;
    }
  } else {
    double t = timestamp.as_number();
    if (unit == 2) t /= 1000.0;
    if (unit == 3) t /= 1000000.0;
    if (!std::isfinite(t)) raise_value_error("cannot convert float " + py_float_repr(t) + " to integer");
    double intpart = 0;
    double frac = std::modf(t, &intpart);
    frac = round_half_even(frac * 1e6);
    if (frac >= 1e6) {
      frac -= 1e6;
      intpart += 1.0;
    } else if (frac < 0) {
      frac += 1e6;
      intpart -= 1.0;
    }
    if (std::fabs(intpart) > 4e11) raise_value_error("year is out of range");
    secs = static_cast<std::int64_t>(intpart);
    micros = static_cast<std::int64_t>(frac);
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  CalendarDate civil = civil_from_days(days);
  if (civil.year < 1900 || civil.year > 9999)
    raise_value_error("year " + std::to_string(civil.year) + " is out of range for a spreadsheet date");
  return Value::date(excel_serial(days, sod * 1000000 + micros));
}

}  // namespace bx::series
