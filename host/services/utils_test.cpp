/*
 * Tests of the utils helpers that need no recording services: the spinner frames, colour names and
 * their hex, loading a table, reading dates and refusing bad ones, and the way paused passes a
 * command through while catch_and_log refuses an unknown return_type. Each table-driven test wraps
 * its rows in SCOPED_TRACE with the case name, so a failure reports which row it came from.
 */
#include "host/services/utils.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/application.h"
#include "host/calc/host_context.h"
#include "host/services/services.h"
#include "host/settings.h"

namespace bx {
namespace {

using namespace bx::utils;

TEST(Utils, SpinnerFramesAreShortAndNonEmpty) {
  for (const auto* frames : {&ANIMATION, &READIND_ANIMATION}) {
    ASSERT_FALSE(frames->empty());
    for (const auto& f : *frames) EXPECT_FALSE(f.empty());
  }
  // The two spinners must be different frame sets.
  EXPECT_NE(ANIMATION, READIND_ANIMATION);
}

TEST(Utils, ColoursByNameInExcelForm) {
  struct Case {
    const char* name;
    const char* hex;
  } cases[] = {{"COLOR1", "#FFC7CE"}, {"COLOR2", "#FFEB9C"}, {"COLOR3", "#C6EFCE"},
               {"COLOR4", "#BDD7EE"}, {"COLOR5", "#E4DFEC"}, {"COLOR6", "#FCE4D6"},
               {"COLOR_T_BG", "#4472C4"}, {"COLOR_TT_BG", "#7030A0"}, {"COLOR_WHITE", "#FFFFFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = color_by_name(c.name);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(color_hex(*v), c.hex);
  }
  // White is 255 + 255*256 + 255*65536 = 16777215.
  EXPECT_EQ(COLOR_WHITE, 16777215);
  EXPECT_EQ(excel_color(0xFF, 0, 0), 255);  // red is the low byte
  EXPECT_EQ(color_hex(excel_color(0x12, 0x34, 0x56)), "#123456");
  // Lookup needs the exact name: lower case, a prefix such as "COLOR_T", or a name past the range
  // all give nullopt.
  for (const char* bad : {"COLOR7", "COLOR0", "color1", "", "COLOR_T"}) EXPECT_FALSE(color_by_name(bad)) << bad;
  // Digit colours are told apart from one another and from the dark fills.
  std::set<int> all;
  for (const auto& c : cases) all.insert(*color_by_name(c.name));
  // The set has nine members only if all nine constants are different values.
  EXPECT_EQ(all.size(), std::size(cases));
}

TEST(Utils, LoadToDataframeKeepsCells) {
  CellArray a = CellArray::from_rows({{Value("日期"), Value("值"), Value(2024.0)},
                                      {Value::date(45000), Value(1.5), Value()},
                                      {Value("x"), Value(true), Value::error(ErrorCode::kNA)}});
  DataTable t = load_to_dataframe(a);
  // The first row becomes the header, so three rows give two data rows. The number 2024.0 is named
  // by its text form, "2024".
  EXPECT_EQ(t.names(), (std::vector<std::string>{"日期", "值", "2024"}));  // a header cell's text form
  ASSERT_EQ(t.rows(), 2u);
  EXPECT_EQ(t.at(0, "日期"), Value::date(45000));
  // Empty and error cells are kept as they are, not converted.
  EXPECT_TRUE(t.at(0, "2024").is_empty());
  EXPECT_EQ(t.at(1, "值"), Value(true));
  EXPECT_TRUE(t.at(1, "2024").is_error());
}

TEST(Utils, DateStrToDt) {
  struct Case {
    const char* name;
    Value in;
    // weekday counts Monday as 0. isoweekday is weekday plus 1.
    const char* want;  // str() of the date
    int weekday, iso_week;
  } cases[] = {
      {"serial number", Value(45000.0), "2023-03-15", 2, 11},
      {"serial int", Value(std::int64_t{45292}), "2024-01-01", 0, 1},
      {"serial with time", Value(45000.25), "2023-03-15 06:00:00", 2, 11},
      {"date value", Value::date(45656), "2024-12-30", 0, 1},
      {"early serial", Value(59.0), "1900-02-28", 2, 9},
      {"after the phantom day", Value(61.0), "1900-03-01", 3, 9},
      {"ISO text", Value("2021-01-03"), "2021-01-03", 6, 53},
      {"slash text with time", Value("2024/2/29 23:59:59"), "2024-02-29 23:59:59", 3, 9},
      {"month first", Value("12/31/2024"), "2024-12-31", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarDateTime d = date_str_to_dt(c.in);
    EXPECT_EQ(d.str(), c.want);
    EXPECT_EQ(d.weekday(), c.weekday);
    EXPECT_EQ(d.isoweekday(), c.weekday + 1);
    EXPECT_EQ(d.iso_week(), c.iso_week);
  }
  EXPECT_EQ(date_str_to_dt(Value("2024-03-31")).with_day(1).str(), "2024-03-01");
  // Reading the text and converting back gives date serial 45322.
  EXPECT_EQ(date_str_to_dt(Value("2024-01-31")).to_value(), Value::date(45322));
}

TEST(Utils, DateStrToDtRefusals) {
  struct Case {
    const char* name;
    Value in;
    CallError::Kind kind;
  } cases[] = {
      {"phantom 1900-02-29", Value(60.0), CallError::Kind::kValue},
      {"serial zero", Value(0.0), CallError::Kind::kValue},
      {"negative", Value(-5.0), CallError::Kind::kValue},
      {"nan", Value(NAN), CallError::Kind::kValue},
      {"not a date", Value("明天"), CallError::Kind::kValue},
      {"no such day", Value("2023-02-29"), CallError::Kind::kValue},
      {"empty", Value(), CallError::Kind::kType},
      {"bool", Value(true), CallError::Kind::kType},
      {"error", Value::error(ErrorCode::kNA), CallError::Kind::kType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      date_str_to_dt(c.in);
      // Only a CallError is caught, so any other exception also fails the test.
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  try {
    date_str_to_dt(Value("明天"));
  } catch (const CallError& e) {
    // The message quotes the offending text in single quotes.
    EXPECT_NE(std::string(e.what()).find("'明天'"), std::string::npos) << e.what();
  }
}

TEST(Utils, PausedKeepsTheCommand) {
  int runs = 0;
  CommandSpec c{"tree", "列出文件夹", [&](CommandContext&) { ++runs; }};
  CommandSpec p = paused(c);
  EXPECT_EQ(p.name, "tree");
  EXPECT_EQ(p.description, "列出文件夹");
  HostCommandContext ctx(Application::global(), Settings::global(), services());
  p.handler(ctx);
  EXPECT_EQ(runs, 1);
  CatchOptions bad;
  bad.return_type = "value";
  // An unknown return_type throws when the wrapper is built, before any run.
  EXPECT_THROW(catch_and_log(c, bad), std::invalid_argument);
}

}  // namespace
}  // namespace bx
