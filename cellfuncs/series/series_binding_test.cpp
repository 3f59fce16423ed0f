// The four modules' tables through the binding layer: every function is
// reached by its formula name with formula-style arguments (values, ranges,
// omitted arguments), with its kinds, defaults and error values.
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/excel_date.h"
#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/context.h"
#include "host/calc/formula.h"
#include "host/calc/registry.h"
#include "host/settings.h"
#include "host/book/workbook.h"

namespace bx::modules {
// Each of these adds one module's functions to a registry. SetUpTestSuite calls all four on the
// global registry before the tests run.
void register_celltrend(Registry&);
void register_celldates(Registry&);
void register_cellsieve(Registry&);
void register_cellagg(Registry&);
}  // namespace bx::modules

namespace bx {
namespace {

// A call context with no calling cell, its own Application and the global Settings. services()
// throws, so any function that reaches for services fails the test loudly rather than quietly.
class NoCallerContext : public CallContext {
 public:
  std::optional<Caller> caller() const override { return std::nullopt; }
  Application& app() override { return app_; }
  Settings& settings() override { return Settings::global(); }
  Services& services() override { throw std::logic_error("no services in this test"); }

 private:
  Application app_;
};

// Same as NoCallerContext, except that it reports the given cell as the caller. Only the
// formatting test uses it, to stand for a formula placed in a sheet.
class CallerContext : public NoCallerContext {
 public:
  explicit CallerContext(Caller c) : c_(c) {}
  std::optional<Caller> caller() const override { return c_; }

 private:
  Caller c_;
};

// A formula argument given as a plain value, with no range behind it.
RawArg v(Value x) { return RawArg{RawArg::Kind::kValue, std::move(x), {}, {}}; }
// A range argument that pairs the cells with a reference on Sheet1 built from the row count. The
// count is cast to int before 1 is taken off, so an empty list gives -1 rather than wrapping.
RawArg r(std::vector<std::vector<Value>> rows) {
  RawArg a{RawArg::Kind::kRange, Value(), CellArray::from_rows(rows), {}};
  a.ref = RangeArg{"Sheet1", 0, 0, static_cast<int>(rows.size()) - 1, 0};
  return a;
}
// A one-column range, one cell per row, as a formula would pass A1:A3.
RawArg col(std::vector<Value> cells) {
  std::vector<std::vector<Value>> rows;
  for (auto& c : cells) rows.push_back({c});
  return r(rows);
}
// An argument left out between commas, which lets a case skip an argument to reach a later one and
// leave the skipped one at its default.
RawArg omitted() { return RawArg{RawArg::Kind::kOmitted, Value(), {}, {}}; }

// want holds either a single Value or a CellArray, matching the alternatives call_function
// returns.
struct Case {
  const char* name;
  const char* function;
  std::vector<RawArg> args;
  CallResult want;  // an error value matches by its text
};

// SetUpTestSuite runs once before the suite, so every test sees all four modules registered in the
// global registry.
class SeriesBinding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Registry& reg = Registry::global();
    modules::register_celltrend(reg);
    modules::register_celldates(reg);
    modules::register_cellsieve(reg);
    modules::register_cellagg(reg);
  }
};

// Builds an expected #VALUE! error. check matches it only by its message text, so the text must be
// the whole message, such as "KeyError: 'yy'".
Value err(const char* text) { return Value::error(ErrorCode::kValue, text); }

// Runs one case with no calling cell. If the expected result is an error, describe_error of the
// result must equal "#VALUE! " plus the expected message. Otherwise the result must hold the same
// alternative as want, and values or cells match when either Python-style equality or exact
// equality holds. That lets 1 match 1.0 in a table.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  NoCallerContext ctx;
  CallResult got = call_function(ctx, c.function, c.args);
  if (const Value* w = std::get_if<Value>(&c.want); w && w->is_error()) {
    const Value* g = std::get_if<Value>(&got);
    ASSERT_TRUE(g && g->is_error()) << "expected an error";
    EXPECT_EQ(describe_error(*g), "#VALUE! " + w->as_error().message);
    return;
  }
  ASSERT_EQ(got.index(), c.want.index());
  if (auto* g = std::get_if<Value>(&got)) EXPECT_EQ(*g, std::get<Value>(c.want)) << py_repr(*g);
  if (auto* g = std::get_if<CellArray>(&got)) {
    const CellArray& w = std::get<CellArray>(c.want);
    ASSERT_EQ(g->rows(), w.rows());
    ASSERT_EQ(g->cols(), w.cols());
    for (std::size_t i = 0; i < w.size(); ++i)
      EXPECT_TRUE(py_equal(g->cells()[i], w.cells()[i]) || g->cells()[i] == w.cells()[i])
          << i << ": " << py_repr(g->cells()[i]);
  }
}

// The table has six daily rows whose values alternate 1 and 3. In the k-nearest cases the gap sits
// at x = 3. With the default k of 3, its neighbours are x = 2, 1 and 10, giving (20 + 10 + 100) /
// 3. With k = 2 only the first two count, giving 15. The omitted period asks for 24 observations,
// which points to a default period of 12.
TEST_F(SeriesBinding, TrendFunctions) {
  std::vector<std::vector<Value>> table{{Value("d"), Value("y")}};
  for (int i = 0; i < 6; ++i) table.push_back({Value(45000.0 + i), Value(i % 2 ? 3.0 : 1.0)});
  Case cases[] = {
      {"line through two points", "fill_with_cs", {col({Value(1.0), Value(), Value(3.0)})},
       CellArray::column({Value(1.0), Value(2.0), Value(3.0)})},
      {"a trailing gap inside the range is extrapolated", "fill_with_cs", {col({Value(), Value(2.0), Value(4.0), Value()})},
       CellArray::column({Value(0.0), Value(2.0), Value(4.0), Value(6.0)})},
      {"one number", "fill_with_cs", {v(Value(5.0))}, err("ValueError: `x` must contain at least 2 elements.")},
      {"no argument", "fill_with_cs", {}, err("TypeError: fill_with_cs() takes exactly 1 positional argument (0 given)")},
      {"k defaults to 3", "fill_with_knn",
       {col({Value(1.0), Value(2.0), Value(3.0), Value(10.0)}), col({Value(10.0), Value(20.0), Value(), Value(100.0)})},
       CellArray::column({Value(10.0), Value(20.0), Value(130.0 / 3), Value(100.0)})},
      {"k given", "fill_with_knn",
       {col({Value(1.0), Value(2.0), Value(3.0), Value(10.0)}), col({Value(10.0), Value(20.0), Value(), Value(100.0)}),
        v(Value(2.0))},
       CellArray::column({Value(10.0), Value(20.0), Value(15.0), Value(100.0)})},
      {"decomposition without a calling cell", "seasonal_decom", {r(table), v(Value("d")), v(Value("y")), v(Value(2.0))},
       CellArray()},  // shape checked below
      {"misspelt value column", "seasonal_decom", {r(table), v(Value("d")), v(Value("yy"))}, err("KeyError: 'yy'")},
      {"period longer than the data", "seasonal_decom", {r(table), v(Value("d")), v(Value("y")), omitted()},
       err("ValueError: x must have 2 complete cycles requires 24 observations. x only has 6 observation(s)")},
  };
  // The successful decomposition has a placeholder want. Its result is checked only for 7 rows
  // (header plus six) and the trend header, not cell by cell.
  for (const auto& c : cases) {
    if (std::string(c.name) == "decomposition without a calling cell") {
      NoCallerContext ctx;
      CallResult got = call_function(ctx, c.function, c.args);
      ASSERT_TRUE(std::holds_alternative<CellArray>(got));
      EXPECT_EQ(std::get<CellArray>(got).rows(), 7u);
      EXPECT_EQ(std::get<CellArray>(got).at(0, 2), Value("趋势"));
      continue;
    }
    check(c);
  }
}

// Numbers written in other Unicode digits or padded with Unicode blanks must read as Python's
// float() and int() read them. The expected column 1, 2, 3 shows the first cell reads as 1 and the
// padded third as 3. A digit-free letter must still fail, and the message quotes it.
TEST_F(SeriesBinding, NumberTextsReadAsPythonReadsThem) {
  // Full-width and other Unicode digits, Unicode blanks: as float() / int().
  Case cases[] = {
      {"full-width and Arabic-Indic digits", "fill_with_cs",
       {col({Value("\uff11"), Value(), Value("\u3000\u0663\u00a0")})},
       CellArray::column({Value(1.0), Value(2.0), Value(3.0)})},
      {"full-width k", "fill_with_knn",
       {col({Value(1.0), Value(2.0), Value(3.0), Value(10.0)}), col({Value(10.0), Value(20.0), Value(), Value(100.0)}),
        v(Value("\uff12"))},
       CellArray::column({Value(10.0), Value(20.0), Value(15.0), Value(100.0)})},
      {"criterion with a full-width number", "minIfs",
       {col({Value(5.0), Value(3.0), Value(8.0)}), col({Value(5.0), Value(3.0), Value(8.0)}), v(Value(">\uff14"))},
       Value(5.0)},
      {"criterion with an ideographic blank", "maxIfs",
       {col({Value(5.0), Value(3.0), Value(8.0)}), col({Value(5.0), Value(3.0), Value(8.0)}), v(Value("<\u30008"))},
       Value(5.0)},
      {"a letter is still no number", "fill_with_cs", {col({Value("\u4e00"), Value(), Value(3.0)})},
       err("ValueError: could not convert string to float: '\u4e00'")},
  };
  for (const auto& c : cases) check(c);
}

// Dates reach these functions as text, as serials and as date values. Both epoch cases give one
// instant, because 1700000000000 ms with unit 2 equals 1700000000 s by default. For YD, 2024-01-15
// to 2024-03-10 spans 16 + 29 + 10 = 55 days in the leap year. dateDif accepts only upper-case
// unit text.
TEST_F(SeriesBinding, DateFunctions) {
  Case cases[] = {
      {"leap February", "days_in_month", {v(Value("2024-02-10"))}, Value(29)},
      {"1900 is common", "days_in_year", {v(Value("1900-06-01"))}, Value(365)},
      {"a serial number", "day_of_week", {v(Value(45292.0))}, Value(1)},  // 2024-01-01, a Monday
      {"a date value", "week_of_month", {v(Value(make_date(2024, 9, 30).to_value()))}, Value(6)},
      {"ISO week of New Year 2021", "week_of_year", {v(Value("2021-01-01"))}, Value(53)},
      {"quarter", "quarter_of_year", {v(Value("2024/4/1"))}, Value(2)},
      {"unreadable date", "quarter_of_year", {v(Value("soon"))}, Value()},
      {"milliseconds", "epochToDate", {v(Value(1700000000000.0)), v(Value(2.0))},
       make_datetime(2023, 11, 14, 22, 13, 20).to_value()},
      {"seconds by default", "epochToDate", {v(Value(1700000000.0))}, make_datetime(2023, 11, 14, 22, 13, 20).to_value()},
      {"text timestamp", "epochToDate", {v(Value("1700000000"))}, err("AssertionError: timestamp 必须是整数或浮点数")},
      {"days by default", "dateDif", {v(Value("2020-01-15")), v(Value("2024-03-10"))}, Value(std::int64_t{1516})},
      {"YD", "dateDif", {v(Value("2020-01-15")), v(Value("2024-03-10")), v(Value("YD"))}, Value(std::int64_t{55})},
      {"YD from 29 February", "dateDif", {v(Value("2024-02-29")), v(Value("2025-02-28")), v(Value("YD"))},
       Value(std::int64_t{0})},
      {"unit not text", "dateDif", {v(Value("2020-01-15")), v(Value("2024-03-10")), v(Value(5.0))},
       err("TypeError: Argument 'unit' has incorrect type (expected str, got float)")},
      {"lower-case unit", "dateDif", {v(Value("2020-01-15")), v(Value("2024-03-10")), v(Value("d"))},
       err("AssertionError: unit 必须是 'Y'、'M'、'D'、'MD'、'YM' 或 'YD'")},
  };
  // An unreadable date is only required to come back as some error value, whatever its text. Sent
  // through check, it would be compared with the non-error placeholder and fail.
  for (const auto& c : cases) {
    if (std::string(c.name) == "unreadable date") {
      NoCallerContext ctx;
      CallResult got = call_function(ctx, c.function, c.args);
      ASSERT_TRUE(std::get<Value>(got).is_error());
      continue;
    }
    check(c);
  }
}

// Sort columns count from 1 and order is ascending unless the third argument is false. sortN with
// only a range gives the first row. The top-2 case skips the mode argument to set n and the order.
// unique keeps the first of each repeated row. by_column must be a boolean, and 1.0 is rejected.
TEST_F(SeriesBinding, SieveFunctions) {
  std::vector<std::vector<Value>> rows{{Value("B"), Value(3.0)}, {Value("A"), Value(1.0)}, {Value("C"), Value(2.0)}};
  Case cases[] = {
      {"sort by column 2", "sort", {r(rows), v(Value(2.0))},
       CellArray::from_rows({{Value("A"), Value(1.0)}, {Value("C"), Value(2.0)}, {Value("B"), Value(3.0)}})},
      {"descending", "sort", {r(rows), v(Value(2.0)), v(Value(false))},
       CellArray::from_rows({{Value("B"), Value(3.0)}, {Value("C"), Value(2.0)}, {Value("A"), Value(1.0)}})},
      {"column 0", "sort", {r(rows), v(Value(0.0))}, err("AssertionError: sort_column 必须是正整数")},
      {"a single cell is a 1 x 1 range", "sort", {v(Value(7.0)), v(Value(1.0))}, CellArray::from_rows({{Value(7.0)}})},
      {"sortN defaults: the first row", "sortN", {r(rows)}, CellArray::from_rows({{Value("B"), Value(3.0)}})},
      {"top 2 by column 2", "sortN", {r(rows), v(Value(2.0)), omitted(), v(Value(2.0)), v(Value(false))},
       CellArray::from_rows({{Value("B"), Value(3.0)}, {Value("C"), Value(2.0)}})},
      {"mode 4", "sortN", {r(rows), v(Value(1.0)), v(Value(4.0))}, err("AssertionError: mode 必须是 0、1、2 或 3")},
      {"unique rows", "unique", {r({{Value("a"), Value(1.0)}, {Value("a"), Value(1.0)}, {Value("b"), Value(2.0)}})},
       CellArray::from_rows({{Value("a"), Value(1.0)}, {Value("b"), Value(2.0)}})},
      {"by_column given as 1", "unique", {r(rows), v(Value(1.0))}, err("AssertionError: by_column 必须是布尔值")},
  };
  for (const auto& c : cases) check(c);
}

// The third cell is a plain number; the others are date cells. "=45351" and the number 45351 match
// only the second row, so both give 7. "<>45350" leaves 7, 2 and 9, with a minimum of 2. ">45351"
// leaves 2 and 9, with a maximum of 9. unique keeps the date cell, since it comes first, and the
// sort places 45351.5 between the two dates.
TEST_F(SeriesBinding, DateCellsCompareAsTheirSerial) {
  // 2024-02-29 is serial 45351: a date cell and that number are one value.
  auto dates = col({Value::date(45350), Value::date(45351), Value(45352.0), Value::date(45353)});
  auto amounts = col({Value(4.0), Value(7.0), Value(2.0), Value(9.0)});
  Case cases[] = {
      {"criterion equals a date", "minIfs", {amounts, dates, v(Value("=45351"))}, Value(7.0)},
      {"criterion number against a date", "maxIfs", {amounts, dates, v(Value(45351.0))}, Value(7.0)},
      {"not equal skips the date", "minIfs", {amounts, dates, v(Value("<>45350"))}, Value(2.0)},
      {"ordered with numbers", "maxIfs", {amounts, dates, v(Value(">45351"))}, Value(9.0)},
      {"a date and its serial are one row", "unique", {col({Value::date(45351), Value(45351.0), Value("x")})},
       CellArray::from_rows({{Value::date(45351)}, {Value("x")}})},
      {"dates sort among numbers", "sort", {col({Value::date(45352), Value(45351.5), Value::date(45351)}), v(Value(1.0))},
       CellArray::from_rows({{Value::date(45351)}, {Value(45351.5)}, {Value::date(45352)}})},
  };
  for (const auto& c : cases) check(c);
}

// Values 5, 3, 8 are paired with letters a, b, a. "a" picks 5 and 8, and adding "<8" leaves 5. Two
// omitted arguments in the open list add no condition, so the third pair gives the same 5. With no
// match the result is 0. Ranges of unequal length give an error whose message already carries its
// own prefix.
TEST_F(SeriesBinding, ConditionalExtremes) {
  auto values = col({Value(5.0), Value(3.0), Value(8.0)});
  auto letters = col({Value("a"), Value("b"), Value("a")});
  Case cases[] = {
      {"min by text", "minIfs", {values, letters, v(Value("a"))}, Value(5.0)},
      {"max by text", "maxIfs", {values, letters, v(Value("a"))}, Value(8.0)},
      {"at least", "minIfs", {values, values, v(Value(">=5"))}, Value(5.0)},
      {"second pair", "maxIfs", {values, letters, v(Value("a")), values, v(Value("<8"))}, Value(5.0)},
      {"third pair through the open list", "maxIfs",
       {values, letters, v(Value("a")), omitted(), omitted(), values, v(Value("<8"))}, Value(5.0)},
      {"no match", "minIfs", {values, letters, v(Value("z"))}, Value(0)},
      {"ranges of different sizes", "minIfs", {values, col({Value("a"), Value("b")}), v(Value("a"))},
       Value::error(ErrorCode::kValue, "#VALUE 错误: 范围和所有条件范围必须是相同大小")},
  };
  // Errors in this test are compared by their stored message directly, not through describe_error
  // as check does, because this message is written with its own prefix.
  for (const auto& c : cases) {
    if (const Value* w = std::get_if<Value>(&c.want); w && w->is_error()) {
      SCOPED_TRACE(c.name);
      NoCallerContext ctx;
      CallResult got = call_function(ctx, c.function, c.args);
      ASSERT_TRUE(std::get<Value>(got).is_error());
      EXPECT_EQ(std::get<Value>(got).as_error().message, w->as_error().message);
      continue;
    }
    check(c);
  }
}

// The decomposition's dates are its result's: the call itself formats no
// cell of the sheet, neither the caller's column nor an array formula's
// block, whether it fails or succeeds (the format goes only where the result
// lands, with the result).
TEST_F(SeriesBinding, DecompositionFormatsNoCellOfTheSheet) {
  // Six rows with values 0 to 5 under header d, y. With period 2 the call can succeed, and its
  // result is 7 rows by 5 columns. That is exactly the D5:H11 block the array case declares.
  std::vector<std::vector<Value>> table{{Value("d"), Value("y")}};
  for (int i = 0; i < 6; ++i) table.push_back({Value(45000.0 + i), Value(1.0 * i)});
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(std::size_t{0});
  struct {
    const char* name;
    bool array_block;  // the formula is an array formula over D5:H11
    std::vector<RawArg> args;
  } cases[] = {
      {"single cell, call fails on a misspelt column", false, {r(table), v(Value("d")), v(Value("yy")), v(Value(2.0))}},
      {"array formula block, call succeeds", true, {r(table), v(Value("d")), v(Value("y")), v(Value(2.0))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The calling cell's style is reset before each case, so each case starts from a default
    // style. The check at the end then shows whether that case's call formatted the cell.
    ws->set_style(4, 3, CellStyle{});
    if (c.array_block) ws->set_array_formula(RangeRef{4, 3, 10, 7}, "seasonal_decom(A1:B7,\"d\",\"y\",2)");
    // The caller is row 4, column 3 of the first sheet, the top-left cell of the block in the
    // array case.
    CallerContext ctx(Caller{book.get(), ws, 4, 3});
    CallResult got = call_function(ctx, "seasonal_decom", c.args);
    // The call returns an array only in the case that succeeds. The misspelt column must fail as
    // an error value.
    EXPECT_EQ(std::holds_alternative<CellArray>(got), c.array_block);
    // Rows 0 to 19 of the caller's column must all stay General after the call, covering the
    // calling cell and the rows below it where the date column would spill.
    for (int row = 0; row < 20; ++row) EXPECT_EQ(ws->style(row, 3).number_format, "General") << "row " << row;
  }
}

// prophet through the binding layer: the layout of the result (fixed column
// names, one row per distinct date then one per future day, the right join
// of y) and the errors of bad tables.
TEST_F(SeriesBinding, ForecastTableAndErrors) {
  // Six weeks of daily values with a weekly wave; 45001 appears twice, 45010
  // has no value, 45003 is missing from the table; rows out of order.
  std::vector<std::vector<Value>> table{{Value("日期"), Value("销量"), Value("备注")}};
  // The rows run from i = 41 down to 0 and skip i = 3. Each value is 100 + 0.5 * i, plus 8 when i
  // % 7 is 5 or 6, and i = 10 has no value. The largest, at i = 41, is 128.5. A second 45001 row
  // with 90 is appended after the loop.
  for (int i = 41; i >= 0; --i) {
    if (i == 3) continue;
    Value y = i == 10 ? Value() : Value(100.0 + i * 0.5 + (i % 7 == 5 || i % 7 == 6 ? 8.0 : 0.0));
    table.push_back({Value(45000.0 + i), y, Value("x")});
  }
  table.push_back({Value(45001.0), Value(90.0), Value("again")});
  {
    NoCallerContext ctx;
    CallResult got = call_function(ctx, "prophet", {r(table), v(Value("日期")), v(Value("销量")), v(Value(5.0))});
    ASSERT_TRUE(std::holds_alternative<CellArray>(got));
    const CellArray& t = std::get<CellArray>(got);
    ASSERT_EQ(t.cols(), 5u);
    EXPECT_EQ(t.at(0, 0), Value("ds"));
    EXPECT_EQ(t.at(0, 1), Value("y"));
    EXPECT_EQ(t.at(0, 2), Value("yhat"));
    EXPECT_EQ(t.at(0, 3), Value("yhat_lower"));
    EXPECT_EQ(t.at(0, 4), Value("yhat_upper"));
    // 41 distinct dates, 45001 twice, then 5 days.
    ASSERT_EQ(t.rows(), 1u + 42u + 5u);
    EXPECT_EQ(t.at(1, 0), Value::date(45000));
    EXPECT_EQ(t.at(2, 0), Value::date(45001));
    EXPECT_EQ(t.at(3, 0), Value::date(45001));
    EXPECT_EQ(t.at(2, 1), Value(100.5));  // records of one date in table order
    EXPECT_EQ(t.at(3, 1), Value(90.0));
    // 45003 is absent, so 45002 is followed directly by 45004.
    EXPECT_EQ(t.at(4, 0), Value::date(45002));
    EXPECT_EQ(t.at(5, 0), Value::date(45004));
    // Row 11 is 45010: 45000, two rows of 45001, 45002, then 45004 to 45010 fill rows 1 to 11.
    EXPECT_TRUE(t.at(11, 1).is_empty());  // 45010: in the table without a value
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(t.at(43 + i, 0), Value::date(45042.0 + static_cast<double>(i)));
      EXPECT_TRUE(t.at(43 + i, 1).is_empty());
    }
    for (std::size_t i = 1; i < t.rows(); ++i) {
      const double yhat = t.at(i, 2).as_number();
      EXPECT_LE(t.at(i, 3).as_number(), yhat);
      EXPECT_GE(t.at(i, 4).as_number(), yhat);
      // Every fitted value and its interval must stay within 20 of 115, the middle of the data's
      // range. Every lower bound must sit at or below yhat and every upper bound at or above it.
      EXPECT_NEAR(yhat, 115, 20);  // the values run from 100 to 128.5
    }
    // Recalculating gives the same numbers, interval included.
    CallResult again = call_function(ctx, "prophet", {r(table), v(Value("日期")), v(Value("销量")), v(Value(5.0))});
    // The two results must be equal cell for cell, so the interval bounds cannot vary between
    // calls.
    EXPECT_TRUE(std::get<CellArray>(again) == t);
    CallResult no_future = call_function(ctx, "prophet", {r(table), v(Value("日期")), v(Value("销量")), v(Value(0.0))});
    // With zero periods only the header and the 42 history rows remain. An omitted periods
    // argument adds 365 future rows.
    EXPECT_EQ(std::get<CellArray>(no_future).rows(), 43u);
    CallResult year = call_function(ctx, "prophet", {r(table), v(Value("日期")), v(Value("销量")), omitted()});
    EXPECT_EQ(std::get<CellArray>(year).rows(), 43u + 365u);
  }
  // one_value holds one real value and one empty value. The tables after it each break one rule:
  // dates given as text, a non-numeric value, an error cell, an infinite value, every value on one
  // date, and no column named y.
  std::vector<std::vector<Value>> one_value{{Value("d"), Value("y")}, {Value(45000.0), Value(1.0)},
                                            {Value(45001.0), Value()}};
  std::vector<std::vector<Value>> text_date{{Value("d"), Value("y")}, {Value("2024-01-01"), Value(1.0)},
                                            {Value("2024-01-02"), Value(2.0)}};
  std::vector<std::vector<Value>> text_value{{Value("d"), Value("y")}, {Value(45000.0), Value(1.0)},
                                             {Value(45001.0), Value("n/a")}};
  std::vector<std::vector<Value>> error_value{{Value("d"), Value("y")}, {Value(45000.0), Value(1.0)},
                                              {Value(45001.0), Value::error(ErrorCode::kNA)}};
  std::vector<std::vector<Value>> infinite{{Value("d"), Value("y")}, {Value(45000.0), Value(1.0)},
                                           {Value(45001.0), Value("inf")}};
  std::vector<std::vector<Value>> one_date{{Value("d"), Value("y")}, {Value(45000.0), Value(1.0)},
                                           {Value(45000.0), Value(2.0)}};
  std::vector<std::vector<Value>> header_only{{Value("d"), Value("y")}};
  std::vector<std::vector<Value>> no_y{{Value("d"), Value("v")}, {Value(45000.0), Value(1.0)}, {Value(45001.0), Value(2.0)}};
  // Required names show in Python set form. An empty ds name is not listed among the missing, but
  // then fails when the column is looked up. An empty y falls back to a column literally named y,
  // which header_only has but which holds no rows.
  Case cases[] = {
      {"both names missing", "prophet", {r(one_value), v(Value("date")), v(Value("value"))},
       err("AssertionError: Missing columns in DataFrame. Required: {'date', 'value'}")},
      {"one name missing", "prophet", {r(one_value), v(Value("d")), v(Value("value"))},
       err("AssertionError: Missing columns in DataFrame. Required: {'d', 'value'}")},
      {"empty ds is not required, then fails on its name", "prophet", {r(one_value), v(Value("")), v(Value("y"))},
       err("KeyError: ''")},
      {"empty y: the model finds the column named y", "prophet", {r(header_only), v(Value("d")), v(Value(""))},
       err("ValueError: Dataframe has less than 2 non-NaN rows.")},
      {"empty y and no column named y", "prophet", {r(no_y), v(Value("d")), v(Value())},
       err("ValueError: Dataframe must have columns \"ds\" and \"y\" with the dates and values respectively.")},
      {"one value", "prophet", {r(one_value), v(Value("d")), v(Value("y"))},
       err("ValueError: Dataframe has less than 2 non-NaN rows.")},
      {"no records", "prophet", {r(header_only), v(Value("d")), v(Value("y"))},
       err("ValueError: Dataframe has less than 2 non-NaN rows.")},
      {"dates written as text", "prophet", {r(text_date), v(Value("d")), v(Value("y"))},
       err("ValueError: could not convert string to float: '2024-01-01'")},
      {"a value that is no number", "prophet", {r(text_value), v(Value("d")), v(Value("y"))},
       err("ValueError: Unable to parse string \"n/a\" at position 1")},
      {"an error value", "prophet", {r(error_value), v(Value("d")), v(Value("y"))},
       err("TypeError: Invalid object type at position 1")},
      {"an infinite value", "prophet", {r(infinite), v(Value("d")), v(Value("y"))},
       err("ValueError: Found infinity in column y.")},
      {"all values on one date", "prophet", {r(one_date), v(Value("d")), v(Value("y"))},
       err("ValueError: Dataframe has less than 2 distinct dates.")},
      {"periods not a number", "prophet", {r(one_date), v(Value("d")), v(Value("y")), v(Value("many"))},
       err("ValueError: invalid literal for int() with base 10: 'many'")},
  };
  for (const auto& c : cases) check(c);
  std::vector<std::vector<Value>> two{{Value("d"), Value("y")}, {Value(45000.0), Value(1.0)}, {Value(45001.0), Value(2.0)}};
  // 2000000 future rows would pass the 1048576 rows a sheet holds, so the call is refused before
  // any forecasting.
  check({"periods past a sheet", "prophet", {r(two), v(Value("d")), v(Value("y")), v(Value(2e6))},
         err("ValueError: periods = 2000000 gives more rows than a sheet holds (1048576)")});
  // The message names a count one above periods, so -3 reports -2. The case name implies that -1
  // itself is allowed.
  check({"periods below -1", "prophet", {r(two), v(Value("d")), v(Value("y")), v(Value(-3.0))},
         err("ValueError: Number of samples, -2, must be non-negative.")});
}

// Each listed function must be registered with a description and an example that parses as a call
// to that same name. Every formula on every demo sheet must parse and name a registered function.
// The counter takes in all the demo sheets the global registry holds.
TEST_F(SeriesBinding, ExamplesAndDemoFormulasParseAndNameTheirFunction) {
  const char* names[] = {"fill_with_cs", "fill_with_knn", "seasonal_decom", "prophet", "days_in_month", "days_in_year",
                         "day_of_week", "week_of_month", "week_of_year", "quarter_of_year", "epochToDate",
                         "dateDif", "sort", "sortN", "unique", "minIfs", "maxIfs"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const FunctionSpec* f = Registry::global().function(name);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->description.empty());
    auto parsed = parse_formula(f->example);
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    EXPECT_EQ((*parsed)->kind, Expr::Kind::kCall);
    EXPECT_EQ((*parsed)->name, name);
  }
  int series_sheets = 0;
  for (const auto& sheet : Registry::global().demo_sheets()) {
    for (const auto& formula : sheet.formulas) {
      SCOPED_TRACE(sheet.name + ": " + formula.text);
      auto parsed = parse_formula(formula.text);
      ASSERT_TRUE(parsed.ok()) << parsed.status().message();
      EXPECT_NE(Registry::global().function((*parsed)->name), nullptr);
    }
    ++series_sheets;
  }
  EXPECT_GE(series_sheets, 4);
}

}  // namespace
}  // namespace bx
