/*
 * Checks the calendar figures, date_dif and epoch_to_date against fixture rows and tables of
 * hand-worked cases. Failures are checked for kind and exact text, and the epoch results are also
 * read back from their serials to confirm the instant.
 */
#include "cellfuncs/series/date_functions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cellfuncs/series/fixture_test_util.h"
#include "core/status.h"
#include "host/services/utils.h"

namespace bx::series {
namespace {

using testing::load_fixture;

// A negative hour builds a date without a time of day; any other builds a date-time on the hour.
CalendarDateTime ymd(int y, int m, int d, int hour = -1) {
  return hour >= 0 ? make_datetime(y, m, d, hour, 0) : make_date(y, m, d);
}

// The six figures of `d` against a fixture row's.
void expect_figures(const CalendarDateTime& d, const nlohmann::json& c) {
  EXPECT_EQ(days_in_month(d), c["days_in_month"].get<int>());
  EXPECT_EQ(days_in_year(d), c["days_in_year"].get<int>());
  EXPECT_EQ(day_of_week(d), c["day_of_week"].get<int>());
  EXPECT_EQ(week_of_month(d), c["week_of_month"].get<int>());
  EXPECT_EQ(week_of_year(d), c["week_of_year"].get<int>());
  EXPECT_EQ(quarter_of_year(d), c["quarter_of_year"].get<int>());
}

TEST(CalendarFigures, MatchPythonDatetimeOnFixtures) {
  for (const auto& c : load_fixture("calendar.json")) {
    CalendarDateTime d = ymd(c["date"][0], c["date"][1], c["date"][2]);
    SCOPED_TRACE(c["date"].dump());
    expect_figures(d, c);
    // A time of day changes nothing.
    CalendarDateTime noon = make_datetime(d.year, d.month, d.day, 12, 0);
    EXPECT_EQ(week_of_month(noon), week_of_month(d));
  }
}

// A date given as its serial number is the day Python's datetime makes of
// it: a time within half a millisecond of midnight is not the next day
// (2023-12-31 23:59:59.9996 is in a year of 365 days), in every figure and
// in dateDif; within half a microsecond it is.
TEST(CalendarFigures, SerialsNearMidnightMatchPythonDatetimeOnFixtures) {
  const auto fixture = load_fixture("serial_days.json");
  for (const auto& c : fixture["figures"]) {
    const double serial = c["serial"].get<double>();
    // Both a plain number and a date value carrying the serial must read to the fixture's date.
    for (const Value& v : {Value(serial), Value::date(serial)}) {
      SCOPED_TRACE(c.dump() + (v.is_date() ? " as a date" : " as a number"));
      const CalendarDateTime d = utils::date_str_to_dt(v);
      EXPECT_EQ((std::vector<int>{d.year, d.month, d.day}), c["date"].get<std::vector<int>>());
      expect_figures(d, c);
    }
  }
  for (const auto& c : fixture["date_dif"]) {
    SCOPED_TRACE(c.dump());
    const CalendarDateTime s = utils::date_str_to_dt(Value::date(c["start"].get<double>()));
    const CalendarDateTime e = utils::date_str_to_dt(Value::date(c["end"].get<double>()));
    // Only Y, M and D are checked on these dates near midnight.
    for (const char* unit : {"Y", "M", "D"}) EXPECT_EQ(date_dif(s, e, unit), c[unit].get<std::int64_t>()) << unit;
  }
}

TEST(EpochToDate, MatchesPythonFromTimestampOnFixtures) {
  for (const auto& c : load_fixture("epoch.json")) {
    SCOPED_TRACE(c.dump());
    const auto& e = c["expected"];
    Value got = epoch_to_date(Value(c["timestamp"].get<double>()), Value(c["unit"].get<double>()));
    int y = e[0], mo = e[1], d = e[2];
    // epoch_to_date raises for such years, so the value computed above is not usable.
    if (y < 1900) {
      continue;  // not a spreadsheet date; covered below
    }
    ASSERT_TRUE(got.is_date());
    EXPECT_EQ(got, make_datetime(y, mo, d, e[3], e[4], e[5], e[6]).to_value());
    // Reading the serial back gives the same instant, to the millisecond
    // a date is read to (as the sheet keeps it and openpyxl reads it).
    CalendarDateTime back = excel_serial_to_date(got.as_date().serial);
    CalendarDateTime want = make_datetime(y, mo, d, e[3], e[4], e[5], e[6]);
    // Serial days times 86400e6 gives microseconds; 502 is half a millisecond plus 2.
    double diff_us = (back.to_serial() - want.to_serial()) * 86400e6;
    EXPECT_LE(std::fabs(diff_us), 502.0) << back.str() << " vs " << want.str();
  }
}

TEST(EpochToDate, ChecksComeInTheirOrder) {
  struct {
    Value ts, unit;
    const char* message;
  } cases[] = {
      {Value("1700000000"), Value(1), kTimestampMessage}, {Value(), Value(1), kTimestampMessage},
      {Value(1.0), Value(0), kTimeUnitMessage},           {Value(1.0), Value(4), kTimeUnitMessage},
      {Value(1.0), Value("1"), kTimeUnitMessage},          {Value("x"), Value(9), kTimestampMessage},
  };
  // Timestamp is checked first: ("x", 9) reports the timestamp message though the unit is also
  // bad.
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.ts) + " " + py_repr(c.unit));
    try {
      epoch_to_date(c.ts, c.unit);
      ADD_FAILURE();
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kAssertion);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // 1.7e9 milliseconds is 1.7e6 seconds; epoch 0 is serial 25569.
  EXPECT_EQ(epoch_to_date(Value(1700000000.0), Value(2.0)), epoch_to_date(Value(1700000.0), Value(1)));
  EXPECT_EQ(epoch_to_date(Value(0.0), Value(1)), Value::date(25569.0));
  // The integer and floating paths agree at microsecond resolution.
  EXPECT_EQ(epoch_to_date(Value(std::int64_t{1700000000123456}), Value(3)),
            epoch_to_date(Value(1700000000123456.0), Value(3)));
  EXPECT_THROW(epoch_to_date(Value(-3e9), Value(1)), CallError);  // 1874: no spreadsheet date
  EXPECT_THROW(epoch_to_date(Value(1e300), Value(1)), CallError);
}

TEST(DateDif, TableOfUnits) {
  struct {
    CalendarDateTime s, e;
    std::int64_t y, m, d, md, ym, yd;
  } cases[] = {
      {ymd(2020, 1, 15), ymd(2024, 3, 10), 4, 49, 1516, 1456, 49, 55},
      {ymd(2023, 12, 15), ymd(2024, 1, 10), 0, 0, 26, 356, 0, -340},
      {ymd(2024, 3, 10), ymd(2024, 1, 5), -1, -3, -65, -5, -3, -65},
      {ymd(2024, 1, 10), ymd(2024, 1, 9), -1, -1, -1, -1, -1, -1},
      {ymd(2024, 1, 31), ymd(2024, 2, 29), 0, 0, 29, -1, 0, 29},
      {ymd(2024, 1, 31), ymd(2024, 3, 1), 0, 1, 30, -30, 1, 30},
      {ymd(2023, 6, 15), ymd(2024, 6, 14), 0, 11, 365, 365, 11, -1},
      {ymd(2023, 6, 15), ymd(2024, 6, 15), 1, 12, 366, 366, 12, 0},
      {ymd(2020, 2, 29), ymd(2024, 2, 28), 3, 47, 1460, 1460, 47, -1},
      {ymd(2024, 2, 29), ymd(2028, 2, 29), 4, 48, 1461, 1461, 48, 0},
      {ymd(2024, 5, 31), ymd(2024, 6, 30), 0, 0, 30, 0, 0, 30},
      {ymd(2024, 1, 1), ymd(2024, 1, 1), 0, 0, 0, 0, 0, 0},
      {ymd(2024, 1, 1, 12), ymd(2024, 1, 2, 6), 0, 0, 0, 0, 0, 1},
      {ymd(2024, 1, 2, 6), ymd(2024, 1, 1, 12), -1, -1, -1, -1, -1, -1},
      // 29 February into a common year: the anniversary is 28 February.
      {ymd(2024, 2, 29), ymd(2025, 2, 28), 0, 11, 365, 365, 11, 0},
      {ymd(2024, 2, 29), ymd(2025, 3, 1), 1, 12, 366, 336, 12, 1},
  };
  // Row two shows YD going negative: the 2024 anniversary of 15 December is 340 days after 10
  // January.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s.year) + "-" + std::to_string(c.s.month) + "-" + std::to_string(c.s.day) + " to " +
                 std::to_string(c.e.year) + "-" + std::to_string(c.e.month) + "-" + std::to_string(c.e.day));
    EXPECT_EQ(date_dif(c.s, c.e, "Y"), c.y);
    EXPECT_EQ(date_dif(c.s, c.e, "M"), c.m);
    EXPECT_EQ(date_dif(c.s, c.e, "D"), c.d);
    EXPECT_EQ(date_dif(c.s, c.e, "MD"), c.md);
    EXPECT_EQ(date_dif(c.s, c.e, "YM"), c.ym);
    EXPECT_EQ(date_dif(c.s, c.e, "YD"), c.yd);
  }
  // Units are matched exactly, so lower case, empty and longer names all raise.
  for (const char* bad : {"d", "y", "", "ym", "DAYS"}) {
    SCOPED_TRACE(bad);
    try {
      date_dif(ymd(2024, 1, 1), ymd(2024, 2, 1), bad);
      ADD_FAILURE();
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kAssertion);
      EXPECT_STREQ(e.what(), kUnitMessage);
    }
  }
}

}  // namespace
}  // namespace bx::series
