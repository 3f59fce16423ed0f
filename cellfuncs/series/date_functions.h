// The date worksheet functions of celldates: calendar figures of one date,
// the difference of two dates in six units, and epoch counts to UTC
// date-times.
//
// The figures work on the calendar date a date argument stands for (the
// host's utils::date_str_to_dt reading); all are pure and safe from any thread. Failures raise
// bx::CallError: AssertionError with the fixed Chinese texts below, ValueError
// for dates that do not exist.
#pragma once

#include <cstdint>
#include <string>

#include "core/excel_date.h"
#include "core/value.h"

namespace bx::series {

inline constexpr const char* kUnitMessage = "unit 必须是 'Y'、'M'、'D'、'MD'、'YM' 或 'YD'";
inline constexpr const char* kTimestampMessage = "timestamp 必须是整数或浮点数";
inline constexpr const char* kTimeUnitMessage = "time_unit 必须是 1（秒）, 2（毫秒）或 3（微秒）";

int days_in_month(const CalendarDateTime& d);   // 28..31
int days_in_year(const CalendarDateTime& d);    // 365 or 366
int day_of_week(const CalendarDateTime& d);     // ISO: Monday 1 .. Sunday 7
int week_of_month(const CalendarDateTime& d);   // 1..6, weeks from Monday, week 1 holds the 1st
int week_of_year(const CalendarDateTime& d);    // ISO 8601 week number
int quarter_of_year(const CalendarDateTime& d); // 1..4

// Difference from s to e in `unit` ("Y", "M", "D", "MD", "YM", "YD"); see
// the module README for the definitions. "YD" from 29 February into a common
// year measures from 28 February of that year. Raises AssertionError
// kUnitMessage for another unit.
std::int64_t date_dif(const CalendarDateTime& s, const CalendarDateTime& e, const std::string& unit);

// The UTC instant `timestamp` seconds (time_unit 1), milliseconds (2) or
// microseconds (3) after 1970-01-01 00:00:00 UTC, to the microsecond (halves
// rounded to even), as a date value (Excel serial in UTC). Raises
// AssertionError kTimestampMessage / kTimeUnitMessage, ValueError when the
// instant is outside the years 1900..9999 a cell can show.
Value epoch_to_date(const Value& timestamp, const Value& time_unit);

}  // namespace bx::series
