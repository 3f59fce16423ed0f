/*
 * Checks the Excel serial conversions against rows expected to match Python's datetime and
 * openpyxl, plus hand-picked cases. It covers whole serials to calendar fields and week numbers,
 * fractions to text with millisecond rounding, refused serials, normalisation, day validation and
 * date-text parsing. The JSON files are opened under BRIVEX_SOURCE_DIR, so that macro must name
 * the source tree.
 */
#include "core/excel_date.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/status.h"

namespace bx {
namespace {

TEST(ExcelDate, SerialsMatchPythonDatetime) {
  // Each row is [serial, year, month, day, weekday, iso_year, iso_week, isoweekday]. The size
  // check keeps an empty or cut-short file from passing with no rows checked.
  std::ifstream in(std::string(BRIVEX_SOURCE_DIR) + "/core/testdata/excel_dates.json");
  auto rows = nlohmann::json::parse(in);
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    // Read as an int, so every serial here is a whole day, which is why has_time must come out
    // false.
    const int serial = r[0];
    SCOPED_TRACE(serial);
    CalendarDateTime d = excel_serial_to_date(serial);
    ASSERT_EQ((std::vector<int>{d.year, d.month, d.day}), (std::vector<int>{r[1], r[2], r[3]}));
    EXPECT_FALSE(d.has_time);
    EXPECT_EQ(d.weekday(), r[4].get<int>());
    EXPECT_EQ(d.iso_year(), r[5].get<int>());
    EXPECT_EQ(d.iso_week(), r[6].get<int>());
    EXPECT_EQ(d.isoweekday(), r[7].get<int>());
    EXPECT_EQ(d.to_serial(), serial);  // exact round trip, both sides of the phantom day
  }
}

// Worked cases: 1.6 ms past midnight rounds to 2 ms and prints ".002000". 0.4 ms rounds to 0, so
// has_time is false and only the date prints. 2 - 1e-12 and 45000.99999999999 are under a
// microsecond before midnight and round into the next day.
TEST(ExcelDate, TimeOfDayAndRounding) {
  struct Case {
    double serial;
    std::string str;
  } cases[] = {
      {45000.5, "2023-03-15 12:00:00"},
      {45000.75, "2023-03-15 18:00:00"},
      {45000 + 1.0 / 86400, "2023-03-15 00:00:01"},
      {45000 + 1.6 / 86400e3, "2023-03-15 00:00:00.002000"},  // to the millisecond
      {45000 + 0.4 / 86400e3, "2023-03-15"},
      {2 - 1e-12, "1900-01-02"},  // rounds to the next midnight
      {45000.99999999999, "2023-03-16"},
      {45322.35416666666, "2024-01-31 08:30:00"},  // 08:30 as programs write it
      {1.25, "1900-01-01 06:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.str);
    CalendarDateTime d = excel_serial_to_date(c.serial);
    EXPECT_EQ(d.str(), c.str);
    // to_serial gives back the rounded time, not the input, so the allowed gap is half a
    // millisecond in days plus slack for floating error.
    if (d.has_time) EXPECT_NEAR(d.to_serial(), c.serial, 0.5 / 86400e3 + 1e-10);
  }
  // Agrees with the text form of date values.
  EXPECT_EQ(py_str(Value::date(45000.5)), excel_serial_to_date(45000.5).str());
}

// Times of day as openpyxl reads them (testdata/make_excel_times.py): to the
// millisecond, so a time a program wrote as a binary fraction is the time it
// meant. The text forms of a date cell and the calendar date agree with it.
TEST(ExcelDate, TimesOfDayMatchOpenpyxl) {
  // Rows are [serial, str, repr]. Each date's text forms and its calendar date must all agree with
  // that time.
  std::ifstream in(std::string(BRIVEX_SOURCE_DIR) + "/core/testdata/excel_times.json");
  auto rows = nlohmann::json::parse(in);
  ASSERT_GT(rows.size(), 500u);
  for (const auto& r : rows) {
    const double serial = r[0];
    const std::string str = r[1], repr = r[2];
    SCOPED_TRACE(repr);
    const Value v = Value::date(serial);
    EXPECT_EQ(py_str(v), str);
    EXPECT_EQ(py_repr(v), repr);
    // column_name drops a midnight time, keeping only the "YYYY-MM-DD" part.
    const bool midnight = str.ends_with(" 00:00:00");
    EXPECT_EQ(column_name(v), midnight ? str.substr(0, 10) : str);
    // Value's text forms handle serial 60, but excel_serial_to_date throws for it, so only the
    // first checks run for that day.
    if (std::floor(serial) == 60) continue;  // no calendar day
    const CalendarDateTime d = excel_serial_to_date(serial);
    // A plain date's str() has no time, so " 00:00:00" is appended to compare with the openpyxl
    // text.
    EXPECT_EQ(d.has_time ? d.str() : d.str() + " 00:00:00", str);
    EXPECT_EQ(d.has_time, !midnight);
  }
}

TEST(ExcelDate, RefusedSerials) {
  // 60.5 is refused like 60 because its whole part is the phantom day. 2958466 is one day past
  // 9999-12-31, the last day accepted below.
  for (double s : {60.0, 60.5, 0.0, 0.5, -1.0, 2958466.0, 1e300, std::nan("")}) {
    SCOPED_TRACE(s);
    EXPECT_THROW(excel_serial_to_date(s), CallError);
  }
  EXPECT_THROW(date_to_excel_serial(1899, 12, 31), CallError);
}

// The set covers both sides of the phantom day (59.75, 61) and a fraction finer than a
// millisecond. It also includes the last accepted day, 2958465, and a time late on it.
TEST(ExcelDate, NormalizedSerialReadsBackLikeTheDate) {
  for (double s : {1.0, 59.0, 59.75, 61.0, 45000.0, 45000.5, 45000.1234567891, 45000.99999999999, 2958465.0,
                   2958465.999}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(normalize_excel_serial(s), excel_serial_to_date(s).to_serial());
  }
  for (double s : {60.0, 0.0, -1.0, 2958466.0, 1e300, std::nan("")}) {
    SCOPED_TRACE(s);
    EXPECT_THROW(normalize_excel_serial(s), CallError);
  }
}

// 2024 is a leap year, so February takes 29 but not 30. 1900 and 2100 are divisible by 100 but not
// 400, so they have no February 29th; 2000 does.
TEST(ExcelDate, WithDayAndValidation) {
  CalendarDateTime d = make_date(2024, 2, 10);
  EXPECT_EQ(d.with_day(29).day, 29);
  EXPECT_THROW(d.with_day(30), CallError);
  EXPECT_THROW(make_date(2023, 2, 10).with_day(29), CallError);
  EXPECT_THROW(make_date(1900, 2, 29), CallError);  // not a leap year
  EXPECT_THROW(make_date(2024, 13, 1), CallError);
  EXPECT_THROW(make_datetime(2024, 1, 1, 24, 0), CallError);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(2100, 2), 28);
  // Serial 45322 is 2024-01-31, the same day as the header's 08:30 example.
  EXPECT_EQ(make_date(2024, 1, 31).to_value(), Value::date(45322));
}

TEST(ExcelDate, DateTexts) {
  struct Case {
    const char* text;
    const char* want;  // str() of the result; nullptr: not a date
  } cases[] = {
      {"2024-01-31", "2024-01-31"},
      {"2024/1/5", "2024-01-05"},
      {"2024.01.31", "2024-01-31"},
      {"  2024-01-31  ", "2024-01-31"},
      {"20240131", "2024-01-31"},
      {"1/31/2024", "2024-01-31"},
      {"2024-01-31 13:45", "2024-01-31 13:45:00"},
      {"2024-01-31T13:45:30", "2024-01-31 13:45:30"},
      {"2024/01/31 08:05:09.25", "2024-01-31 08:05:09.250000"},
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", nullptr},
      {"1900-02-29", nullptr},
      {"2024-13-01", nullptr},
      {"2024-01-31 24:00", nullptr},
      {"2024-01/31", nullptr},  // mixed separators
      {"31/01/2024", nullptr},  // day first is not read
      {"2024年1月31日", nullptr},
      {"", nullptr},
      {"45000", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_date_text(c.text);
    if (!c.want) {
      // The streamed text is only evaluated when the expectation fails, that is when d holds a
      // value, so the dereference prints the date that was wrongly accepted.
      EXPECT_FALSE(d.has_value()) << d->str();
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->str(), c.want);
    }
  }
}

}  // namespace
}  // namespace bx
