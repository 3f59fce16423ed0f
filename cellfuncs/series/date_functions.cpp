/*
 * Computes calendar figures of a single date, DATEDIF-style differences between two dates, and the
 * date value of an epoch count. Day counts go through instant_micros and floor_days, so a time of
 * day on either end can lower a count by one. epoch_to_date splits the count into whole seconds
 * and microseconds, then into days and second of day, before building the date-time.
 */
#include "cellfuncs/series/date_functions.h"

#include <cmath>

#include "cellfuncs/series/py_convert.h"
#include "core/status.h"

namespace bx::series {

namespace {

constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000LL;

// Microseconds since 1970-01-01 00:00 of the working date-time (00:00 when
// the date has no time of day).
std::int64_t instant_micros(const CalendarDateTime& d) {
  std::int64_t tod = d.has_time ? ((d.hour * 60LL + d.minute) * 60 + d.second) * 1000000 + d.microsecond : 0;
  return days_from_civil(d.year, d.month, d.day) * kMicrosPerDay + tod;
}

// Whole days of a span: the floor.
std::int64_t floor_days(std::int64_t micros) {
  std::int64_t q = micros / kMicrosPerDay;
  // Division truncates toward zero, so negative spans step down one: -18 hours gives q = 0, then
  // -1.
  if (micros % kMicrosPerDay != 0 && micros < 0) --q;
  return q;
}

}  // namespace

int days_in_month(const CalendarDateTime& d) { return bx::days_in_month(d.year, d.month); }

int days_in_year(const CalendarDateTime& d) { return is_leap_year(d.year) ? 366 : 365; }

int day_of_week(const CalendarDateTime& d) { return d.isoweekday(); }

int week_of_month(const CalendarDateTime& d) {
  // Weeks are counted from the weekday offset of the 1st: if that offset is 2, day 5 gives n = 7,
  // week 1, and day 6 gives n = 8, week 2.
  int n = d.day + make_date(d.year, d.month, 1).weekday();
  return static_cast<int>(std::ceil(n / 7.0));
}

int week_of_year(const CalendarDateTime& d) { return d.iso_week(); }

int quarter_of_year(const CalendarDateTime& d) { return (d.month - 1) / 3 + 1; }

std::int64_t date_dif(const CalendarDateTime& s, const CalendarDateTime& e, const std::string& unit) {
  auto before = [](const CalendarDateTime& a, const CalendarDateTime& b) {  // (a.month, a.day) < (b.month, b.day)
    return a.month < b.month || (a.month == b.month && a.day < b.day);
  };
  // One month fewer when e's day is before s's day: 31 January to 29 February gives 1 - 1 = 0.
  const std::int64_t months = static_cast<std::int64_t>(e.year - s.year) * 12 + e.month - s.month - (e.day < s.day ? 1 : 0);
  const std::int64_t days = floor_days(instant_micros(e) - instant_micros(s));
  if (unit == "Y") return e.year - s.year - (before(e, s) ? 1 : 0);
  if (unit == "M" || unit == "YM") return months;
  if (unit == "D") return days;
  // Subtracts 30 days per step in month number, ignoring years: 2024-01-31 to 2024-03-01 gives 30
  // - 60 = -30.
  if (unit == "MD") return days - 30LL * (e.month - s.month);
  if (unit == "YD") {
    int day = s.day;
    if (s.month == 2 && s.day == 29 && !is_leap_year(e.year)) day = 28;  // the anniversary falls on 28 February
    CalendarDateTime anchor = make_date(e.year, s.month, day);
    // The anchor sits in e's year, so the result is negative when e is before the anniversary:
    // 2023-12-15 to 2024-01-10 gives -340.
    return floor_days(instant_micros(e) - instant_micros(anchor));
  }
  raise_assertion(kUnitMessage);
}

namespace {

double round_half_even(double x) {
  double r = std::round(x);
  // std::round takes halves away from zero; an exact half is instead rounded to the even
  // neighbour, so 2.5 becomes 2 * round(1.25) = 2.
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

}  // namespace

Value epoch_to_date(const Value& timestamp, const Value& time_unit) {
  if (!is_py_number(timestamp)) raise_assertion(kTimestampMessage);
  int unit = 0;
  for (int u = 1; u <= 3; ++u)
    if (py_equal(time_unit, Value(u))) unit = u;
  if (unit == 0) raise_assertion(kTimeUnitMessage);

  std::int64_t secs = 0, micros = 0;
  // Integer counts stay in exact integer arithmetic; a bool counts as 0 or 1.
  if (timestamp.is_int() || timestamp.is_bool()) {
    std::int64_t t = timestamp.is_int() ? timestamp.as_int() : (timestamp.as_bool() ? 1 : 0);
    if (unit == 1) {
      secs = t;
    } else {
      std::int64_t per = unit == 2 ? 1000 : 1000000;
      secs = t / per;
      std::int64_t rem = t % per;
      // Floors the division: -1500 ms gives secs -1 and rem -500, adjusted to -2 s and 500 ms, so
      // micros is 500000.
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
    // Carry and borrow keep micros in 0..999999: t = -1.25 gives intpart -1 and -250000, adjusted
    // to -2 and 750000.
    frac = round_half_even(frac * 1e6);
    if (frac >= 1e6) {
      frac -= 1e6;
      intpart += 1.0;
    } else if (frac < 0) {
      frac += 1e6;
      intpart -= 1.0;
    }
    // The bound is checked before the conversion to std::int64_t below, so 1e300 seconds raises
    // here.
    if (std::fabs(intpart) > 4e11) raise_value_error("year is out of range");
    secs = static_cast<std::int64_t>(intpart);
    micros = static_cast<std::int64_t>(frac);
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  // sod is kept in 0..86399 by flooring the days.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  int y = 0, mo = 0, d = 0;
  civil_from_days(days, &y, &mo, &d);
  if (y < 1900 || y > 9999) raise_value_error("year " + std::to_string(y) + " is out of range for a spreadsheet date");
  return make_datetime(y, mo, d, static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60),
                       static_cast<int>(micros))
      .to_value();
}

}  // namespace bx::series
