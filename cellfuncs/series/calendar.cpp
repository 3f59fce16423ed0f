/*
 * Converts between proleptic Gregorian dates and day counts from 1970-01-01 using era-based
 * integer arithmetic. Weekday, ISO week and microsecond instants are all built on days_from_civil.
 */
#include "cellfuncs/series/calendar.h"

namespace bx::series {

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, because kDays is indexed with m - 1 unchecked.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

std::int64_t days_from_civil(int y, int m, int d) {
  // Howard Hinnant's algorithm.
  std::int64_t yy = y - (m <= 2 ? 1 : 0);
  std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  std::int64_t yoe = yy - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CalendarDate civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  CalendarDate out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = static_cast<int>(y + (out.month <= 2 ? 1 : 0));
  return out;
}

int weekday(int y, int m, int d) {
  std::int64_t days = days_from_civil(y, m, d);  // 1970-01-01 was a Thursday (3)
  // Day 0 is a Thursday, which is 3 when Monday is 0. C++ % is negative for days before 1970,
  // hence the correction; day -1 gives 2, a Wednesday.
  std::int64_t w = (days + 3) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int iso_week(int y, int m, int d) {
  // Week 1 holds the year's first Thursday: count weeks from the Monday of
  // the week that holds 4 January of the ISO year.
  auto week1_monday = [](int year) {
    std::int64_t jan4 = days_from_civil(year, 1, 4);
    return jan4 - weekday(year, 1, 4);
  };
  std::int64_t day = days_from_civil(y, m, d);
  int iso_year = y;
  // A date before its year's week-1 Monday belongs to the previous ISO year; 2021-01-01, a Friday,
  // is week 53 of 2020.
  if (day < week1_monday(y)) iso_year = y - 1;
  else if (day >= week1_monday(y + 1)) iso_year = y + 1;
  return static_cast<int>((day - week1_monday(iso_year)) / 7 + 1);
}

std::int64_t instant_micros(const CalendarDate& d) {
  return days_from_civil(d.year, d.month, d.day) * kMicrosPerDay + (d.has_time ? d.micros : 0);
}

std::int64_t floor_days(std::int64_t micros) {
  std::int64_t q = micros / kMicrosPerDay;
  // Division truncates toward zero, so a negative span that is not a whole number of days is moved
  // down one. For example, -1 microsecond gives day -1, not 0.
  if (micros % kMicrosPerDay != 0 && micros < 0) --q;
  return q;
}

}  // namespace bx::series
