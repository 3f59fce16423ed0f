// Whole numbers a function returns (a count, a weekday, a quarter: Python
// ints) land in cells as numbers, whichever way the result comes (a value,
// a spilled array, a table, a stream, a fixed array area), and a function
// reading them, from a cell or straight from a nested call, meets them as
// it meets the same numbers typed: as floats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/application.h"
#include "host/book/workbook.h"
#include "host/calc/binding.h"
#include "host/calc/formula.h"
#include "host/calc/host_context.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"
#include "host/run/stream.h"
#include "host/services/services.h"
#include "host/settings.h"

namespace bx {
namespace {

class ComputedNumbers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Registry& r = Registry::global();
    r.add_function({"whole_one", {req("n", ParamKind::kInt)}, "n as an integer", "=whole_one(3)",
                    [](CallContext&, const Args& a) -> CallResult { return Value(a.integer(0)); }});
    r.add_function({"whole_column", {req("n", ParamKind::kInt)}, "the integers 1..n down a column",
                    "=whole_column(3)", [](CallContext&, const Args& a) -> CallResult {
                      std::vector<Value> v;
                      for (std::int64_t i = 1; i <= a.integer(0); ++i) v.emplace_back(i);
                      return CellArray::column(v);
                    }});
    r.add_function({"whole_table", {}, "a table of a text and an integer column", "=whole_table()",
                    [](CallContext&, const Args&) -> CallResult {
                      return DataTable({"名称", "个数"}, {{Value("a"), Value("b")},
                                                          {Value(std::int64_t{1}), Value(std::int64_t{2})}});
                    }});
    r.add_function({"whole_stream", {req("n", ParamKind::kInt)}, "a stream ending in the integer n",
                    "=whole_stream(3)", [](CallContext&, const Args& a) -> CallResult {
                      auto body = [](std::int64_t n) -> Stream {
                        co_yield Value("计算中");
                        co_yield Value(n);
                      };
                      return std::make_shared<Stream>(body(a.integer(0)));
                    }});
    // What a function sees of its argument: each value's Python type and
    // text, a range's cells joined by ",".
    r.add_function({"whole_seen", {req("x")}, "the type and text of its argument", "=whole_seen(1)",
                    [](CallContext&, const Args& a) -> CallResult {
                      auto seen = [](const Value& v) { return std::string(py_type_name(v)) + ":" + py_str(v); };
                      if (const Value* v = single_value(a.raw(0))) return Value(seen(*v));
                      std::string out;
                      for (const Value& v : cell_array(a.raw(0))->cells()) out += (out.empty() ? "" : ",") + seen(v);
                      return Value(out);
                    }});
  }

  Application app_;
  Workbook* book_ = app_.add(Workbook::create());
  Worksheet* ws_ = book_->sheet(std::size_t{0});
};

TEST_F(ComputedNumbers, CellsHoldThemAsTheNumbersTyped) {
  Worksheet& ws = *ws_;
  // Row 1..: each result beside the same numbers typed (column E on).
  ws.set_formula(0, 0, "whole_one(3)");                                             // A1
  ws.set_formula(1, 0, "whole_column(2)");                                          // A2:A3
  ws.set_formula(3, 0, "whole_table()");                                            // A4:B6
  ws.set_formula(6, 0, "whole_stream(4)");                                          // A7
  ASSERT_TRUE(ws.enter_array_formula(RangeRef{7, 0, 9, 0}, "=whole_column(2)").ok());  // A8:A10
  const struct {
    int row, col;
    Value typed;
  } cells[] = {
      {0, 0, Value(3.0)}, {1, 0, Value(1.0)}, {2, 0, Value(2.0)}, {4, 1, Value(1.0)},
      {5, 1, Value(2.0)}, {6, 0, Value(4.0)}, {7, 0, Value(1.0)}, {8, 0, Value(2.0)},
  };
  for (const auto& c : cells) ws.set_value(c.row, c.col + 4, c.typed);
  // The readers: what a function sees of each computed cell and of its typed twin.
  for (int i = 0; i < static_cast<int>(std::size(cells)); ++i) {
    const auto& c = cells[i];
    const std::string at = column_name(c.col) + std::to_string(c.row + 1);
    const std::string twin = column_name(c.col + 4) + std::to_string(c.row + 1);
    ws.set_formula(20 + i, 0, "whole_seen(" + at + ")");
    ws.set_formula(20 + i, 1, "whole_seen(" + twin + ")");
  }
  ws.set_formula(30, 0, "whole_seen(A1:A3)");
  ws.set_formula(30, 1, "whole_seen(E1:E3)");

  CalcReport report = recalculate(app_, *book_);
  EXPECT_EQ(report.errors, 0);
  for (int i = 0; i < static_cast<int>(std::size(cells)); ++i) {
    const auto& c = cells[i];
    SCOPED_TRACE(column_name(c.col) + std::to_string(c.row + 1));
    EXPECT_EQ(ws.value(c.row, c.col), c.typed);  // exact: a float, not an int
    EXPECT_EQ(ws.value(20 + i, 0), ws.value(20 + i, 1));
    EXPECT_EQ(ws.value(20 + i, 0), Value("float:" + py_float_repr(c.typed.as_number())));
  }
  EXPECT_EQ(ws.value(30, 0), Value("float:3.0,float:1.0,float:2.0"));
  EXPECT_EQ(ws.value(30, 0), ws.value(30, 1));
}

// A result handed straight to another function reaches it as the cell
// holding it would: whole_seen(whole_one(3)) sees what whole_seen(A1) does.
// The function's own result, printed by `brivex eval`, stays its integer.
TEST_F(ComputedNumbers, ANestedCallSeesThemAsACellWould) {
  struct {
    const char* formula;
    const char* seen;
  } cases[] = {
      {"=whole_seen(whole_one(3))", "float:3.0"},
      {"=whole_seen(whole_column(2))", "float:1.0,float:2.0"},
      {"=whole_seen(whole_table())", "str:名称,str:个数,str:a,float:1.0,str:b,float:2.0"},
      {"=whole_one(whole_one(5))", nullptr},  // an "int" parameter still takes it
  };
  HostCallContext ctx(app_, Settings::global(), services(), Caller{book_, ws_, 0, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    CallResult r = evaluate_formula(ctx, c.formula);
    const Value* v = std::get_if<Value>(&r);
    ASSERT_NE(v, nullptr);
    if (c.seen) EXPECT_EQ(*v, Value(c.seen));
    else EXPECT_EQ(*v, Value(std::int64_t{5}));
  }
}

}  // namespace
}  // namespace bx
