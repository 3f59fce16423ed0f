// Calendar dates and Excel serial numbers (1900 date system), shared by every
// module that reads or writes dates.
//
// Serial numbers: whole part = days, fraction = time of day. Serial 1 is
// 1900-01-01; serial 60 is Excel's phantom 1900-02-29, which is not a
// calendar day (Python's datetime has none either); serial 61 is 1900-03-01,
// and from there on serial 0 would be 1899-12-30. Serials below 60 are thus
// one day off from a plain day count, which these functions take into account.
//
// CalendarDateTime is a proleptic Gregorian date with an optional time of day,
// the calendar date of `date_str_to_dt` (host/services/utils.h). Plain data, any thread.
// Failures raise CallError(kValue) with Python-like messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"

namespace bx {

bool is_leap_year(int year);
// REQUIRES: 1 <= month <= 12.
int days_in_month(int year, int month);
// Days since 1970-01-01 of a proleptic Gregorian date (negative before), and
// back. REQUIRES: a valid date.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int* year, int* month, int* day);

struct CalendarDateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  bool has_time = false;  // false: a plain date (time fields are 0)

  // Monday 0 .. Sunday 6 (Python's date.weekday()).
  int weekday() const;
  // Monday 1 .. Sunday 7.
  int isoweekday() const;
  // ISO 8601 week-numbering year and week (1..53).
  int iso_year() const;
  int iso_week() const;
  // A copy with another day of the month; ValueError "day is out of range
  // for month" when the month has no such day.
  CalendarDateTime with_day(int new_day) const;
  // The Excel serial number (time of day as the fraction).
  double to_serial() const;
  // Value::date(to_serial()).
  Value to_value() const;
  // Python's str(): "2024-01-31" for a plain date, "2024-01-31 13:45:00" (and
  // ".ffffff" when there are microseconds) with a time.
  std::string str() const;

  bool operator==(const CalendarDateTime& o) const = default;
};

// A validated date (and time); ValueError when a field is out of range.
CalendarDateTime make_date(int year, int month, int day);
CalendarDateTime make_datetime(int year, int month, int day, int hour, int minute, int second = 0,
                               int microsecond = 0);

// A serial's day (its whole part) and time of day in microseconds, the time
// rounded to the millisecond (ties to even): the spreadsheet keeps times to
// the millisecond, and a time written by any program as a binary fraction
// (08:30 is 45322.35416666666) reads as that time, as openpyxl reads it, not
// a microsecond before. A time that rounds to 24:00 is the next day's 00:00.
// Every date's text and calendar date goes through this.
struct SerialParts {
  std::int64_t day = 0;
  std::int64_t micros = 0;  // 0 .. 86,399,999,000
};
SerialParts split_excel_serial(double serial);

// Excel serial -> calendar date-time (has_time when the serial has a
// fraction that is not 0 at the millisecond). ValueError for serial 60 (the phantom 1900-02-29), for serials
// below 1, NaN, or past 9999-12-31.
CalendarDateTime excel_serial_to_date(double serial);
// The calendar date-time whose day is the one Python's datetime makes of a
// serial (its days after the epoch read to the microsecond, ties to even).
// It is excel_serial_to_date's but within half a millisecond of midnight,
// which the millisecond rounds into the next day and the microsecond does
// not: there the time is kept to the microsecond (2023-12-31
// 23:59:59.9996 stays on the 31st; within half a microsecond it is the next
// day's 00:00). Elsewhere the time of day is to the millisecond. Same errors.
CalendarDateTime excel_serial_to_datetime(double serial);
// excel_serial_to_date(serial).to_serial() (the serial as the date-time it
// names reads back, fraction rounded to the millisecond), without building
// the calendar date for whole serials. Same errors.
double normalize_excel_serial(double serial);
// Calendar date -> Excel serial. ValueError before 1900-01-01.
double date_to_excel_serial(int year, int month, int day, double seconds_of_day = 0);

// Reads a date text: "2024-01-31", "2024/1/31", "2024.01.31", "20240131"
// and "1/31/2024" (month first), optionally followed (after a blank or "T")
// by "HH:MM", "HH:MM:SS" or "HH:MM:SS.ffffff"; surrounding blanks are
// allowed. nullopt when the text is not such a date (or names no real day).
std::optional<CalendarDateTime> parse_date_text(const std::string& text);

}  // namespace bx
