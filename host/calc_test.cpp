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
  static void SetUpTestSuite() {
    Registry& r = Registry::global();
    r.add_function({"c_double", {req("x", ParamKind::kFloat)}, "twice x", "=c_double(2)",
                    [](CallContext&, const Args& a) -> CallResult { return Value(2 * a.number(0)); }});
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
  Workbook* book_ = app_.add(Workbook::create());
};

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
  calc();
  EXPECT_TRUE(ws->value(2, 0).is_empty());
  EXPECT_EQ(ws->value(0, 1), Value(3.0));
}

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
  opts.should_stop = [&] { return values >= 2; };
  recalculate(app_, *book_, opts);
  EXPECT_EQ(values, 2);
  EXPECT_EQ(ws->value(0, 0), Value("步骤 2"));
}

}  // namespace
}  // namespace bx
