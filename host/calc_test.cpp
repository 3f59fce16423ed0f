/*
 * Checks whole-workbook recalculation. The fixture registers five test functions in the global
 * registry once per suite: a doubler, a 1..n column, an array sum, a small table and a coroutine
 * stream of statuses. Each test fills the first sheet with values and formulas and runs
 * recalculate. It then checks cell values and the CalcReport counts of calculated formulas, errors
 * and kept formulas.
 */
#include "host/calc.h"

#include <gtest/gtest.h>

#include "host/application.h"
#include "host/binding.h"
#include "host/registry.h"
#include "host/stream.h"
#include "host/workbook.h"

namespace bx {
namespace {

class CalcTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so each function is added a single time and every
  // test's formulas can call it by name.
  static void SetUpTestSuite() {
    Registry& r = Registry::global();
    r.add_function({"c_double", {req("x", ParamKind::kFloat)}, "twice x", "=c_double(2)",
                    [](CallContext&, const Args& a) -> CallResult { return Value(2 * a.number(0)); }});
    // Returns a one-column array of 1..n; c_seq(3) gives 1, 2, 3, which spill from the formula's
    // cell down to the third row.
    r.add_function({"c_seq", {req("n", ParamKind::kInt)}, "1..n down a column", "=c_seq(3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      std::vector<Value> v;
                      for (std::int64_t i = 1; i <= a.integer(0); ++i) v.emplace_back(static_cast<double>(i));
                      return CellArray::column(v);
                    }});
    r.add_function({"c_sum", {req("a", ParamKind::kArray)}, "sum of numbers", "=c_sum(A1:A3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      double s = 0;
                      for (const auto& v : a.array(0).cells())
                        if (v.is_numeric()) s += v.as_number();
                      return Value(s);
                    }});
    r.add_function({"c_table", {}, "a small table", "=c_table()", [](CallContext&, const Args&) -> CallResult {
                      return DataTable({"名称", "值"}, {{Value("a"), Value("b")}, {Value(1.0), Value(2.0)}});
                    }});
    r.add_function({"c_progress", {req("n", ParamKind::kInt)}, "a stream of statuses", "=c_progress(3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      std::int64_t n = a.integer(0);
                      // The coroutine takes n as a parameter, not a capture. Parameters are copied
                      // into the coroutine frame, but captures live in the lambda object, which
                      // dies when this call returns, before the stream is drained.
                      auto body = [](std::int64_t n) -> Stream {
                        for (std::int64_t i = 1; i <= n; ++i) {
                          co_yield Value("步骤 " + std::to_string(i));
                          co_await sleep_for(std::chrono::milliseconds(1));
                        }
                        co_yield Value("完成");
                      };
                      return std::make_shared<Stream>(body(n));
                    }});
  }

  Worksheet* sheet() { return book_->sheet(std::size_t{0}); }
  CalcReport calc() { return recalculate(app_, *book_); }

  Application app_;
  // Declared after app_, so app_ is already constructed when add is called on it; add's result is
  // the workbook every test reaches.
  Workbook* book_ = app_.add(Workbook::create());
};

// A1 needs B1, which needs C1, so B1 must be calculated first: 5 doubled is 10, doubled again 20.
// Only the two formula cells count in report.formulas.
TEST_F(CalcTest, DependencyOrderAcrossCells) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_double(B1)");  // A1 = 2 * B1, B1 = 2 * C1
  ws->set_formula(0, 1, "c_double(C1)");
  ws->set_value(0, 2, Value(5.0));
  auto report = calc();
  EXPECT_EQ(report.formulas, 2);
  EXPECT_EQ(report.errors, 0);
  EXPECT_EQ(ws->value(0, 0), Value(20.0));
}

TEST_F(CalcTest, ArraysSpillAndDependentsSeeTheSpilledCells) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_seq(3)");       // A1:A3 = 1, 2, 3
  ws->set_formula(0, 1, "c_sum(A1:A3)");   // reads the spill
  calc();
  EXPECT_EQ(ws->value(2, 0), Value(3.0));
  EXPECT_TRUE(ws->cell(2, 0)->spilled);
  EXPECT_EQ(ws->value(0, 1), Value(6.0));
  // A shorter result clears what the longer one spilled.
  ws->set_formula(0, 0, "c_seq(2)");
  // After the shorter spill, A3 is empty again and B1, still reading A1:A3, becomes 1 + 2 = 3.
  calc();
  EXPECT_TRUE(ws->value(2, 0).is_empty());
  EXPECT_EQ(ws->value(0, 1), Value(3.0));
}

// A2 already holds a value, so the three-row result cannot spill: the anchor shows #SPILL, counted
// as the one error, and the blocking text is left in place.
TEST_F(CalcTest, BlockedSpillShowsSpillErrorAndKeepsTheBlocker) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_seq(3)");
  ws->set_value(1, 0, Value("mine"));
  auto report = calc();
  EXPECT_EQ(report.errors, 1);
  ASSERT_TRUE(ws->value(0, 0).is_error());
  EXPECT_EQ(ws->value(0, 0).as_error().code, ErrorCode::kSpill);
  EXPECT_EQ(ws->value(1, 0), Value("mine"));
}

TEST_F(CalcTest, TablesSpillWithTheirHeader) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_table()");
  calc();
  EXPECT_EQ(ws->value(0, 0), Value("名称"));
  EXPECT_EQ(ws->value(0, 1), Value("值"));
  EXPECT_EQ(ws->value(2, 1), Value(2.0));
}

// A1 and B1 read each other, a cycle; C1 lacks its closing parenthesis. A1 shows #CALC and C1
// #VALUE, and B1 is the third error.
TEST_F(CalcTest, CyclesAndSyntaxErrorsBecomeErrorValues) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_double(B1)");
  ws->set_formula(0, 1, "c_double(A1)");
  ws->set_formula(0, 2, "c_double(1");
  auto report = calc();
  EXPECT_EQ(report.errors, 3);
  EXPECT_EQ(ws->value(0, 0).as_error().code, ErrorCode::kCalc);
  EXPECT_EQ(ws->value(0, 2).as_error().code, ErrorCode::kValue);
}

TEST_F(CalcTest, StreamsShowEveryValueInOrderAndEndWithTheLast) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_progress(3)");
  std::vector<std::string> seen;
  CalcOptions opts;
  opts.on_progress = [&](const std::string& cell, const Value& v) { seen.push_back(cell + "=" + py_str(v)); };
  recalculate(app_, *book_, opts);
  EXPECT_EQ(seen, (std::vector<std::string>{"Sheet1!A1=步骤 1", "Sheet1!A1=步骤 2", "Sheet1!A1=步骤 3",
                                            "Sheet1!A1=完成"}));
  EXPECT_EQ(ws->value(0, 0), Value("完成"));
}

TEST_F(CalcTest, StoppedStreamKeepsItsLastValue) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_progress(100)");
  int values = 0;
  CalcOptions opts;
  opts.on_progress = [&](const std::string&, const Value&) { ++values; };
  // should_stop turns true after the second progress call; recalculation then ends with exactly
  // two values seen, and the cell keeps the second status.
  opts.should_stop = [&] { return values >= 2; };
  recalculate(app_, *book_, opts);
  EXPECT_EQ(values, 2);
  EXPECT_EQ(ws->value(0, 0), Value("步骤 2"));
}

// A1 reads its own cell and B1's range B1:B3 contains B1, so both are circular; C1 reads the plain
// 1 in A2 and still yields 2, so two errors.
TEST_F(CalcTest, SelfReferencesAreCycles) {
  Worksheet* ws = sheet();
  ws->set_value(1, 0, Value(1.0));
  ws->set_formula(0, 0, "A1+1");             // reads its own cell
  ws->set_formula(0, 1, "c_sum(B1:B3)");     // a range holding itself
  ws->set_formula(0, 2, "c_double(A2)");     // an ordinary formula still calculates
  CalcReport report = calc();
  EXPECT_EQ(describe_error(ws->value(0, 0)), "#CALC! circular reference");
  EXPECT_EQ(describe_error(ws->value(0, 1)), "#CALC! circular reference");
  EXPECT_EQ(ws->value(0, 2), Value(2.0));
  EXPECT_EQ(report.errors, 2);
}

// Formulas of another program (SUM, an Excel-made {=ROW(...)} array) keep the
// values saved with them, in every cell of their area; formulas reading them
// see those values.
TEST_F(CalcTest, FormulasOfOtherProgramsKeepTheirSavedValues) {
  Worksheet* ws = sheet();
  Cell& sum = ws->cell_mut(0, 0);
  sum.formula = "SUM(B1:B2)";
  sum.value = Value(3.0);
  Cell& arr = ws->cell_mut(0, 3);
  arr.formula = "ROW(D1:D3)";
  arr.array_formula = true;
  arr.array_range = RangeRef{0, 3, 2, 3};
  arr.value = Value(1.0);
  // D2 and D3 hold the array's saved values and are marked spilled, making D1:D3 one area anchored
  // at D1.
  for (int r = 1; r < 3; ++r) {
    Cell& c = ws->cell_mut(r, 3);
    c.value = Value(r + 1.0);
    c.spilled = true;
  }
  ws->set_formula(0, 4, "c_double(A1)");
  Cell& broken = ws->cell_mut(0, 5);  // a structured reference this engine cannot parse
  broken.formula = "Table1[@Amount]*2";
  broken.value = Value(8.0);
  ws->set_formula(0, 6, "c_double(");   // ours, broken: a syntax error as before
  CalcReport report = calc();
  EXPECT_EQ(ws->value(0, 0), Value(3.0));
  EXPECT_EQ(ws->value(0, 3), Value(1.0));
  EXPECT_EQ(ws->value(1, 3), Value(2.0));
  EXPECT_EQ(ws->value(2, 3), Value(3.0));
  EXPECT_EQ(ws->value(0, 4), Value(6.0));
  EXPECT_EQ(ws->value(0, 5), Value(8.0));
  EXPECT_TRUE(ws->value(0, 6).is_error());
  // Kept: A1, D1 and F1, which this engine does not calculate. Calculated: E1 (twice A1's saved 3,
  // so 6) and G1, the only error.
  EXPECT_EQ(report.kept, 3);
  EXPECT_EQ(report.formulas, 2);
  EXPECT_EQ(report.errors, 1);
  EXPECT_EQ(report.kept_cells, (std::vector<std::string>{"Sheet1!A1", "Sheet1!D1", "Sheet1!F1"}));
}

// An array formula's area is bounded by what its result holds: a hostile
// whole-grid area is refused in its cell instead of filling 17 billion cells.
TEST_F(CalcTest, ArrayAreaFarLargerThanItsResultIsRefused) {
  Worksheet* ws = sheet();
  Cell& a = ws->cell_mut(0, 0);
  a.formula = "c_seq(2)";
  a.array_formula = true;
  // The area covers the whole grid while c_seq(2) yields two values; it is refused with #VALUE!
  // naming the area, and A2 stays empty.
  a.array_range = RangeRef{0, 0, kMaxRows - 1, kMaxCols - 1};
  Cell& small = ws->cell_mut(0, 2);
  small.formula = "c_seq(2)";
  small.array_formula = true;
  // C1:C3 is one row longer than the two-value result: C2 gets 2 and the extra C3 shows #N/A.
  small.array_range = RangeRef{0, 2, 2, 2};
  calc();
  EXPECT_EQ(describe_error(ws->value(0, 0)).substr(0, 43), "#VALUE! the array formula's area A1:XFD1048");
  EXPECT_EQ(ws->value(1, 0), Value());
  EXPECT_EQ(ws->value(1, 2), Value(2.0));
  EXPECT_EQ(describe_error(ws->value(2, 2)), "#N/A");
}

// Long operator chains and deep nesting in a cell: no stack exhaustion,
// nesting past the spreadsheet's limit refused like a syntax error.
TEST_F(CalcTest, LongChainsAndDeepNestingInCells) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each case pairs a formula with its expected py_str text, or the first seven characters of its
  // error description. 100001 minus signs negate 2 an odd number of times (-2), 100000 an even
  // number (2). 64 nested parentheses are accepted; 10000 inside a call and 65 nested calls are
  // refused. 2^3^2 = 64 shows ^ groups from the left.
  struct Case {
    std::string formula;
    std::string want;
  } cases[] = {
      {"1" + repeat("+1", 100000), "100001.0"},
      {"\"a\"" + repeat("&\"\"", 30000), "a"},
      {repeat("-", 100001) + "2", "-2.0"},
      {repeat("-", 100000) + "2", "2.0"},
      {repeat("(", 64) + "7" + repeat(")", 64), "7.0"},
      {"c_double(" + repeat("(", 10000) + "7" + repeat(")", 10001), "#VALUE!"},
      {repeat("c_double(", 65) + "1" + repeat(")", 65), "#VALUE!"},
      {"2^3^2", "64.0"},
  };
  Worksheet* ws = sheet();
  for (std::size_t i = 0; i < std::size(cases); ++i) ws->set_formula(static_cast<int>(i), 0, cases[i].formula);
  calc();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].formula.substr(0, 40));
    const Value& v = ws->value(static_cast<int>(i), 0);
    EXPECT_EQ(v.is_error() ? describe_error(v).substr(0, 7) : py_str(v), cases[i].want);
  }
}

}  // namespace
}  // namespace bx
