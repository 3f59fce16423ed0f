// Proleptic Gregorian calendar arithmetic for the date worksheet functions:
// day numbers, leap years, month lengths, weekdays and ISO 8601 weeks, and
// the date-time a date argument stands for.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>

namespace bx::series {

inline constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000LL;

// A calendar date with an optional time of day (microseconds since 00:00).
struct CalendarDate {
  int year = 1970, month = 1, day = 1;
  std::int64_t micros = 0;
  bool has_time = false;
};

bool is_leap_year(int year);
int month_length(int year, int month);
// Days since 1970-01-01 (negative before).
std::int64_t days_from_civil(int year, int month, int day);
CalendarDate civil_from_days(std::int64_t days);
// Monday 0 .. Sunday 6.
int weekday(int year, int month, int day);
// ISO 8601 week number (1..53) of the date; the ISO year is not returned.
int iso_week(int year, int month, int day);
// Microseconds since 1970-01-01 00:00 of the working date-time (00:00 when
// the date has no time of day).
std::int64_t instant_micros(const CalendarDate& d);
// Floor division of a span in microseconds into whole days.
std::int64_t floor_days(std::int64_t micros);

}  // namespace bx::series
