// The text a cell shows under its number format, as the spreadsheet shows it
// (zh-CN): numbers, percentages, thousands, scientific, literals, sections,
// dates and times rounded to the unit shown, and the codes left unread.
#include "host/book/number_format.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

double at(double day, int h, int m, double s) { return day + (h * 3600 + m * 60 + s) / 86400; }

TEST(NumberFormat, NumbersAsTheSheetShowsThem) {
  struct Case {
    double x;
    const char* code;
    const char* shown;
  } cases[] = {
      {0.25, "0%", "25%"},
      {0.256, "0.0%", "25.6%"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {1234567.891, "#,##0", "1,234,568"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
      {-1234.5, "#,##0.00;[Red]-#,##0.00", "-1,234.50"},
      {0, "0.00;-0.00;\"-\"", "-"},
      {2.675, "0.00", "2.68"},  // 15 digits first, then half away from zero
      {1.005, "0.00", "1.01"},
      {0.5, "0", "1"},
      {2.5, "0", "3"},
      {-2.5, "0", "-3"},
      {999.995, "#,##0.00", "1,000.00"},
      {12345.678, "0.00E+00", "1.23E+04"},
      {0.000123, "0.00E+00", "1.23E-04"},
      {9.999, "0.00E+00", "1.00E+01"},
      {12345, "##0.0E+0", "12.3E+3"},
      {0, "0.00E+00", "0.00E+00"},
      {1234567, "#,##0,\"千\"", "1,235千"},
      {1234567, "0.0,,\"M\"", "1.2M"},
      {5, "000", "005"},
      {0.5, "#.##", ".5"},
      {1, "0.##", "1."},
      {12.5, "\"¥\"#,##0.00", "¥12.50"},
      {-12.5, "[$¥-804]#,##0.00", "-¥12.50"},
      {12.5, "[Red]0.0", "12.5"},
      {12, "0\"元\"", "12元"},
      {12, "0元", "12元"},
      {12, "0_);(0)", "12 "},
      {5551234, "000-0000", "555-1234"},
      {12.5, ".00", "12.50"},
      {0.25, "General", "0.25"},
      {2021, "General", "2021"},
      {-3, "\"共\"General", "-共3"},
      {2021, "@", "2021"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.x));
    EXPECT_EQ(formatted_text(Value(c.x), c.code), std::optional<std::string>(c.shown));
  }
}

TEST(NumberFormat, DatesAndTimesToTheUnitShown) {
  const double half_past_eight = 45322.35416666666;  // 2024-01-31 08:30 as programs write it (a Wednesday)
  struct Case {
    double serial;
    const char* code;
    const char* shown;
  } cases[] = {
      {half_past_eight, "yyyy-mm-dd", "2024-01-31"},
      {half_past_eight, "yyyy/m/d h:mm", "2024/1/31 8:30"},
      {half_past_eight, "yyyy-mm-dd hh:mm:ss", "2024-01-31 08:30:00"},
      {half_past_eight, "mm-dd-yy", "2024/1/31"},  // the built-in short date, as a Chinese system shows it
      {half_past_eight, "m/d/yy h:mm", "2024/1/31 8:30"},
      {half_past_eight, "yyyy\"年\"m\"月\"d\"日\"", "2024年1月31日"},
      {half_past_eight, "yy.mm.dd", "24.01.31"},
      {half_past_eight, "h:mm AM/PM", "8:30 AM"},
      {half_past_eight + 0.5, "h:mm AM/PM", "8:30 PM"},
      {half_past_eight, "上午/下午h\"时\"mm\"分\"", "上午8时30分"},
      {half_past_eight, "dddd", "星期三"},
      {half_past_eight, "ddd", "周三"},
      {half_past_eight, "aaa", "三"},
      {half_past_eight, "mmm", "1月"},
      {half_past_eight, "mmmm", "一月"},
      {half_past_eight, "m", "1"},
      {1.5, "[h]:mm", "36:00"},
      {at(45322, 8, 29, 59.6), "h:mm:ss", "8:30:00"},  // seconds round
      {at(45322, 8, 29, 59.6), "h:mm", "8:30"},
      {at(45322, 8, 29, 40), "h:mm", "8:29"},  // minutes do not
      {at(45322, 8, 29, 59.6), "hh:mm:ss.000", "08:29:59.600"},
      {at(45322, 8, 29, 59.66), "mm:ss.0", "29:59.7"},
      {at(45322, 23, 59, 59.9), "yyyy-mm-dd hh:mm:ss", "2024-02-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(formatted_text(Value::date(c.serial), c.code), std::optional<std::string>(c.shown));
  }
  // A date in a General cell shows its date text; a date format on a number shows the date.
  EXPECT_EQ(formatted_text(Value::date(half_past_eight), "General"), "2024-01-31 08:30:00");
  EXPECT_EQ(formatted_text(Value::date(45322), "General"), "2024-01-31");
  EXPECT_EQ(formatted_text(Value(45322.0), "yyyy/m/d"), "2024/1/31");
  EXPECT_EQ(formatted_text(Value::date(45322), "0.00"), "45322.00");
}

TEST(NumberFormat, OtherValuesAndUnreadCodes) {
  EXPECT_EQ(formatted_text(Value(), "0%"), "");
  EXPECT_EQ(formatted_text(Value("营收"), "0.00"), "营收");
  EXPECT_EQ(formatted_text(Value("营收"), "@"), "营收");
  EXPECT_EQ(formatted_text(Value("营收"), "0;0;0;\"项目：\"@"), "项目：营收");
  EXPECT_EQ(formatted_text(Value(true), "0"), "TRUE");
  EXPECT_EQ(formatted_text(Value::error(ErrorCode::kDiv0), "0"), "#DIV/0!");
  for (const char* code : {"[>100]0;0", "[DBNum1]0", "# ?/?", "0;0;0;@;0", "\"open", "ee", "bbbb"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(formatted_text(Value(12.0), code), std::nullopt);
  }
  EXPECT_EQ(formatted_text(Value::date(-1), "yyyy-mm-dd"), std::nullopt);  // the sheet shows ####
}

}  // namespace
}  // namespace bx
