// celldates: calendar figures, date differences and epoch conversion. One
// registration table; the bodies live in date_functions.
#include <string>
#include <vector>

#include "cellfuncs/series/date_functions.h"
#include "host/calc/registry.h"
#include "host/services/utils.h"

namespace bx::series {
namespace {

using Figure = int (*)(const CalendarDateTime&);

// Every date argument, including the start and end of dateDif, goes through utils::date_str_to_dt,
// which decides what text or numbers it accepts.
CalendarDateTime read_date(const Value& v) { return utils::date_str_to_dt(v); }

// Builds a one-argument spec whose example formula applies the name to "2024-09-30". The lambda
// keeps a copy of the pointer f and wraps the int it returns in a Value.
FunctionSpec figure(const char* name, const char* description, Figure f) {
  return {name,
          {req("thedate", ParamKind::kValue)},
          description,
          std::string("=") + name + "(\"2024-09-30\")",
          [f](CallContext&, const Args& a) -> CallResult { return Value(f(read_date(a.value(0)))); }};
}

const std::vector<FunctionSpec>& table() {
  static const std::vector<FunctionSpec> kTable = {
      figure("days_in_month", "这天月份有几天", days_in_month),
      figure("days_in_year", "这天所在的年份有几天", days_in_year),
      figure("day_of_week", "这天是本周第几天", day_of_week),
      figure("week_of_month", "这天是本月的第几周", week_of_month),
      figure("week_of_year", "这天是本年第几周", week_of_year),
      figure("quarter_of_year", "这天是本年第几季", quarter_of_year),
      {"epochToDate",
       {req("timestamp", ParamKind::kValue), opt("time_unit", ParamKind::kValue, Value(1))},
       "把 1970-01-01 起的秒、毫秒或微秒数转成 UTC 日期时间",
       "=epochToDate(1700000000000,2)",
       [](CallContext&, const Args& a) -> CallResult {
         // Returns epoch_to_date's Value as it is. time_unit defaults to 1; the example pairs 2
         // with a 13-digit timestamp.
         return epoch_to_date(a.value(0), a.value(1));
       }},
      {"dateDif",
       {req("start_date", ParamKind::kValue), req("end_date", ParamKind::kValue),
        opt("unit", ParamKind::kStr, Value("D"))},
       "两个日期相差的年、月或天数",
       "=dateDif(\"2020-01-15\",\"2024-03-10\",\"YD\")",
       [](CallContext&, const Args& a) -> CallResult {
         // unit defaults to "D" and reaches date_dif as text through a.str(2), after both dates
         // have been read.
         CalendarDateTime s = read_date(a.value(0));
         CalendarDateTime e = read_date(a.value(1));
         return Value(date_dif(s, e, a.str(2)));
       }},
  };
  return kTable;
}


// Each of the three dates in A2:A4 gets the six figure formulas in columns 1 to 6, then the day
// difference from 2020-01-15 in column 7 and whole years ("Y") in column 8.
DemoSheet demo_sheet() {
  DemoSheet d{"日期",
              {{Value("日期"), Value("月天数"), Value("年天数"), Value("周几"), Value("月内第几周"), Value("ISO 周"),
                Value("季度"), Value("距 2020-01-15 天数"), Value("整年")},
               {Value("2024-09-30")},
               {Value("2021-01-01")},
               {Value("2024-02-29")}},
              {}};
  const char* funcs[] = {"days_in_month", "days_in_year", "day_of_week", "week_of_month", "week_of_year", "quarter_of_year"};
  for (int r = 1; r <= 3; ++r) {
    // r is a 0-based row index counting from the header, so the cell reference is r + 1; r = 1
    // refers to A2.
    std::string a = "A" + std::to_string(r + 1);
    for (int c = 0; c < 6; ++c) d.formulas.push_back({r, c + 1, std::string("=") + funcs[c] + "(" + a + ")"});
    d.formulas.push_back({r, 7, "=dateDif(\"2020-01-15\"," + a + ")"});
    d.formulas.push_back({r, 8, "=dateDif(\"2020-01-15\"," + a + ",\"Y\")"});
  }
  d.rows.push_back({Value("时间戳（毫秒）"), Value(1700000000123.0)});
  // Row index 4 is the fifth sheet row, so B5 refers to the timestamp pushed just above.
  d.formulas.push_back({4, 2, "=epochToDate(B5,2)"});
  return d;
}

}  // namespace
}  // namespace bx::series

BRIVEX_MODULE(celldates) {
  for (const auto& f : bx::series::table()) registry.add_function(f);
  registry.add_demo_sheet(bx::series::demo_sheet());
}
