#include "host/calc/recalc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/cell_error.h"
#include "host/run/event_loop.h"
#include "host/calc/formula.h"
#include "host/calc/formula_shift.h"
#include "host/calc/host_context.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/calc/registry.h"
#include "host/calc/result_size.h"
#include "host/run/stream.h"
#include "host/book/workbook.h"

namespace bx {
namespace {

class CalcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Registry& r = Registry::global();
    SetUpFunctions(r);
    // What always gives one value says so, as the add-in's functions do.
    for (const char* name : {"c_double", "c_sum", "c_echo", "c_cat", "c_act", "c_say", "c_reach", "c_wait", "c_netwait",
                             "c_progress", "c_broken"}) {
      FunctionSpec f = *r.function(name);
      f.one_value = true;
      r.add_function(f);
    }
  }
  static void SetUpFunctions(Registry& r) {
    r.add_function({"c_double", {req("x", ParamKind::kFloat)}, "twice x", "=c_double(2)",
                    [](CallContext&, const Args& a) -> CallResult { return Value(2 * a.number(0)); }});
    r.add_function({"c_seq", {req("n", ParamKind::kInt)}, "1..n down a column", "=c_seq(3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      std::vector<Value> v;
                      for (std::int64_t i = 1; i <= a.integer(0); ++i) v.emplace_back(static_cast<double>(i));
                      return CellArray::column(v);
                    }});
    r.add_function({"c_split", {req("text", ParamKind::kStr)}, "the parts between commas, across a row",
                    "=c_split(\"a,b\")", [](CallContext&, const Args& a) -> CallResult {
                      return CellArray::row(split_commas(a.str(0)));
                    }});
    r.add_function({"c_row", {req("n", ParamKind::kInt)}, "1..n across a row", "=c_row(3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      std::vector<Value> v;
                      for (std::int64_t i = 1; i <= a.integer(0); ++i) v.emplace_back(static_cast<double>(i));
                      return CellArray::row(v);
                    }});
    r.add_function({"c_sum", {req("a", ParamKind::kArray)}, "sum of numbers", "=c_sum(A1:A3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      double s = 0;
                      for (const auto& v : a.array(0).cells())
                        if (v.is_numeric()) s += v.as_number();
                      return Value(s);
                    }});
    r.add_function({"c_dates", {req("hours", ParamKind::kInt)}, "two dates hours apart, and a number", "=c_dates(1)",
                    [](CallContext&, const Args& a) -> CallResult {
                      return CellArray::column(
                          {Value::date(45000), Value::date(45000 + static_cast<double>(a.integer(0)) / 24.0), Value(7.0)});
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
    // c_wait(ms, tag): waits ms in ten steps, showing "k/10", ends with the
    // tag; counts the bodies running at once.
    auto wait_body = [](std::int64_t ms, std::string tag) -> Stream {
      ++live_;
      peak_ = std::max(peak_, live_);
      for (int k = 1; k <= 10; ++k) {
        co_await sleep_for(std::chrono::milliseconds(ms / 10));
        Value step(std::to_string(k) + "/10");
        co_yield step;
      }
      --live_;
      co_yield Value(tag);
    };
    auto wait_fn = [wait_body](CallContext&, const Args& a) -> CallResult {
      return std::make_shared<Stream>(wait_body(a.integer(0), a.str(1)));
    };
    std::vector<ParamSpec> wait_params = {req("ms", ParamKind::kInt), opt("tag", ParamKind::kStr, Value("完成"))};
    r.add_function({"c_wait", wait_params, "a slow stream", "=c_wait(100)", wait_fn});
    FunctionSpec net{"c_netwait", wait_params, "a slow network stream", "=c_netwait(100)", wait_fn};
    net.network = true;
    r.add_function(net);
    // c_spin(ms): runs on for ms of the process's processor time, returns
    // ms; counts the calls that ran.
    r.add_function({"c_spin", {req("ms", ParamKind::kFloat)}, "ms of processor time", "=c_spin(1)",
                    [](CallContext&, const Args& a) -> CallResult {
                      const double ms = a.number(0);
                      if (ms > 0) {
                        const double until = processor_seconds() + ms / 1000;
                        while (processor_seconds() < until) {
                        }
                        ++spins_;
                      }
                      return Value(ms);
                    }});
    r.add_function({"c_echo", {req("x")}, "its argument's text and !", "=c_echo(1)",
                    [](CallContext&, const Args& a) -> CallResult { return Value(py_str(a.value(0)) + "!"); }});
    r.add_function({"c_broken", {}, "a stream that fails", "=c_broken()", [](CallContext&, const Args&) -> CallResult {
                      auto body = []() -> Stream {
                        co_yield Value("开始");
                        raise_value_error("坏了");
                      };
                      return std::make_shared<Stream>(body());
                    }});
    r.add_function({"c_say", {req("text", ParamKind::kStr)}, "prints its text, returns 1", "=c_say(\"x\")",
                    [](CallContext& ctx, const Args& a) -> CallResult {
                      ctx.diagnostics().print(a.str(0));
                      return Value(1.0);
                    }});
    // Reaches outside the workbook (as a download or a mail does): runs only
    // in a trusted calculation; counts its runs.
    FunctionSpec reach{"c_reach", {opt("x", ParamKind::kAny, Value())}, "reaches out, returns 1", "=c_reach(1)",
                       [](CallContext&, const Args&) -> CallResult {
                         ++reached_;
                         return Value(1.0);
                       }};
    reach.reaches_out = true;
    r.add_function(reach);
    // c_nsplit(text): c_split that counts its calls by calling cell.
    r.add_function({"c_nsplit", {req("text", ParamKind::kStr)}, "c_split, counted", "=c_nsplit(\"a,b\")",
                    [](CallContext& ctx, const Args& a) -> CallResult {
                      ++evals_[caller_of(ctx)];
                      return CellArray::row(split_commas(a.str(0)));
                    }});
    // c_cat(range): every cell's text, empty ones too, joined by "|" (row by row).
    r.add_function({"c_cat", {req("a", ParamKind::kArray)}, "the cells' texts joined", "=c_cat(A1:A3)",
                    [](CallContext& ctx, const Args& a) -> CallResult {
                      ++evals_[caller_of(ctx)];
                      std::string out;
                      bool first = true;
                      for (const Value& v : a.array(0).cells()) {
                        if (!first) out += "|";
                        first = false;
                        out += v.is_empty() ? "" : v.is_text() ? v.as_text() : py_str(v);
                      }
                      return Value(out);
                    }});
    // c_distinct(range): the distinct values of the cells down a column, an
    // empty cell as "" (the first of each kept).
    r.add_function({"c_distinct", {req("a", ParamKind::kArray)}, "distinct values", "=c_distinct(A1:A3)",
                    [](CallContext&, const Args& a) -> CallResult {
                      std::vector<Value> out;
                      for (const Value& v : a.array(0).cells()) {
                        Value x = v.is_empty() ? Value(std::string()) : v;
                        if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
                      }
                      return CellArray::column(out);
                    }});
    // Act outside the book (as a mail or a page does): each call is logged
    // with its calling cell and what it got.
    FunctionSpec act{"c_act", {req("x")}, "acts: logs its argument", "=c_act(1)",
                     [](CallContext& ctx, const Args& a) -> CallResult {
                       acts_.push_back(caller_of(ctx) + " " + py_str(a.value(0)));
                       return Value("did " + py_str(a.value(0)));
                     }};
    act.acts = true;
    r.add_function(act);
    FunctionSpec actrow{"c_actrow", {req("text", ParamKind::kStr)}, "acts, then spills the parts", "=c_actrow(\"a\")",
                        [](CallContext& ctx, const Args& a) -> CallResult {
                          acts_.push_back(caller_of(ctx) + " " + a.str(0));
                          return CellArray::row(split_commas(a.str(0)));
                        }};
    actrow.acts = true;
    r.add_function(actrow);
    // Acts on the non-empty cells of its range (as the generating requests
    // do), then gives three rows.
    FunctionSpec actcol{"c_actcol", {req("cells", ParamKind::kCells)}, "acts on the cells, then three rows",
                        "=c_actcol(A1:A3)", [](CallContext& ctx, const Args& a) -> CallResult {
                          std::string sent;
                          for (const Value& v : a.array(0).cells())
                            if (!v.is_empty()) sent += (sent.empty() ? "" : "|") + (v.is_text() ? v.as_text() : py_str(v));
                          acts_.push_back(caller_of(ctx) + " " + sent);
                          return CellArray::column({Value("g1"), Value("g2"), Value("g3")});
                        }};
    actcol.acts = true;
    actcol.one_column = true;
    r.add_function(actcol);
  }
  static std::vector<Value> split_commas(const std::string& t) {
    std::vector<Value> v;
    std::string part;
    for (char ch : t + ",") {
      if (ch != ',') {
        part += ch;
        continue;
      }
      v.emplace_back(part);
      part.clear();
    }
    return v;
  }
  static std::string caller_of(CallContext& ctx) {
    auto c = ctx.caller();
    return c ? quote_sheet_name(c->sheet->name()) + "!" + column_name(c->col) + std::to_string(c->row + 1) : "?";
  }
  void SetUp() override {
    live_ = peak_ = reached_ = spins_ = 0;
    evals_.clear();
    acts_.clear();
  }
  void TearDown() override {
    Settings::global().set("net.max_streams", nullptr);
    Settings::global().set("xlsx.max_cells", nullptr);
    Settings::global().set("calc.max_formula_terms", nullptr);
    EventLoop::global().use_manual_clock(false);
  }
  static long long since_ms(EventLoop::Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(EventLoop::global().now() - t0).count();
  }
  static inline int live_ = 0, peak_ = 0, reached_ = 0, spins_ = 0;
  static inline std::map<std::string, int> evals_;
  static inline std::vector<std::string> acts_;
  static double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

  // A calculation trusting the book, the acts logged from none.
  static CalcReport trusted_calc(Application& app, Workbook& book) {
    acts_.clear();
    CalcOptions trusted;
    trusted.trusted = true;
    return recalculate(app, book, trusted);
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

TEST_F(CalcTest, ASpillFollowsItsResultAndAFixedAreaKeepsItsOwn) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_seq(D1)");                                // spills from A1
  ASSERT_TRUE(ws->enter_array_formula(RangeRef{0, 1, 2, 1}, "=c_seq(D1)").ok());  // B1:B3 for good
  struct {
    double n;
    const char* a;  // A1:A6, "." for an absent cell
    const char* b;  // B1:B4
  } steps[] = {
      {3, "123...", "123."},
      {5, "12345.", "123."},  // grows; the fixed area cuts
      {2, "12....", "12#."},  // shrinks: the rest goes; #N/A beyond the fixed area's result
      {4, "1234..", "123."},
  };
  auto column = [&](int col, int rows) {
    std::string out;
    for (int r = 0; r < rows; ++r) {
      const Cell* c = ws->cell(r, col);
      out += !c ? "." : c->value.is_error() ? "#" : std::to_string(static_cast<int>(c->value.as_number()));
    }
    return out;
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.n);
    ws->set_value(0, 3, Value(s.n));
    EXPECT_EQ(calc().errors, 0);
    EXPECT_EQ(column(0, 6), s.a);
    EXPECT_EQ(column(1, 4), s.b);
    EXPECT_TRUE(ws->cell(0, 0)->dynamic_array());
    EXPECT_EQ(ws->cell(0, 0)->array_range(), (RangeRef{0, 0, static_cast<int>(s.n) - 1, 0}));
    EXPECT_FALSE(ws->cell(0, 1)->dynamic_array());
    EXPECT_EQ(ws->cell(0, 1)->array_range(), (RangeRef{0, 1, 2, 1}));
  }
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

TEST_F(CalcTest, SpillOntoAFormulaCellIsBlockedAndTheFormulaKept) {
  // A3 lies in A1's spill area and is calculated after A1.
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_seq(3)");
  ws->set_formula(2, 0, "c_double(5)");
  calc();
  ASSERT_TRUE(ws->value(0, 0).is_error());
  EXPECT_EQ(ws->value(0, 0).as_error().code, ErrorCode::kSpill);
  EXPECT_EQ(ws->formula(2, 0), "c_double(5)");
  EXPECT_EQ(ws->value(2, 0), Value(10.0));
  EXPECT_TRUE(ws->value(1, 0).is_empty());

  // A formula cell whose value is empty blocks as well.
  Worksheet* other = book_->add_sheet("B", 1).value();
  other->set_formula(1, 0, "c_double(1)");
  other->cell_mut(1, 0).value = Value();
  write_array_result(*other, 0, 0, CellArray::column({Value(1.0), Value(2.0)}));
  ASSERT_TRUE(other->value(0, 0).is_error());
  EXPECT_EQ(other->value(0, 0).as_error().code, ErrorCode::kSpill);
  EXPECT_EQ(other->formula(1, 0), "c_double(1)");
}

// What a calculation leaves on the sheets: every cell holding a value or a
// formula, with the area of each formula ("Sheet1!B1=1 {B1:B8}").
std::string snapshot(const Workbook& book) {
  std::string out;
  for (std::size_t s = 0; s < book.sheet_count(); ++s) {
    const Worksheet& ws = *book.sheet(s);
    ws.for_each_cell([&](int r, int c, const Cell& cell) {
      if (cell.value.is_empty() && !cell.has_formula()) return;
      out += ws.name() + "!" + column_name(c) + std::to_string(r + 1) + "=" +
             (cell.value.is_error() ? describe_error(cell.value) : py_repr(cell.value));
      if (!cell.array_range().single_cell()) out += " {" + area_address(cell.array_range(), false) + "}";
      out += "\n";
    });
  }
  return out;
}

// No two formulas' areas on a sheet share a cell.
void expect_areas_apart(const Workbook& book) {
  for (std::size_t s = 0; s < book.sheet_count(); ++s) {
    std::vector<RangeRef> areas;
    book.sheet(s)->for_each_cell([&](int, int, const Cell& c) {
      if (c.has_formula() && !c.array_range().single_cell()) areas.push_back(c.array_range());
    });
    for (std::size_t i = 0; i < areas.size(); ++i)
      for (std::size_t j = i + 1; j < areas.size(); ++j) {
        const RangeRef& a = areas[i];
        const RangeRef& b = areas[j];
        EXPECT_TRUE(a.r1 < b.r0 || b.r1 < a.r0 || a.c1 < b.c0 || b.c1 < a.c0)
            << area_address(a, false) << " and " << area_address(b, false) << " overlap";
      }
  }
}

// A calculation after the data changed gives what a first calculation of
// the changed book gives, whatever the old spills covered and whichever
// anchor comes first: spills that cross each other's old areas (B1's column
// growing through A3's old row), spills that would overlap (the first
// written keeps its cells), results that shrink to one value or to nothing.
TEST_F(CalcTest, ARecalculationEqualsAFreshCalculation) {
  struct Layout {
    const char* name;
    std::vector<std::pair<CellRef, std::string>> formulas;  // reading H1 and H2
  } layouts[] = {
      {"crossing old areas", {{{0, 1}, "c_seq(H1)"}, {{2, 0}, "c_row(H2)"}}},
      {"overlapping", {{{0, 1}, "c_seq(H1)"}, {{1, 0}, "c_row(H2)"}}},
      {"overlapping, the later anchor read by the earlier",
       {{{1, 0}, "c_row(H2)"}, {{0, 1}, "c_seq(c_sum(H1:H1)+0*c_sum(A2))"}}},
      {"a column, a row and a reader of both",
       {{{0, 0}, "c_seq(H1)"}, {{3, 1}, "c_row(H2)"}, {{0, 6}, "c_sum(A1:F9)"}}},
  };
  // (H1, H2) in turn; 0 gives an empty result.
  const std::vector<std::pair<int, int>> steps = {{2, 3}, {8, 1}, {1, 3}, {3, 3}, {0, 5}, {6, 6}, {2, 0}, {8, 4}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    auto fill = [&](Worksheet& ws, std::pair<int, int> step) {
      ws.set_value(0, 7, Value(static_cast<double>(step.first)));
      ws.set_value(1, 7, Value(static_cast<double>(step.second)));
    };
    Application app;
    Workbook* kept = app.add(Workbook::create());
    for (const auto& [at, f] : layout.formulas) kept->sheet(0)->set_formula(at.row, at.col, f);
    for (const auto& step : steps) {
      SCOPED_TRACE(std::to_string(step.first) + "," + std::to_string(step.second));
      fill(*kept->sheet(0), step);
      recalculate(app, *kept);
      auto fresh = Workbook::create();
      for (const auto& [at, f] : layout.formulas) fresh->sheet(0)->set_formula(at.row, at.col, f);
      fill(*fresh->sheet(0), step);
      recalculate(app, *fresh);
      EXPECT_EQ(snapshot(*kept), snapshot(*fresh));
      expect_areas_apart(*kept);
    }
  }

  // The issue's own case: B1's column grows through A3's old row, A3's
  // result shrinks to one value; B3 is B1's, whichever is written first.
  Worksheet* ws = sheet();
  ws->set_formula(0, 1, "c_seq(H1)");
  ws->set_formula(2, 0, "c_row(H2)");
  ws->set_value(0, 7, Value(2.0));
  ws->set_value(1, 7, Value(3.0));
  calc();
  EXPECT_EQ(ws->value(2, 2), Value(3.0));
  ws->set_value(0, 7, Value(8.0));
  ws->set_value(1, 7, Value(1.0));
  EXPECT_EQ(calc().errors, 0);
  EXPECT_EQ(ws->value(2, 1), Value(3.0));
  EXPECT_EQ(ws->value(2, 0), Value(1.0));
  EXPECT_TRUE(ws->value(2, 2).is_empty());

  // Overlapping spills: the first written keeps its cells, the other names it.
  ws->set_formula(2, 0, "c_row(3)");
  auto report = calc();
  EXPECT_EQ(report.messages,
            std::vector<std::string>{"Sheet1!A3: #SPILL! the result needs $A$3:$C$3 but B3 holds the result of B1"});
}

// Besides values and formulas, a merged area, a fixed array formula's area
// and the workbook's cell limit keep a spill out; a fixed area cuts a
// larger result and the report names the cut.
TEST_F(CalcTest, WhatKeepsASpillOutAndWhatAFixedAreaCuts) {
  Worksheet* ws = sheet();
  ws->set_merged_areas({RangeRef{2, 2, 3, 3}});  // C3:D4
  ws->set_formula(0, 2, "c_seq(H1)");             // C1 down
  ASSERT_TRUE(ws->enter_array_formula(RangeRef{0, 5, 2, 5}, "=c_seq(H2)").ok());  // F1:F3 for good
  ws->set_formula(1, 4, "c_row(H3)");             // E2 across F2
  struct {
    double h1, h2, h3;
    std::vector<std::string> messages, cut;
  } steps[] = {
      {8, 2, 1, {"Sheet1!C1: #SPILL! the result needs $C$1:$C$8 but C3:D4 is merged"}, {}},
      {2, 5, 3,
       {"Sheet1!E2: #SPILL! the result needs $E$2:$G$2 but F1:F3 is the area of the array formula in F1"},
       {"Sheet1!F1: the 5x1 result is cut to its array area $F$1:$F$3 (3x1)"}},
      {2, 3, 1, {}, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.h1);
    ws->set_value(0, 7, Value(s.h1));
    ws->set_value(1, 7, Value(s.h2));
    ws->set_value(2, 7, Value(s.h3));
    CalcReport report = calc();
    EXPECT_EQ(report.messages, s.messages);
    EXPECT_EQ(report.cut, s.cut);
    EXPECT_TRUE(ws->value(3, 2).is_empty());  // never under the merge
    expect_areas_apart(*book_);
  }
  EXPECT_EQ(ws->value(2, 5), Value(3.0));

  // The cell limit: a spill whose new cells would pass it is its anchor's
  // error, naming the limit; one within it spills.
  book_->sheet(0)->set_merged_areas({});
  Settings::global().set("xlsx.max_cells", 20);
  ws->set_value(0, 7, Value(30.0));
  CalcReport report = calc();
  ASSERT_EQ(report.messages.size(), 1u);
  EXPECT_NE(report.messages[0].find("Sheet1!C1: #SPILL! the result would take the workbook to "), std::string::npos)
      << report.messages[0];
  EXPECT_NE(report.messages[0].find("past its limit of 20 (setting xlsx.max_cells)"), std::string::npos);
  EXPECT_LE(book_->cell_count(), 20u);
  ws->set_value(0, 7, Value(8.0));
  EXPECT_EQ(calc().errors, 0);
  EXPECT_EQ(ws->value(7, 2), Value(8.0));
}

// Of two spills that would overlap, the one calculated first keeps its
// cells and the other names it: formulas go in dependency order, then row by
// row. In each case the other order gives the other book.
TEST_F(CalcTest, OfTwoOverlappingSpillsTheOneCalculatedFirstWins) {
  struct {
    const char* name;
    std::vector<std::pair<CellRef, std::string>> formulas;
    CellRef winner;
    std::string message;
  } cases[] = {
      // A2 comes first column by column, B1 row by row.
      {"row by row", {{{1, 0}, "c_row(3)"}, {{0, 1}, "c_seq(3)"}}, {0, 1},
       "Sheet1!A2: #SPILL! the result needs $A$2:$C$2 but B2 holds the result of B1"},
      // B1 reads A2: A2 goes first though it comes later row by row.
      {"dependency order", {{{1, 0}, "c_row(3)"}, {{0, 1}, "c_seq(3+0*c_sum(A2))"}}, {1, 0},
       "Sheet1!B1: #SPILL! the result needs $B$1:$B$3 but B2 holds the result of A2"},
      // The reader is the later one row by row: both orders agree on A1.
      {"dependency and rows agree", {{{0, 0}, "c_row(3)"}, {{1, 1}, "c_seq(3+0*c_sum(A1))"}}, {0, 0}, ""},
      // Both read H1 and are released together when it is calculated: they
      // go row by row, B1 first.
      {"released by one formula", {{{1, 0}, "c_row(3+0*c_sum(H1))"}, {{0, 1}, "c_seq(3+0*c_sum(H1))"},
                                    {{0, 7}, "c_double(1)"}}, {0, 1},
       "Sheet1!A2: #SPILL! the result needs $A$2:$C$2 but B2 holds the result of B1"},
      {"released by one formula, the first row's further right",
       {{{1, 0}, "c_row(3+0*c_sum(H9))"}, {{0, 2}, "c_seq(3+0*c_sum(H9))"}, {{8, 7}, "c_double(1)"}}, {0, 2},
       "Sheet1!A2: #SPILL! the result needs $A$2:$C$2 but C2 holds the result of C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    for (const auto& [at, f] : c.formulas) ws->set_formula(at.row, at.col, f);
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_FALSE(ws->value(c.winner.row, c.winner.col).is_error());
    EXPECT_EQ(ws->cell(c.winner.row, c.winner.col)->array_range().count(), 3);
    expect_areas_apart(*book);
  }
}

// Every formula shows what follows from the final values of the cells it
// reads, whatever the layout: readers of a spill's other cells, readers of
// a result that grew when calculated again, chains laid against the order
// of positions, across sheets; fresh and recalculated alike.
TEST_F(CalcTest, EveryFormulaSeesTheFinalValuesOfWhatItReads) {
  struct {
    const char* name;
    std::vector<std::tuple<int, CellRef, std::string>> formulas;  // sheet, cell, formula
    std::vector<std::tuple<int, CellRef, Value>> want;
  } cases[] = {
      // A1 reads C1's spill below its anchor, A1 then grows to A1:A5; E1
      // reads A2, A5 is read by E2.
      {"reader of a result that grew",
       {{0, {0, 0}, "c_seq(c_sum(C2:C3))"}, {0, {0, 2}, "c_seq(3)"}, {0, {0, 4}, "A2&\"x\""}, {0, {1, 4}, "A5&\"x\""}},
       {{0, {1, 0}, Value(2.0)}, {0, {0, 4}, Value("2x")}, {0, {1, 4}, Value("5x")}}},
      // C1 reads D2 (C2's), C2 reads D3 (C3's): D1 ends "end".
      {"chain against the positions",
       {{0, {0, 2}, "c_split(\"y,\"&D2)"}, {0, {1, 2}, "c_split(\"y,\"&D3)"}, {0, {2, 2}, "c_split(\"y,end\")"}},
       {{0, {0, 3}, Value("end")}, {0, {1, 3}, Value("end")}}},
      {"chain alternating between sheets",
       {{0, {0, 2}, "c_split(\"y,\"&Sheet2!D2)"},
        {1, {1, 2}, "c_split(\"y,\"&Sheet1!D3)"},
        {0, {2, 2}, "c_split(\"y,\"&Sheet2!D4)"},
        {1, {3, 2}, "c_split(\"y,end\")"}},
       {{0, {0, 3}, Value("end")}, {1, {1, 3}, Value("end")}, {0, {2, 3}, Value("end")}}},
      // A summary sheet before the data sheet reads the second row of a
      // result there; the result reads a later spill.
      {"reader on a sheet before",
       {{0, {0, 0}, "Sheet2!A2&\"?\""}, {1, {0, 0}, "c_seq(c_sum(C2:C3))"}, {1, {0, 2}, "c_seq(3)"}},
       {{0, {0, 0}, Value("2?")}}},
      // X reads a later spill, Y reads X's anchor, Z reads Y's second row.
      {"chain through anchors and spills",
       {{0, {0, 0}, "c_sum(F2:F3)"}, {0, {0, 1}, "c_seq(A1)"}, {0, {0, 2}, "B5&\"z\""}, {0, {0, 5}, "c_seq(3)"}},
       {{0, {0, 0}, Value(5.0)}, {0, {4, 1}, Value(5.0)}, {0, {0, 2}, Value("5z")}}},
      // A fixed area's formula reads a later spill; a reader of the area's
      // second cell.
      {"fixed area reading a later spill",
       {{0, {0, 0}, "{c_seq(c_sum(C2:C3))}"}, {0, {0, 4}, "A2&\"x\""}, {0, {0, 2}, "c_seq(3)"}},
       {{0, {1, 0}, Value(2.0)}, {0, {0, 4}, Value("2x")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workbook* book = app_.add(Workbook::create());
    ASSERT_TRUE(book->add_sheet("Sheet2", 1).ok());
    for (const auto& [s, at, f] : c.formulas) {
      Worksheet* ws = book->sheet(static_cast<std::size_t>(s));
      if (f.front() == '{') {
        ASSERT_TRUE(ws->enter_array_formula(RangeRef{at.row, at.col, at.row + 4, at.col}, "=" + f.substr(1, f.size() - 2)).ok());
      } else {
        ws->set_formula(at.row, at.col, f);
      }
    }
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run ? "recalculated" : "fresh");
      CalcReport report = recalculate(app_, *book);
      EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
      for (const auto& [s, at, v] : c.want)
        EXPECT_EQ(book->sheet(static_cast<std::size_t>(s))->value(at.row, at.col), v)
            << column_name(at.col) << at.row + 1 << " = " << py_str(book->sheet(static_cast<std::size_t>(s))->value(at.row, at.col));
      expect_areas_apart(*book);
    }
  }
}

// Two results that keep moving each other (each one's size follows the
// other's cells) are a ring: both show it, naming both; the calculation
// ends.
TEST_F(CalcTest, ResultsThatKeepMovingEachOtherEndInAnError) {
  Workbook* book = app_.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  ws->set_formula(0, 0, "c_seq(1+c_sum(B2:B3))");  // A1: one row, or six once B1 spills
  ws->set_formula(0, 1, "c_seq(4-c_sum(A2:A3))");  // B1: four rows, or none once A1 spills
  ws->set_formula(0, 3, "c_sum(A1:B9)");           // D1 reads both
  CalcReport report = recalculate(app_, *book);
  ASSERT_TRUE(ws->value(0, 0).is_error());
  ASSERT_TRUE(ws->value(0, 1).is_error());
  const std::string ring = "#CALC! circular reference: the results of Sheet1!A1 and Sheet1!B1 read one another's cells";
  EXPECT_EQ(describe_error(ws->value(0, 0)), ring);
  EXPECT_EQ(describe_error(ws->value(0, 1)), ring);
  EXPECT_EQ(report.errors, 2 + ws->value(0, 3).is_error());
}

// The cell limit counts the cells a spill adds: a result taking the
// workbook exactly to xlsx.max_cells fits, one cell more is refused, and
// cells of the area stored already (a format of the user's, no value) are
// not added.
TEST_F(CalcTest, ASpillMayTakeTheWorkbookExactlyToTheCellLimit) {
  Settings::global().set("xlsx.max_cells", 20);
  struct {
    const char* name;
    int styled;  // blank formatted cells A10 down
    double n;    // A1 spills 1..n
    bool fits;
  } cases[] = {
      {"to the limit", 0, 19, true},  // H1, A1:A19
      {"one cell past", 0, 20, false},
      {"to the limit over formatted cells", 10, 19, true},  // H1, A1:A19 (A10:A19 stored already)
      {"one cell past over formatted cells", 10, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    ws->set_value(0, 7, Value(c.n));
    ws->set_formula(0, 0, "c_seq(H1)");
    if (c.styled) ws->set_bold(RangeRef{9, 0, 9 + c.styled - 1, 0}, true);
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.errors, c.fits ? 0 : 1);
    if (c.fits) {
      EXPECT_EQ(ws->value(18, 0), Value(19.0));
      EXPECT_EQ(book->cell_count(), 20u);
    } else {
      ASSERT_EQ(report.messages.size(), 1u);
      EXPECT_NE(report.messages[0].find("to 21 cells, past its limit of 20"), std::string::npos) << report.messages[0];
      EXPECT_TRUE(ws->value(1, 0).is_empty());
    }
  }
}

// A result is refused before it is made when it and the cells the workbook
// holds already would pass the limit (the calling cell counted once), the
// same as the writer refuses a result made.
TEST_F(CalcTest, AResultIsRefusedBeforeItIsMadeWhenTheWorkbookCannotTakeIt) {
  Settings::global().set("xlsx.max_cells", 20);
  static int made = 0;
  Registry::global().add_function({"c_grid", {req("n", ParamKind::kInt)}, "a column of n, sized first", "=c_grid(3)",
                                   [](CallContext&, const Args& a) -> CallResult {
                                     check_result_size(static_cast<std::uint64_t>(a.integer(0)), 1);
                                     ++made;
                                     return CellArray(static_cast<std::size_t>(a.integer(0)), 1);
                                   }});
  struct {
    const char* name;
    int held;  // numbers in column H besides the formula
    int n;
    bool made;
  } cases[] = {
      {"an empty book, to the limit", 0, 20, true},
      {"an empty book, past it", 0, 21, false},
      {"five cells held, to the limit", 5, 15, true},
      {"five cells held, one past", 5, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made = 0;
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    for (int r = 0; r < c.held; ++r) ws->set_value(r, 7, Value(1.0));
    ws->set_formula(0, 0, "c_grid(" + std::to_string(c.n) + ")");
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(made, c.made ? 1 : 0);
    EXPECT_EQ(report.errors, c.made ? 0 : 1);
    if (!c.made && c.held) {
      const std::string want = "(" + std::to_string(c.n) + " cells) would take the workbook's " +
                               std::to_string(c.held + 1) + " cells past its limit of 20 (setting xlsx.max_cells)";
      EXPECT_NE(describe_error(ws->value(0, 0)).find(want), std::string::npos) << describe_error(ws->value(0, 0));
    }
  }
}

// The forms of a workbook's formulas hold a bounded number of terms: each
// formula past it shows the limit as its error (never kept as another
// program's), the trust step lists one past it that reaches out, and the
// trust step and the calculation count into one limit.
TEST_F(CalcTest, FormulasPastTheTermsTheirFormsMayHoldAreTheirCellsErrors) {
  Settings::global().set("calc.max_formula_terms", 10);
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "1+1+1");        // 5 terms
  ws->set_formula(1, 0, "2+2+2");        // 5: the limit reached
  ws->set_formula(2, 0, "3+3");          // past it
  ws->set_formula(3, 0, "c_reach(1)");   // past it, and reaches out
  ws->set_formula(4, 0, "A1+1");         // past it
  ws->set_formula(5, 0, "1+1+1");        // the first one's form, made already
  const std::vector<ReachingCell> listed = cells_reaching_out(*book_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].cell, "Sheet1!A4");
  CalcOptions trusted;
  trusted.trusted = true;
  CalcReport report = recalculate(app_, *book_, trusted);
  EXPECT_EQ(ws->value(0, 0), Value(3.0));
  EXPECT_EQ(ws->value(1, 0), Value(6.0));
  EXPECT_EQ(ws->value(5, 0), Value(3.0));
  EXPECT_EQ(report.errors, 3);
  EXPECT_EQ(report.kept, 0);
  EXPECT_EQ(reached_, 0);
  for (int r : {2, 3, 4})
    EXPECT_EQ(describe_error(ws->value(r, 0)),
              "#VALUE! the formulas of the workbook take more than the 10 terms their parsed forms may hold together "
              "(limit: setting calc.max_formula_terms)");
}

// A join is measured before it is made: a text past what a cell holds is
// the join's error however long its parts, counted in UTF-16 units (a
// character outside the basic plane counts two) also for a long text read
// by many cells.
TEST_F(CalcTest, AJoinPastWhatACellHoldsIsItsErrorCountedAsTheSpreadsheetCounts) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two units
  auto repeat = [](const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct {
    const char* name;
    std::string a1;
    const char* formula;
    std::size_t units;  // of the result; past 32,767: the error
  } cases[] = {
      {"a text a cell holds, joined to nothing", std::string(32767, 'a'), "A1&\"\"", 32767},
      {"one more character", std::string(32767, 'a'), "A1&\"b\"", 32768},
      {"a number before it", std::string(32766, 'a'), "1&A1", 32767},
      {"pairs of units", repeat(smile, 16383) + "a", "A1&\"\"", 32767},
      {"pairs past it", repeat(smile, 16384), "A1&\"\"", 32768},
      {"pairs read as they are", repeat(smile, 16384), "A1", 32768},
      {"a long text", repeat(smile, 500000), "\"x\"&A1", 1000001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    ws->set_value(0, 0, Value(c.a1));
    for (int r = 0; r < 3; ++r) ws->set_formula(r, 1, c.formula);
    recalculate(app, *book);
    for (int r = 0; r < 3; ++r) {
      const Value& v = ws->value(r, 1);
      if (c.units <= 32767) {
        ASSERT_TRUE(v.is_text()) << describe_error(v);
        EXPECT_EQ(utf16_length(v.as_text()), c.units);
      } else {
        EXPECT_EQ(describe_error(v), "#VALUE! the text has " + std::to_string(c.units) +
                                         " characters, more than a cell holds (32767)");
      }
    }
  }
}

// A date of a result shows as the dates of its column do: with its time of
// day, midnight's too, where one of them has one; as the day otherwise. The
// mark is the value's: it goes when the result no longer fills the cell.
TEST_F(CalcTest, ADateOfAResultShowsAsItsColumnAndTheMarkGoesWithIt) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_dates(H1)");
  ASSERT_TRUE(ws->enter_array_formula(RangeRef{0, 1, 3, 1}, "=c_dates(H1)").ok());
  ws->set_value(0, 7, Value(12.0));  // noon: the column holds a time of day
  calc();
  for (int col : {0, 1}) {
    SCOPED_TRACE(col);
    EXPECT_TRUE(ws->cell(0, col)->shows_time);   // midnight, among times
    EXPECT_TRUE(ws->cell(1, col)->shows_time);
    EXPECT_FALSE(ws->cell(2, col)->shows_time);  // a number
  }
  ws->set_value(0, 7, Value(48.0));  // whole days only
  calc();
  for (int col : {0, 1}) EXPECT_FALSE(ws->cell(0, col)->shows_time) << col;
  ws->set_value(0, 7, Value(12.0));
  calc();
  ws->set_value(1, 0, Value("mine"));  // blocks the spill: A1 shows #SPILL!
  calc();
  EXPECT_TRUE(ws->value(0, 0).is_error());
  EXPECT_FALSE(ws->cell(0, 0)->shows_time);
  EXPECT_TRUE(ws->cell(0, 1)->shows_time);  // the fixed area is not in the way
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

TEST_F(CalcTest, SelfReferencesAreCycles) {
  Worksheet* ws = sheet();
  ws->set_value(1, 0, Value(1.0));
  ws->set_formula(0, 0, "A1+1");             // reads its own cell
  ws->set_formula(0, 1, "c_sum(B1:B3)");     // a range holding itself
  ws->set_formula(0, 2, "c_double(A2)");     // an ordinary formula still calculates
  CalcReport report = calc();
  EXPECT_EQ(describe_error(ws->value(0, 0)), "#CALC! circular reference: Sheet1!A1 reads its own cell");
  EXPECT_EQ(describe_error(ws->value(0, 1)), "#CALC! circular reference: Sheet1!B1 reads its own cell");
  EXPECT_EQ(ws->value(0, 2), Value(2.0));
  EXPECT_EQ(report.errors, 2);
}

// Formulas filled down and across (as a file's shared formulas are read)
// share one parsed form; each copy must still read from its own cell. Every
// copy's value is compared with its own text evaluated alone.
TEST_F(CalcTest, CopiedFormulasShareOneFormAndReadFromTheirOwnCells) {
  Worksheet* ws = sheet();
  Worksheet* other = *book_->add_sheet("Other Data", 1);
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 3; ++c) ws->set_value(r, c, Value(100.0 * (r + 1) + c + 1));
    other->set_value(r, 0, Value(1000.0 + r));
    other->set_value(r, 1, Value(-7.0 * r));
  }
  struct Fill {
    const char* formula;  // written in the first cell
    int row, col;         // first cell
    int down, right;      // copies below and to the right (the first included)
  } fills[] = {
      {"A1*2+1", 0, 5, 12, 1},                          // relative
      {"$A$1+B1", 0, 6, 12, 1},                         // fixed and relative
      {"A$1*10+$B1", 0, 7, 12, 2},                      // mixed, down and across
      {"c_sum($A$1:A1)", 0, 9, 12, 1},                  // a growing range
      {"c_sum(A3:$A$5)", 0, 10, 12, 1},                 // corners trade places as it moves
      {"'Other Data'!A1-'Other Data'!$B$2+B2", 0, 11, 12, 1},  // another sheet
      {"F1+J1", 0, 12, 12, 1},                          // reads copies of other forms
      {"c_echo(B2&\"|\"&C$1)", 0, 13, 12, 1},            // a text, through a function
      {"c_sum(A:A)-c_sum($B:B)", 20, 5, 1, 4},          // whole columns, across
      {"c_sum(2:3)", 20, 9, 3, 1},                      // whole rows, down
  };
  for (const auto& f : fills)
    for (int i = 0; i < f.down; ++i)
      for (int j = 0; j < f.right; ++j) ws->set_formula(f.row + i, f.col + j, shift_formula(f.formula, i, j));
  CalcReport report = calc();
  EXPECT_EQ(report.errors, 0);

  HostCallContext ctx(app_, Settings::global(), services(), std::nullopt);
  int compared = 0;
  for (const auto& f : fills) {
    const Expr* shared = ws->cell(f.row, f.col)->parsed(f.row, f.col).get();
    ASSERT_NE(shared, nullptr) << f.formula;
    for (int i = 0; i < f.down; ++i)
      for (int j = 0; j < f.right; ++j) {
        int r = f.row + i, c = f.col + j;
        const Cell* cell = ws->cell(r, c);
        EXPECT_EQ(cell->parsed(r, c).get(), shared) << cell->formula();
        ctx.set_caller(Caller{book_, ws, r, c});
        CallResult alone = evaluate_formula(ctx, cell->formula());
        ASSERT_TRUE(std::holds_alternative<Value>(alone)) << cell->formula();
        EXPECT_EQ(describe_error(ws->value(r, c)), describe_error(std::get<Value>(alone)))
            << column_name(c) << r + 1 << ": " << cell->formula();
        ++compared;
      }
  }
  EXPECT_EQ(compared, 12 * 9 + 4 + 3);
  // A sheet after one without formulas: its copies are placed on their own sheet.
  Worksheet* third = *book_->add_sheet("Third", 2);
  for (int r = 0; r < 3; ++r) {
    third->set_value(r, 0, Value(r + 0.5));
    third->set_formula(r, 1, shift_formula("A1+Sheet1!A1+c_double(Sheet1!B$1)", r, 0));
  }
  third->set_formula(0, 2, "c_double(B1");  // does not parse
  report = calc();
  EXPECT_EQ(third->value(0, 1), Value(0.5 + 101 + 2 * 102));
  EXPECT_EQ(third->value(2, 1), Value(2.5 + 301 + 2 * 102));
  ASSERT_EQ(report.messages.size(), 1u);
  EXPECT_EQ(report.messages[0].substr(0, 16), "Third!C1: #VALUE");
  // Spot checks against hand-worked values.
  EXPECT_EQ(ws->value(4, 5), Value(501.0 * 2 + 1));                 // F5 = A5*2+1
  EXPECT_EQ(ws->value(3, 8), Value(102.0 * 10 + 402));              // I4 = B$1*10+$B4
  EXPECT_EQ(ws->value(6, 10), Value(501.0 + 601 + 701 + 801 + 901));  // K7 = c_sum(A9:$A$5): A5:A9
  EXPECT_EQ(ws->value(2, 11), Value(1002.0 - (-7.0) + 402));        // L3 reads Other Data!A3, $B$2, B4
  EXPECT_EQ(ws->value(1, 13), Value("302|103!"));               // N2 = c_echo(B3&"|"&C$1)
}

// A cell's form placed where a relative reference would leave the sheet
// reads #REF!, as the spreadsheet's copy of it would; parse errors are not
// shared, so each copy names its own text.
TEST_F(CalcTest, SharedFormsOffTheSheetAndCopiesThatDoNotParse) {
  auto form = parse_formula_at("B2*2", 5, 5);  // in F6: four up and four left
  ASSERT_TRUE(form.ok());
  ASSERT_EQ((*form)->args[0]->kind, Expr::Kind::kRef);
  EXPECT_EQ(placed_area(*(*form)->args[0], 5, 5), (RangeRef{1, 1, 1, 1}));
  EXPECT_EQ(placed_area(*(*form)->args[0], 3, 3), std::nullopt);
  Worksheet* ws = sheet();
  ws->set_value(1, 1, Value(4.0));
  HostCallContext ctx(app_, Settings::global(), services(), Caller{book_, ws, 5, 5});
  EXPECT_EQ(std::get<Value>(evaluate(ctx, *form)), Value(8.0));
  ctx.set_caller(Caller{book_, ws, 3, 3});
  EXPECT_EQ(describe_error(std::get<Value>(evaluate(ctx, *form))), "#REF!");
  ctx.set_caller(std::nullopt);
  EXPECT_EQ(std::get<Value>(evaluate(ctx, *form)).as_error().code, ErrorCode::kRef);

  ws->set_formula(0, 4, "c_sum(Sheet1!A1:B)");
  ws->set_formula(1, 4, "c_sum(Sheet1!A2:B)");
  CalcReport report = calc();
  EXPECT_EQ(report.errors, 2);
  ASSERT_EQ(report.messages.size(), 2u);
  EXPECT_NE(report.messages[0].find("Sheet1!A1:B"), std::string::npos) << report.messages[0];
  EXPECT_NE(report.messages[1].find("Sheet1!A2:B"), std::string::npos) << report.messages[1];
}

// Formulas of another program (SUM, an Excel-made {=ROW(...)} array) keep the
// values saved with them, in every cell of their area; formulas reading them
// see those values.
TEST_F(CalcTest, FormulasOfOtherProgramsKeepTheirSavedValues) {
  Worksheet* ws = sheet();
  Cell& sum = ws->cell_mut(0, 0);
  sum.set_formula("SUM(B1:B2)");
  sum.value = Value(3.0);
  Cell& arr = ws->cell_mut(0, 3);
  arr.set_formula("ROW(D1:D3)");
  arr.array_formula = true;
  arr.set_array_range(RangeRef{0, 3, 2, 3});
  arr.value = Value(1.0);
  for (int r = 1; r < 3; ++r) {
    Cell& c = ws->cell_mut(r, 3);
    c.value = Value(r + 1.0);
    c.spilled = true;
  }
  ws->set_formula(0, 4, "c_double(A1)");
  Cell& broken = ws->cell_mut(0, 5);  // a structured reference this engine cannot parse
  broken.set_formula("Table1[@Amount]*2");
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
  EXPECT_EQ(report.kept, 3);
  EXPECT_EQ(report.formulas, 2);
  EXPECT_EQ(report.errors, 1);
  EXPECT_EQ(report.kept_cells, (std::vector<std::string>{"Sheet1!A1", "Sheet1!D1", "Sheet1!F1"}));
}

// Cells whose texts fail alike show one error; a text failing another way,
// between and after them, shows its own.
TEST_F(CalcTest, EachBrokenFormulaShowsWhyItsOwnTextFails) {
  Worksheet* ws = sheet();
  const char* texts[] = {"c_double(", "c_double(", "c_double(1))", "c_double(", "c_double(1,,"};
  for (int r = 0; r < 5; ++r) ws->set_formula(r, 0, texts[r]);
  CalcReport report = calc();
  EXPECT_EQ(report.errors, 5);
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(texts[r]);
    EXPECT_EQ(describe_error(ws->value(r, 0)), "#VALUE! syntax error: " + parse_formula(texts[r]).status().message());
  }
}

// An array formula's area is bounded by what its result holds: a hostile
// whole-grid area is refused in its cell instead of filling 17 billion cells.
TEST_F(CalcTest, ArrayAreaFarLargerThanItsResultIsRefused) {
  Worksheet* ws = sheet();
  Cell& a = ws->cell_mut(0, 0);
  a.set_formula("c_seq(2)");
  a.array_formula = true;
  a.set_array_range(RangeRef{0, 0, kMaxRows - 1, kMaxCols - 1});
  Cell& small = ws->cell_mut(0, 2);
  small.set_formula("c_seq(2)");
  small.array_formula = true;
  small.set_array_range(RangeRef{0, 2, 2, 2});
  calc();
  EXPECT_EQ(describe_error(ws->value(0, 0)).substr(0, 43), "#VALUE! the array formula's area A1:XFD1048");
  EXPECT_EQ(ws->value(1, 0), Value());
  EXPECT_EQ(ws->value(1, 2), Value(2.0));
  EXPECT_EQ(describe_error(ws->value(2, 2)), "#N/A");
}

// Long operator chains and deep nesting in a cell: no stack exhaustion,
// nesting past the spreadsheet's limit refused like a syntax error, and a
// formula past its length limit (8,192 characters) refused as the cell's
// error before it is parsed.
TEST_F(CalcTest, LongChainsAndDeepNestingInCells) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string formula;
    std::string want;
  } cases[] = {
      {"1" + repeat("+1", 4095), "4096.0"},
      {"1" + repeat("+1", 4096), "#VALUE!"},
      {"\"a\"" + repeat("&\"\"", 2700), "a"},
      {repeat("-", 8191) + "2", "-2.0"},
      {repeat("-", 8190) + "2", "2.0"},
      {repeat("-", 8192) + "2", "#VALUE!"},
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

TEST_F(CalcTest, FiftySlowStreamsFinishInTheSlowestOnesTime) {
  // Cell i waits (i+1) * 100 ms of the manual clock: the slowest 5 s, in
  // sequence they would take 127.5 s. A formula reading the slowest waits
  // for its final value.
  EventLoop::global().use_manual_clock(true);
  Worksheet* ws = sheet();
  for (int i = 0; i < 50; ++i) ws->set_formula(i, 0, "c_wait(" + std::to_string((i + 1) * 100) + ")");
  ws->set_formula(0, 1, "c_echo(A50)");
  std::map<std::string, int> values;
  CalcOptions opts;
  opts.on_progress = [&](const std::string& cell, const Value&) { ++values[cell]; };
  auto t0 = EventLoop::global().now();
  CalcReport report = recalculate(app_, *book_, opts);
  EXPECT_EQ(since_ms(t0), 5000);
  EXPECT_EQ(peak_, 50);
  EXPECT_EQ(report.errors, 0);
  EXPECT_EQ(values.size(), 50u);
  EXPECT_EQ(values["Sheet1!A50"], 11);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ws->value(i, 0), Value("完成")) << i;
  EXPECT_EQ(ws->value(0, 1), Value("完成!"));
}

TEST_F(CalcTest, FormulasReadingStreamingCellsWaitForTheirFinalValues) {
  // A chain: a stream, a plain formula on it, a stream on that, a plain
  // formula on the second stream; plus a plain formula on nothing, which
  // does not wait.
  EventLoop::global().use_manual_clock(true);
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_wait(1000,\"甲\")");
  ws->set_formula(0, 1, "c_echo(A1)");
  ws->set_formula(0, 2, "c_wait(500,B1)");
  ws->set_formula(0, 3, "c_echo(C1)");
  ws->set_formula(1, 0, "c_double(2)");
  std::vector<std::string> order;
  CalcOptions opts;
  opts.on_stream_start = [&](const std::string& cell) { order.push_back("start " + cell); };
  opts.on_stream_end = [&](const std::string& cell) { order.push_back("end " + cell); };
  auto t0 = EventLoop::global().now();
  recalculate(app_, *book_, opts);
  EXPECT_EQ(since_ms(t0), 1500);
  EXPECT_EQ(ws->value(0, 1), Value("甲!"));
  EXPECT_EQ(ws->value(0, 2), Value("甲!"));
  EXPECT_EQ(ws->value(0, 3), Value("甲!!"));
  EXPECT_EQ(ws->value(1, 0), Value(4.0));
  EXPECT_EQ(order, (std::vector<std::string>{"start Sheet1!A1", "end Sheet1!A1", "start Sheet1!C1", "end Sheet1!C1"}));
}

TEST_F(CalcTest, NetworkStreamsRunAtMostTheSettingAtOnce) {
  EventLoop::global().use_manual_clock(true);
  Settings::global().set("net.max_streams", "3");
  Worksheet* ws = sheet();
  for (int i = 0; i < 7; ++i) ws->set_formula(i, 0, "c_netwait(1000)");
  ws->set_formula(0, 1, "c_wait(1000)");  // not a network stream: never waits for a slot
  auto t0 = EventLoop::global().now();
  CalcReport report = recalculate(app_, *book_);
  EXPECT_EQ(since_ms(t0), 3000);  // three waves of three
  EXPECT_EQ(peak_, 4);            // three network streams and the plain one
  EXPECT_EQ(report.errors, 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ws->value(i, 0), Value("完成")) << i;
}

TEST_F(CalcTest, StopEndsEveryStreamAndReadersSeeTheLastValues) {
  EventLoop::global().use_manual_clock(true);
  Settings::global().set("net.max_streams", "2");
  Worksheet* ws = sheet();
  for (int i = 0; i < 3; ++i) ws->set_formula(i, 0, "c_netwait(1000)");
  ws->set_formula(0, 1, "c_echo(A1)");
  ws->set_formula(0, 2, "c_wait(1000)");
  int values = 0;
  CalcOptions opts;
  opts.on_progress = [&](const std::string&, const Value&) { ++values; };
  opts.should_stop = [&] { return values >= 6; };
  CalcReport report = recalculate(app_, *book_, opts);
  EXPECT_EQ(values, 6);
  EXPECT_EQ(ws->value(0, 0), Value("2/10"));  // three streams ran, two steps each
  EXPECT_EQ(ws->value(1, 0), Value("2/10"));
  EXPECT_EQ(ws->value(0, 2), Value("2/10"));
  // The third network stream waited for a slot and never started.
  ASSERT_TRUE(ws->value(2, 0).is_error());
  EXPECT_EQ(describe_error(ws->value(2, 0)), "#N/A stopped before its first value");
  EXPECT_EQ(ws->value(0, 1), Value("2/10!"));
  EXPECT_EQ(report.errors, 1);
  EXPECT_EQ(EventLoop::global().pending_timers(), 0u);
}

TEST_F(CalcTest, StreamFailuresAndPrintedLinesReachTheCellAndTheStatusChannel) {
  Worksheet* ws = sheet();
  ws->set_formula(0, 0, "c_broken()");
  ws->set_formula(1, 0, "c_say(\"第一行\")");
  std::vector<std::string> status;
  CalcOptions opts;
  opts.on_status = [&](const std::string& cell, const std::string& line) { status.push_back(cell + " " + line); };
  ::testing::internal::CaptureStdout();
  CalcReport report = recalculate(app_, *book_, opts);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(describe_error(ws->value(0, 0)), "#VALUE! ValueError: 坏了");
  EXPECT_EQ(report.messages, std::vector<std::string>{"Sheet1!A1: #VALUE! ValueError: 坏了"});
  EXPECT_EQ(ws->value(1, 0), Value(1.0));
  EXPECT_EQ(status, std::vector<std::string>{"Sheet1!A2 第一行"});
}

// The trust step's list comes from the form the evaluator runs: every
// spelling of a reaching-out call that runs in a trusted calculation is
// listed, and none runs untrusted. Spellings: each whitespace the parser
// skips before "(", letter cases, calls nested or after texts and quoted
// sheet names that hold '"'.
TEST_F(CalcTest, EverySpellingTheEvaluatorRunsIsListedForTheTrustStep) {
  const char* blanks[] = {"", " ", "\t", "\n", "\r", "\r\n", " \t\r\n "};
  const char* names[] = {"c_reach", "C_REACH", "C_Reach"};
  const char* contexts[] = {"{}", "c_echo(\n{}\n)", "1+-({})", "'a\"b'!A1&{}", "\"say \"\"c_reach\"\" (\"&{}"};
  struct Row {
    std::string formula;
    bool reaches;
  };
  std::vector<Row> rows;
  for (const char* ctx : contexts)
    for (const char* name : names)
      for (const char* blank : blanks) {
        std::string f = ctx;
        f.replace(f.find("{}"), 2, std::string(name) + blank + "(1)");
        rows.push_back({f, true});
      }
  // Names that are not called, or not this function.
  for (const char* f : {"\"c_reach(1)\"", "c_reachx(1)", "\"c_reach\"&\"(1)\"", "c_echo(\"c_reach (\")"})
    rows.push_back({f, false});
  for (const Row& row : rows) {
    SCOPED_TRACE(py_quote(row.formula));
    Application app;
    Workbook* book = app.add(Workbook::create());
    ASSERT_TRUE(book->add_sheet("a\"b", 1).ok());
    Worksheet* ws = book->sheet(std::size_t{0});
    ws->set_formula(0, 0, row.formula);
    const std::vector<ReachingCell> listed = cells_reaching_out(*book);
    ASSERT_EQ(listed.size(), row.reaches ? 1u : 0u);
    if (row.reaches) {
      EXPECT_EQ(listed[0].cell, "Sheet1!A1");
      EXPECT_EQ(listed[0].formula, "=" + row.formula);
    }
    reached_ = 0;
    recalculate(app, *book);  // untrusted
    EXPECT_EQ(reached_, 0);
    if (row.reaches)
      EXPECT_EQ(describe_error(ws->value(0, 0)).rfind("#VALUE! PermissionError: c_reach was not run", 0), 0u);
    CalcOptions trusted;
    trusted.trusted = true;
    recalculate(app, *book, trusted);
    // Every spelling listed is one the evaluator runs (the table holds no
    // spelling the parser refuses).
    EXPECT_EQ(reached_, row.reaches ? 1 : 0);
    EXPECT_FALSE(ws->value(0, 0).is_error()) << describe_error(ws->value(0, 0));
  }
}

// The stop reaches every phase: asked in the middle of one (here once the
// phase has done 1,024 steps) with no grace, the calculation halts there.
// Halted before any formula is calculated (reading or ordering them), it
// calculates nothing and says so: the book is not to be saved. Later, each
// formula shows its result or the stop, never a stale or circular value,
// and the report counts those it did not calculate as errors.
TEST_F(CalcTest, TheStopHaltsEveryPhase) {
  const int n = 3000;
  // Row r: C reads E, which D's spill fills only after C was evaluated (C
  // comes first), so C is calculated again; D spills 1, 2 into D:E.
  auto fill = [&](Workbook& book) {
    Worksheet* ws = book.sheet(std::size_t{0});
    for (int r = 0; r < n; ++r) {
      const std::string row = std::to_string(r + 1);
      ws->set_formula(r, 2, "c_sum(E" + row + ":E" + row + ")");
      ws->set_formula(r, 3, "c_row(2)");
    }
  };
  const std::string stop = "#N/A stopped before it finished";
  // The second pass looks for the formulas to calculate again (its first
  // half), then calculates them: the stop comes in either half.
  for (const char* phase : {"reading formulas", "ordering formulas", "calculating", "looking", "calculating again"}) {
    SCOPED_TRACE(phase);
    const bool looking = std::string(phase) == "looking";
    if (looking) phase = "calculating again";
    Workbook* book = app_.add(Workbook::create());
    fill(*book);
    bool asked = false;
    std::map<std::string, std::size_t> seen;
    CalcOptions opts;
    opts.stop_grace_seconds = 0;
    opts.on_phase = [&](const std::string& p, std::size_t done, std::size_t total) {
      seen[p] = std::max(seen[p], done);
      const std::size_t from = p == "calculating again" && !looking ? total / 2 + 1024 : 1024;
      const std::size_t to = looking ? total / 2 : total;
      if (p == phase && done >= from && done < to) asked = true;
    };
    opts.should_stop = [&] { return asked; };
    CalcReport report = recalculate(app_, *book, opts);
    ASSERT_TRUE(asked);
    EXPECT_EQ(report.stop_phase, phase);
    EXPECT_GE(report.seconds_after_stop, 0);
    // Halted where asked: no phase after it ran.
    const std::vector<std::string> phases{"reading formulas", "ordering formulas", "calculating", "calculating again"};
    for (auto it = std::find(phases.begin(), phases.end(), phase) + 1; it != phases.end(); ++it)
      EXPECT_LE(seen[*it], 0u) << *it;
    Worksheet* ws = book->sheet(std::size_t{0});
    if (std::string(phase) == "reading formulas" || std::string(phase) == "ordering formulas") {
      EXPECT_TRUE(report.stopped_before_calculating);
      EXPECT_EQ(report.formulas + report.not_calculated + report.errors, 0);
      for (int r = 0; r < n; ++r)
        for (int c = 2; c <= 4; ++c) ASSERT_TRUE(ws->value(r, c).is_empty()) << r << "," << c;
      continue;
    }
    EXPECT_FALSE(report.stopped_before_calculating);
    int stopped = 0;
    for (int r = 0; r < n; ++r) {
      SCOPED_TRACE(r);
      const Value &c = ws->value(r, 2), &d = ws->value(r, 3), &e = ws->value(r, 4);
      const bool c_stopped = c.is_error() && describe_error(c) == stop;
      stopped += c_stopped;
      if (d.is_error()) {
        EXPECT_EQ(describe_error(d), stop);
        EXPECT_TRUE(e.is_empty());
        ++stopped;
        // C ran before the halt against an empty E, or not at all.
        EXPECT_TRUE(c_stopped || c == Value(0.0)) << py_str(c);
      } else {
        EXPECT_EQ(d, Value(1.0));
        EXPECT_EQ(e, Value(2.0));
        EXPECT_TRUE(c_stopped || c == Value(2.0)) << py_str(c);
      }
    }
    EXPECT_GT(report.not_calculated, 0);
    EXPECT_EQ(report.not_calculated, stopped);
    EXPECT_EQ(report.errors, report.not_calculated);
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(report.formulas + report.not_calculated, 2 * n);
    EXPECT_EQ(report.not_calculated_cells.size(), std::size_t{CalcReport::kCellsNamed});
    if (std::string(phase) == "calculating again") {
      EXPECT_EQ(ws->value(n - 1, 3), Value(1.0));  // the first pass was whole
      // Settling, some C went again; halted while looking, none did (each
      // read E before D's spill reached it), and every D keeps its result.
      if (looking) EXPECT_EQ(report.not_calculated, n);
      else EXPECT_LT(report.not_calculated, n);
    }
  }
}

// What `cell` of `ws` shows against its formula evaluated now, on the
// cells as they are: "" when they agree (the cells a result covers
// included), else what differs. The stop's mark agrees on its own (with no
// cells of an earlier result left around it).
std::string disagrees(Application& app, Workbook& book, Worksheet& ws, int r, int c) {
  const Cell* cell = ws.cell(r, c);
  const std::string at = column_name(c) + std::to_string(r + 1) + ": ";
  if (cell->value.is_error() && describe_error(cell->value) == "#N/A stopped before it finished")
    return cell->array_range().single_cell() ? "" : at + "the stop beside an earlier result's cells";
  auto parsed = parse_formula_at(cell->formula(), r, c);
  if (!parsed.ok()) return at + "does not parse";
  HostCallContext ctx(app, Settings::global(), services(), Caller{&book, &ws, r, c});
  CallResult res = evaluate(ctx, *parsed);
  CellArray want = CellArray::column({});
  if (auto* v = std::get_if<Value>(&res)) want = CellArray::row({*v});
  else if (auto* a = std::get_if<CellArray>(&res)) want = *a;
  else return at + "not a value or an array";
  const RangeRef area = cell->array_range();
  if (want.rows() * want.cols() > 1 &&
      (static_cast<std::size_t>(area.rows()) != want.rows() || static_cast<std::size_t>(area.cols()) != want.cols()))
    return at + "covers " + area_address(area, false);
  for (std::size_t i = 0; i < want.rows(); ++i)
    for (std::size_t j = 0; j < want.cols(); ++j) {
      const Value& got = ws.value(r + static_cast<int>(i), c + static_cast<int>(j));
      if (!(got == want.at(i, j))) return at + "shows " + py_repr(got) + ", its formula gives " + py_repr(want.at(i, j));
    }
  return "";
}

// Wherever the stop halts a calculation, every formula shows what follows
// from the cells saved or the stop's mark, never a value it held before
// what it read settled. Row r: G spills "x r", "y r" into G:H; A splits H
// (read before G wrote it, so A goes again) and spills into A:B, C echoes
// H (one value, calculated again too); D reads A's own cell, E reads B, a
// cell of A's spill, F reads C. Stopped in the first pass,
// in the look and while settling, at several points of each, with few and
// with many later writes (the halt looks the few up, and takes the many as
// meeting whatever is read after them).
TEST_F(CalcTest, AfterTheStopEveryFormulaShowsWhatFollowsFromTheCellsOrTheStop) {
  for (int n : {6000, 34000}) {
    // The last: the halt has no time to vouch for any first-pass result.
    for (const auto& [phase, from, to, vouch] : std::vector<std::tuple<std::string, double, double, double>>{
             {"calculating", 0.05, 0.2, 0.1}, {"calculating", 0.5, 1.0, 0.1}, {"calculating again", 0.2, 0.5, 0.1},
             {"calculating again", 0.55, 1.0, 0.1}, {"calculating again", 0.75, 1.0, 0.1}, {"calculating", 0.5, 1.0, 0}}) {
      SCOPED_TRACE(std::to_string(n) + " rows, " + phase + " from " + std::to_string(from) + ", vouching " +
                   std::to_string(vouch) + " s");
      Application app;
      Workbook* book = app.add(Workbook::create());
      Worksheet* ws = book->sheet(std::size_t{0});
      for (int r = 0; r < n; ++r) {
        const std::string row = std::to_string(r + 1);
        ws->set_formula(r, 0, "c_split(H" + row + "&\",k\"&H" + row + ")");
        ws->set_formula(r, 2, "c_echo(H" + row + ")");
        ws->set_formula(r, 3, "A" + row + "&\"!\"");
        ws->set_formula(r, 4, "B" + row + "&\"?\"");
        ws->set_formula(r, 5, "C" + row + "&\"#\"");
        ws->set_formula(r, 6, "c_split(\"x" + row + ",y" + row + "\")");
      }
      bool asked = false;
      CalcOptions opts;
      opts.stop_grace_seconds = 0;
      opts.halt_vouch_seconds = vouch;
      opts.on_phase = [&](const std::string& p, std::size_t done, std::size_t total) {
        if (p == phase && done >= from * static_cast<double>(total) && done < to * static_cast<double>(total))
          asked = true;
      };
      opts.should_stop = [&] { return asked; };
      CalcReport report = recalculate(app, *book, opts);
      ASSERT_TRUE(asked);
      ASSERT_GT(report.not_calculated, 0);
      EXPECT_EQ(report.stop_phase, phase);
      int shown = 0;
      for (int r = 0; r < n; ++r)
        for (int c : {0, 2, 3, 4, 5, 6}) {
          const std::string d = disagrees(app, *book, *ws, r, c);
          if (!d.empty() && shown++ < 5) ADD_FAILURE() << d;
        }
      EXPECT_EQ(shown, 0) << "formulas that disagree with the cells";
    }
  }
}

// Once asked, the stop leaves the quick formulas their grace: a small book
// is calculated whole.
TEST_F(CalcTest, AStopAskedFromTheStartLeavesAQuickBookWhole) {
  Worksheet* ws = sheet();
  for (int r = 0; r < 3000; ++r) ws->set_formula(r, 0, "c_double(" + std::to_string(r) + ")");
  CalcOptions opts;
  opts.should_stop = [] { return true; };
  CalcReport report = recalculate(app_, *book_, opts);
  EXPECT_EQ(report.not_calculated, 0);
  EXPECT_EQ(report.formulas, 3000);
  EXPECT_EQ(ws->value(2999, 0), Value(5998.0));
}


// A formula reading cells of a spill (not its anchor) that the calculation
// makes after it sees the spill's final values, whatever the order of
// positions: the spill's anchor comes first on the sheets but waits for a
// formula further on, which it reads, so its reader is calculated before it.
TEST_F(CalcTest, AReaderOfASpillCalculatedAfterItSeesItsValues) {
  struct {
    const char* name;
    std::vector<std::tuple<int, CellRef, std::string>> formulas;  // sheet, cell, formula
    std::tuple<int, CellRef, Value> reader;
  } cases[] = {
      {"one sheet", {{0, {0, 0}, "c_seq(C5)"}, {0, {1, 1}, "c_sum(A2:A3)"}, {0, {4, 2}, "c_double(1.5)"}},
       {0, {1, 1}, Value(5.0)}},
      {"the anchor waits for another sheet",
       {{0, {0, 0}, "c_seq(Two!A1)"}, {0, {1, 1}, "c_sum(A2:A3)"}, {1, {0, 0}, "c_double(1.5)"}},
       {0, {1, 1}, Value(5.0)}},
      {"a row, read from another sheet",
       {{0, {0, 0}, "c_row(Two!C5)"}, {1, {0, 0}, "c_echo(Sheet1!C1)"}, {1, {4, 2}, "c_double(1.5)"}},
       {1, {0, 0}, Value("3.0!")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = app.add(Workbook::create());
    ASSERT_TRUE(book->add_sheet("Two", 1).ok());
    for (const auto& [s, at, f] : c.formulas) book->sheet(static_cast<std::size_t>(s))->set_formula(at.row, at.col, f);
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(recalculate(app, *book).errors, 0);
      const auto& [s, at, want] = c.reader;
      EXPECT_EQ(py_repr(book->sheet(static_cast<std::size_t>(s))->value(at.row, at.col)), py_repr(want)) << "run " << run;
    }
  }
}

// A merged area keeps a spill out whichever of its rows the spill meets:
// the first, the last or one between, for areas of every height up to past
// a few powers of two; a spill on the rows beside it fits.
TEST_F(CalcTest, AMergedAreaKeepsASpillOutWhereverItMeetsIt) {
  for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17}) {
    const int top = 9;  // C10:D(10+h-1)
    for (int r = top - 1; r <= top + h; ++r) {
      SCOPED_TRACE("merged C10:D" + std::to_string(top + h) + ", spilling across row " + std::to_string(r + 1));
      Application app;
      Workbook* book = app.add(Workbook::create());
      Worksheet* ws = book->sheet(std::size_t{0});
      ws->set_merged_areas({RangeRef{top, 2, top + h - 1, 3}});
      ws->set_formula(r, 0, "c_row(3)");  // A:C of row r
      CalcReport report = recalculate(app, *book);
      const bool meets = r >= top && r < top + h;
      if (meets) {
        ASSERT_EQ(report.messages.size(), 1u);
        EXPECT_NE(report.messages[0].find("#SPILL!"), std::string::npos) << report.messages[0];
        EXPECT_NE(report.messages[0].find("is merged"), std::string::npos) << report.messages[0];
        EXPECT_TRUE(ws->value(r, 2).is_empty());
      } else {
        EXPECT_EQ(report.errors, 0);
        EXPECT_EQ(ws->value(r, 2), Value(3.0));
      }
    }
  }
}

// Once the stop is asked, a calculation halts within its grace
// (CalcOptions::stop_grace_seconds, a quarter of a second) of processor
// time, in its first pass and when it calculates formulas again: measured
// as the processor time from the moment the stop was asked to the end, of
// a book that would take seconds more. Each formula takes 5 ms (c_spin);
// the stop is asked once 20 of them ran.
TEST_F(CalcTest, TheStopHaltsWithinItsGraceOfProcessorTime) {
  const int n = 800;  // 4 s of work in each pass that spins
  struct {
    const char* name;
    const char* c;  // column C of each row
    const char* d;  // column D
  } cases[] = {
      {"first pass", "c_spin(5)", nullptr},
      // C reads E, which D's spill fills after C ran on an empty E (0 ms):
      // C is calculated again, and spins then.
      {"calculating again", "c_spin(2.5*c_sum(E{r}:E{r}))", "c_row(2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    auto placed = [](std::string f, int r) {
      for (auto at = f.find("{r}"); at != std::string::npos; at = f.find("{r}")) f.replace(at, 3, std::to_string(r + 1));
      return f;
    };
    for (int r = 0; r < n; ++r) {
      ws->set_formula(r, 2, placed(c.c, r));
      if (c.d) ws->set_formula(r, 3, placed(c.d, r));
    }
    spins_ = 0;
    double asked = -1;
    CalcOptions opts;
    opts.should_stop = [&] {
      if (asked < 0 && spins_ >= 20) asked = processor_seconds();
      return asked >= 0;
    };
    CalcReport report = recalculate(app, *book, opts);
    const double after = processor_seconds() - asked;
    ASSERT_GE(asked, 0);
    EXPECT_GT(report.not_calculated, 0);
    // The grace and a few formulas past it; without a halt, 3.9 s.
    EXPECT_LT(after, 1.5) << spins_ << " formulas spun";
    EXPECT_LT(spins_, n / 2);
  }
}

// A stop asked before the first formula is calculated, whose grace does
// not finish the book, ends as a stop while the formulas are read: the
// results of the grace are not the book's, which is not to be saved (no
// value it held is lost to the stop's mark). One whose grace does finish
// the book leaves it whole (AStopAskedFromTheStartLeavesAQuickBookWhole).
TEST_F(CalcTest, AStopBeforeTheFirstFormulaThatHaltsLeavesNothingToSave) {
  Worksheet* ws = sheet();
  for (int r = 0; r < 400; ++r) ws->set_formula(r, 0, "c_spin(5)");  // 2 s of work
  spins_ = 0;
  CalcOptions opts;
  opts.stop_grace_seconds = 0.05;
  opts.should_stop = [] { return true; };
  CalcReport report = recalculate(app_, *book_, opts);
  EXPECT_TRUE(report.stopped_before_calculating);
  EXPECT_GT(spins_, 0);  // the grace calculated some
  EXPECT_LT(spins_, 400);
  EXPECT_EQ(report.stop_phase, "reading formulas");
}

// Builds the formulas of a case on the sheets of a new book of `sheets`
// sheets named Sheet1, Sheet2, ...: (sheet, cell, formula).
Workbook* book_with(Application& app, int sheets, const std::vector<std::tuple<int, CellRef, std::string>>& formulas) {
  Workbook* book = app.add(Workbook::create());
  for (int s = 1; s < sheets; ++s) EXPECT_TRUE(book->add_sheet("Sheet" + std::to_string(s + 1), s).ok());
  for (const auto& [s, at, f] : formulas) {
    if (f.front() == '=') book->sheet(static_cast<std::size_t>(s))->set_value(at.row, at.col, Value(f.substr(1)));
    else book->sheet(static_cast<std::size_t>(s))->set_formula(at.row, at.col, f);
  }
  return book;
}

// The cells `want` names show what it says: (sheet, cell, py_str of the value).
void expect_shown(const Workbook& book, const std::vector<std::tuple<int, CellRef, std::string>>& want) {
  for (const auto& [s, at, v] : want)
    EXPECT_EQ(py_str(book.sheet(static_cast<std::size_t>(s))->value(at.row, at.col)), v)
        << "Sheet" << s + 1 << "!" << column_name(at.col) << at.row + 1;
}

// A formula that acts outside the book acts once in a calculation, on the
// final values of what it reads, wherever those come from: a spill on a
// later sheet, below it, a range of a spill's other cells, the end of a
// chain laid against the positions, another formula's act. What reads its
// result settles after it without it acting again; one whose result feeds
// back into what it read shows the ring and does not act again.
TEST_F(CalcTest, AFormulaThatActsActsOnceOnTheFinalValuesOfWhatItReads) {
  struct {
    const char* name;
    std::vector<std::tuple<int, CellRef, std::string>> formulas;  // "=text": a value
    std::vector<std::string> acts;                                // in the order they act
    std::vector<std::tuple<int, CellRef, std::string>> want;      // py_str of the cell
    int errors;
  } cases[] = {
      {"a spill's second row on a later sheet",
       {{0, {0, 0}, "c_act(\"报告 \"&Sheet2!C2)"}, {1, {0, 2}, "c_seq(3)"}},
       {"Sheet1!A1 报告 2"}, {{0, {0, 0}, "did 报告 2"}}, 0},
      {"a spill below it", {{0, {0, 0}, "c_act(A5)"}, {0, {2, 0}, "c_seq(3)"}}, {"Sheet1!A1 3.0"}, {}, 0},
      {"a range of a spill's other cells", {{0, {0, 0}, "c_act(c_sum(E4:E6))"}, {0, {2, 4}, "c_seq(4)"}},
       {"Sheet1!A1 9.0"}, {}, 0},
      {"the end of a chain against the positions",
       {{0, {0, 5}, "c_act(D1)"},
        {0, {0, 2}, "c_split(\"y,\"&D2)"},
        {0, {1, 2}, "c_split(\"y,\"&D3)"},
        {0, {2, 2}, "c_split(\"y,end\")"}},
       {"Sheet1!F1 end"}, {}, 0},
      {"its result read by others",
       {{0, {0, 0}, "c_act(C2)"}, {0, {0, 1}, "A1&\"!\""}, {0, {0, 2}, "c_seq(2)"}},
       {"Sheet1!A1 2.0"}, {{0, {0, 1}, "did 2.0!"}}, 0},
      {"one acting on another's result",
       {{0, {1, 0}, "c_act(A1)"}, {0, {0, 0}, "c_act(C2)"}, {0, {0, 2}, "c_seq(2)"}},
       {"Sheet1!A1 2.0", "Sheet1!A2 did 2.0"}, {{0, {1, 0}, "did did 2.0"}}, 0},
      // A1 acts and spills p, q; D1 splits what lands in B1; G1 reads D1's
      // second cell: it waits for A1, then for D1.
      {"on a spill that another's act moves",
       {{0, {0, 6}, "c_act(E1)"}, {0, {0, 3}, "c_split(\"x,\"&B1)"}, {0, {0, 0}, "c_actrow(\"p,q\")"}},
       {"Sheet1!A1 p,q", "Sheet1!G1 q"}, {{0, {0, 4}, "q"}}, 0},
      // A1's result covers B1, which it reads: a ring; G1 only reads it.
      {"reading a ring",
       {{0, {0, 6}, "c_act(c_sum(A1:B1))"}, {0, {0, 0}, "c_split(\"a,\"&B1&\"x\")"}},
       {"Sheet1!G1 0.0"}, {{0, {0, 1}, "None"}}, 1},
      {"a ring through its own result", {{0, {0, 0}, "c_actrow(\"a,\"&B1)"}}, {"Sheet1!A1 a,"}, {}, 1},
      // A stream-free pair of acts each reading a spill of the other's
      // reach: the first acts first.
      // A1 reads C5, which B5's result may cover: B5 acts first.
      {"reading where another's result may go",
       {{0, {0, 0}, "c_actrow(\"a,\"&C5)"}, {0, {4, 1}, "c_actrow(\"b,c\")"}},
       {"Sheet1!B5 b,c", "Sheet1!A1 a,c"}, {{0, {0, 1}, "c"}}, 0},
      // One that gives one value reaches only its own cell: C1 acts first.
      {"one value reading rows another's result fills",
       {{0, {0, 0}, "c_act(\"报告 \"&C2)"}, {0, {0, 2}, "c_actcol(B5:B7)"}, {0, {6, 1}, "=z"}},
       {"Sheet1!C1 z", "Sheet1!A1 报告 g2"}, {{0, {0, 0}, "did 报告 g2"}}, 0},
      {"a whole column read is moved only by results that may lie in it",
       {{0, {0, 0}, "c_act(\"报告 \"&D2)"}, {0, {0, 3}, "c_actcol(B:B)"}, {0, {6, 1}, "=z"}},
       {"Sheet1!D1 z", "Sheet1!A1 报告 g2"}, {{0, {0, 0}, "did 报告 g2"}}, 0},
      {"across two sheets",
       {{0, {0, 0}, "c_act(\"问 \"&Sheet2!C2)"}, {1, {0, 2}, "c_actcol(Sheet1!A3:A9)"}, {0, {8, 0}, "=z"}},
       {"Sheet2!C1 z", "Sheet1!A1 问 g2"}, {}, 0},
      // Its rows lengthen the sheet by empty cells of column A only.
      {"a whole column of its own sheet",
       {{0, {0, 1}, "c_actcol(A:A)"}, {0, {0, 0}, "=x"}, {0, {1, 0}, "=y"}},
       {"Sheet1!B1 x|y"}, {{0, {2, 1}, "g3"}}, 0},
      // A5 waits for A1 (its cell) and for C1 (where C1's rows go).
      {"freed to act by one, held by another",
       {{0, {4, 0}, "c_act(A1&\"/\"&C2)"}, {0, {0, 0}, "c_act(\"x\")"}, {0, {0, 2}, "c_actcol(E1)"}},
       {"Sheet1!A1 x", "Sheet1!C1 ", "Sheet1!A5 did x/g2"}, {}, 0},
      // C1 goes once A1 acted; E1's distinct values of C1:C3 then cover E2,
      // which C1 read: C1 and E1 are the ring, C1 acted once.
      {"freed to act, in a ring through its own result",
       {{0, {0, 0}, "c_act(\"x\")"}, {0, {0, 2}, "c_act(A1&E2)"}, {0, {0, 4}, "c_distinct(C1:C3)"}},
       {"Sheet1!A1 x", "Sheet1!C1 did x"}, {}, 2},
      {"a whole column another's rows fill",
       {{0, {0, 0}, "c_act(c_cat(C:C))"}, {0, {0, 2}, "c_actcol(E1)"}},
       {"Sheet1!C1 ", "Sheet1!A1 g1|g2|g3"}, {}, 0},
      // A row from B5 into column C, which cannot lengthen the sheet (B10
      // and C10 are further).
      {"a whole column another's row reaches",
       {{0, {0, 0}, "c_act(c_cat(C:C))"}, {0, {4, 1}, "c_actrow(\"p,q\")"}, {0, {9, 1}, "=b"}, {0, {9, 2}, "=c"}},
       {"Sheet1!B5 p,q", "Sheet1!A1 ||||q|||||c"}, {}, 0},
      // B1 reads column C as far as the sheet reaches, which E8's rows
      // lengthen by two: A1 waits for them.
      {"a whole column read to the sheet's end another's rows lengthen",
       {{0, {0, 0}, "c_act(B1)"}, {0, {0, 1}, "c_cat(C:C)"}, {0, {0, 2}, "=c"}, {0, {7, 4}, "c_actcol(F1)"}},
       {"Sheet1!E8 ", "Sheet1!A1 c|||||||||"}, {}, 0},
      // C1 reads A1's rows, and its rows C1:C3 cover C2, which A1 read:
      // both are the ring, A1 acted once.
      {"a ring of two through its own result",
       {{0, {0, 0}, "c_actcol(C2)"}, {0, {0, 2}, "c_distinct(A1:A3)"}},
       {"Sheet1!A1 "}, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = book_with(app, 2, c.formulas);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run ? "recalculated" : "fresh");
      CalcReport report = trusted_calc(app, *book);
      EXPECT_EQ(acts_, c.acts);
      EXPECT_EQ(report.errors, c.errors) << (report.messages.empty() ? "" : report.messages[0]);
      expect_shown(*book, c.want);
      expect_areas_apart(*book);
    }
  }
}

// Two formulas waiting to act that may each move what the other reads: the
// one whose cells the other reads goes first; when neither's are, neither
// acts and both say so. Fresh and recalculated alike.
TEST_F(CalcTest, ATieOfFormulasThatActIsDecidedByWhoseCellsTheOtherReads) {
  const std::string tie = "may each change what the other reads, so neither acted";
  struct {
    const char* name;
    std::vector<std::tuple<int, CellRef, std::string>> formulas;
    std::vector<std::string> acts;
    std::vector<std::string> errors;  // report lines, in the report's order
  } cases[] = {
      // A1's rows may cover A5:A7, which C1 reads; C1's may cover C5:C7.
      {"each reads where the other's rows may go",
       {{0, {0, 0}, "c_actcol(C5:C7)"}, {0, {0, 2}, "c_actcol(A5:A7)"}},
       {},
       {"Sheet1!A1: #CALC! it and Sheet1!C1 " + tie, "Sheet1!C1: #CALC! it and Sheet1!A1 " + tie}},
      // E1 reads A1's rows directly; A1 reads C5, which C4's result (it
      // reads E2, one of E1's rows) may cover: A1 goes first.
      {"one reads the other's rows, the other through a third",
       {{0, {0, 0}, "c_actcol(C5)"}, {0, {0, 4}, "c_actcol(A2:A3)"}, {0, {3, 2}, "c_seq(1+0*c_sum(E2))"}},
       {"Sheet1!A1 ", "Sheet1!E1 g2|g3"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = book_with(app, 1, c.formulas);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run ? "recalculated" : "fresh");
      CalcReport report = trusted_calc(app, *book);
      EXPECT_EQ(acts_, c.acts);
      std::vector<std::string> errors = report.messages;
      for (std::string& e : errors) e = e.substr(0, e.find(" (move"));
      EXPECT_EQ(errors, c.errors);
    }
  }
}

// Chains and cascades of results each sized by the one before, read by a
// summary placed before them: every formula goes again at most once after
// the first pass, whatever the length (no bound on runs is met), fresh and
// recalculated.
TEST_F(CalcTest, SettlingWaitsForWhatMayStillMoveWhatAFormulaReads) {
  for (int links : {1000, 10000}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    evals_.clear();
    // A1 joins B1:Bn; row k: A<k> = c_nsplit("y,"&B<k+1>) (B<k+1> is the
    // next link's second cell), the last "y,e".
    std::vector<std::tuple<int, CellRef, std::string>> f{{0, {0, 3}, "c_cat(B1:B" + std::to_string(links) + ")"}};
    for (int k = 0; k < links; ++k)
      f.push_back({0, {k, 0}, k + 1 < links ? "c_nsplit(\"y,\"&B" + std::to_string(k + 2) + ")" : "c_nsplit(\"y,e\")"});
    Application app;
    Workbook* book = book_with(app, 1, f);
    std::string want;
    for (int k = 0; k < links; ++k) want += (k ? "|e" : "e");
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run ? "recalculated" : "fresh");
      evals_.clear();
      CalcReport report = recalculate(app, *book);
      EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
      EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 3), Value(want));
      EXPECT_LE(evals_["Sheet1!D1"], 2);
      int most = 0;
      for (const auto& [cell, n] : evals_) most = std::max(most, n);
      EXPECT_LE(most, 2);
    }
  }
  {
    SCOPED_TRACE("a cascade of 1000 distinct values");
    // Sheet2!A2:A10 holds the data; Sheet1 row 2: B2 the distinct values of
    // it, C2 those of B2:B10, ...; A1 reads row 5 across them.
    std::vector<std::tuple<int, CellRef, std::string>> f{{0, {0, 0}, "c_cat(B5:ALM5)"}};
    for (int r = 1; r <= 9; ++r) f.push_back({1, {r, 0}, "=v" + std::to_string(r % 5)});
    f.push_back({0, {1, 1}, "c_distinct(Sheet2!A2:A10)"});
    for (int c = 2; c <= 1000; ++c)
      f.push_back({0, {1, c}, "c_distinct(" + column_name(c - 1) + "2:" + column_name(c - 1) + "10)"});
    Application app;
    Workbook* book = book_with(app, 2, f);
    std::string want;
    for (int c = 1; c <= 1000; ++c) want += (c > 1 ? "|v4" : "v4");  // the fourth of v1 v2 v3 v4 v0
    for (int run = 0; run < 2; ++run) {
      CalcReport report = recalculate(app, *book);
      EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
      EXPECT_EQ(py_str(book->sheet(std::size_t{0})->value(0, 0)).substr(0, 40), want.substr(0, 40));
      EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 0), Value(want));
    }
  }
}

// Once a stop is asked nothing new acts, whether the stop lets the streams
// running go on (a first Ctrl-C: stop_asked alone) or stops them after its
// grace (should_stop): a formula still waiting to act, and what reads it,
// show the stop; the streams running end their own way meanwhile; and the
// report counts what did not act as not calculated. A stop asked before
// the first formula, whose grace calculates all but what acts, leaves
// nothing to save.
TEST_F(CalcTest, OnceAStopIsAskedNothingNewActs) {
  const std::string stop = "#N/A stopped before it finished";
  struct {
    const char* name;
    std::vector<std::tuple<int, CellRef, std::string>> formulas;
    const char* asked;  // "first value": a stream's first value; "first act"; "at once" (should_stop)
    std::vector<std::string> acts;
    std::vector<std::tuple<CellRef, std::string>> want;  // py_str of the cell; "stop": the stop
  } cases[] = {
      {"a mail waiting for a chat that streams on",
       {{0, {0, 0}, "c_act(\"报告 \"&A2)"}, {0, {1, 0}, "c_wait(100,\"答\")"}, {0, {0, 2}, "A1&\"?\""}},
       "first value", {}, {{{0, 0}, "stop"}, {{1, 0}, "答"}, {{0, 2}, "stop"}}},
      {"a chain of acts",
       {{0, {0, 0}, "c_act(1)"}, {0, {1, 0}, "c_act(A1)"}, {0, {2, 0}, "c_act(A2)"}, {0, {3, 0}, "c_act(A3)"}},
       "first act", {"Sheet1!A1 1.0"},
       {{{0, 0}, "did 1.0"}, {{1, 0}, "stop"}, {{2, 0}, "stop"}, {{3, 0}, "stop"}}},
      {"the stop's grace, the book calculated in it",
       {{0, {0, 0}, "c_act(\"报告 \"&C2)"}, {0, {0, 2}, "c_seq(2)"}, {0, {0, 4}, "C1&\"!\""}}, "at once", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = book_with(app, 1, c.formulas);
    acts_.clear();
    bool asked = false;
    CalcOptions opts;
    opts.trusted = true;
    const std::string when = c.asked;
    opts.on_progress = [&](const std::string&, const Value&) { asked = asked || when == "first value"; };
    opts.stop_asked = [&] { return asked || (when == "first act" && !acts_.empty()); };
    if (when == "at once") opts.should_stop = [] { return true; };
    CalcReport report = recalculate(app, *book, opts);
    EXPECT_EQ(acts_, c.acts);
    if (when == "at once") {
      EXPECT_TRUE(report.stopped_before_calculating);
      continue;
    }
    int stops = 0;
    for (const auto& [at, v] : c.want) {
      const Value& got = book->sheet(std::size_t{0})->value(at.row, at.col);
      stops += v == "stop";
      EXPECT_EQ(v == "stop" ? describe_error(got) : py_str(got), v == "stop" ? stop : v)
          << column_name(at.col) << at.row + 1;
    }
    EXPECT_EQ(report.not_calculated, stops);
    EXPECT_EQ(report.stopped, 0);  // the streams ended their own way
    EXPECT_FALSE(report.stopped_before_calculating);
  }
}

// A formula is calculated again once what it reads has settled, not once
// for each change of each of its inputs: a chain laid against the order of
// positions costs at most two runs a link, a summary over many results
// that grow while settling runs at most twice and is no ring; two results
// that keep moving each other are stopped after a bounded number of runs.
TEST_F(CalcTest, SettlingCalculatesAFormulaAgainOnceWhatItReadsHasSettled) {
  {
    SCOPED_TRACE("a reverse chain of 100 links");
    std::vector<std::tuple<int, CellRef, std::string>> f;
    for (int k = 0; k < 99; ++k) f.push_back({0, {k, 2}, "c_nsplit(\"y,\"&D" + std::to_string(k + 2) + ")"});
    f.push_back({0, {99, 2}, "c_nsplit(\"y,end\")"});
    Application app;
    Workbook* book = book_with(app, 1, f);
    EXPECT_EQ(recalculate(app, *book).errors, 0);
    EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 3), Value("end"));
    for (const auto& [cell, n] : evals_) EXPECT_LE(n, 2) << cell;
    EXPECT_EQ(evals_.size(), 100u);
  }
  {
    SCOPED_TRACE("a summary over 25 results that grow while settling");
    evals_.clear();
    std::vector<std::tuple<int, CellRef, std::string>> f{{0, {0, 0}, "c_cat(D1:D25)"}};
    for (int k = 1; k <= 25; ++k) {
      const std::string row = std::to_string(k);
      f.push_back({0, {k - 1, 2}, "c_nsplit(\"y,\"&F" + row + ")"});
      f.push_back({0, {k - 1, 4}, "c_nsplit(\"y," + row + "\")"});
    }
    Application app;
    Workbook* book = book_with(app, 1, f);
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
    std::string want;
    for (int k = 1; k <= 25; ++k) want += (k > 1 ? "|" : "") + std::to_string(k);
    EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 0), Value(want));
    EXPECT_LE(evals_["Sheet1!A1"], 2);
  }
  {
    // C1 reads C5's later spill (dirty once the first pass is done); E2
    // read C1's spill after it (clean, until C1 goes again); G1 read E2's
    // spill before E2 was written (dirty). Taken in their order, C1 goes
    // first, E2 follows, G1 waits for E2 and goes once; G1 first would go
    // twice.
    SCOPED_TRACE("a dirty formula reading one that becomes dirty later");
    evals_.clear();
    Application app;
    Workbook* book = book_with(app, 1, {{0, {0, 2}, "c_nsplit(\"y,\"&D5)"}, {0, {4, 2}, "c_nsplit(\"y,end\")"},
                                        {0, {1, 4}, "c_nsplit(\"z,\"&D1)"}, {0, {0, 6}, "c_nsplit(\"w,\"&F2)"}});
    EXPECT_EQ(recalculate(app, *book).errors, 0);
    EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 7), Value("end"));
    for (const auto& [cell, n] : evals_) EXPECT_LE(n, 2) << cell;
  }
  {
    SCOPED_TRACE("two results that keep moving each other");
    evals_.clear();
    Application app;
    Workbook* book = book_with(app, 1, {{0, {0, 0}, "c_seq(1+c_sum(B2:B3)+0*c_sum(c_cat(Z1)))"},
                                        {0, {0, 1}, "c_seq(4-c_sum(A2:A3)+0*c_sum(c_cat(Z1)))"}});
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.errors, 2);
    EXPECT_LE(evals_["Sheet1!A1"], 6) << "A1 ran " << evals_["Sheet1!A1"];
    EXPECT_LE(evals_["Sheet1!B1"], 6) << "B1 ran " << evals_["Sheet1!B1"];
  }
}

// A result that reads its own cells, directly or through others, is a ring
// wherever it sits: every member shows #CALC! naming the ring; a formula
// that only reads a ring is no member; a layout with a consistent state
// reaches it.
TEST_F(CalcTest, RingsAreFoundWhereverTheyAre) {
  const std::string self = "#CALC! circular reference: its result covers cells it reads";
  {
    SCOPED_TRACE("a result over a cell it reads");
    Application app;
    Workbook* book = book_with(app, 1, {{0, {0, 0}, "c_split(\"a,\"&B1&\"x\")"}, {0, {0, 3}, "c_echo(B1)"}});
    for (int run = 0; run < 2; ++run) {
      CalcReport report = recalculate(app, *book);
      EXPECT_EQ(report.messages, std::vector<std::string>{"Sheet1!A1: " + self});
      EXPECT_TRUE(book->sheet(std::size_t{0})->value(0, 1).is_empty());
      EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 3), Value("None!"));
    }
  }
  {
    SCOPED_TRACE("a result over a cell it reads, values steady");
    Application app;
    Workbook* book = book_with(app, 1, {{0, {0, 0}, "c_split(\"a,\"&(0*c_sum(B1)))"}});
    EXPECT_EQ(recalculate(app, *book).messages, std::vector<std::string>{"Sheet1!A1: " + self});
  }
  // Ring k (sheet s_k, row 3k): c_split("k,"&<B of the next ring member>)
  // spills over A:B of its row; the last reads the first's B.
  auto ring = [](int n, int sheets) {
    std::vector<std::tuple<int, CellRef, std::string>> f;
    for (int k = 0; k < n; ++k) {
      const int next = (k + 1) % n;
      const std::string target =
          "Sheet" + std::to_string(next % sheets + 1) + "!B" + std::to_string(3 * next + 1);
      f.push_back({k % sheets, {3 * k, 0}, "c_split(\"" + std::to_string(k) + ",\"&" + target + ")"});
    }
    return f;
  };
  for (auto [n, sheets] : {std::pair{3, 1}, {2, 2}, {1000, 1}, {999, 3}}) {
    SCOPED_TRACE("a ring of " + std::to_string(n) + " on " + std::to_string(sheets) + " sheets");
    Application app;
    auto f = ring(n, sheets);
    f.push_back({0, {0, 5}, "c_cat(Sheet1!A1:B4)"});  // F1 reads two members
    Workbook* book = book_with(app, sheets, f);
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.errors, n);
    int calc_errors = 0;
    for (const std::string& m : report.messages) {
      if (m.find("#CALC! circular reference: the results of Sheet1!A1") != std::string::npos) ++calc_errors;
      EXPECT_EQ(m.find("F1"), std::string::npos) << m;  // neither listed nor named
    }
    EXPECT_EQ(calc_errors, n) << (report.messages.empty() ? "no errors" : report.messages.front());
    EXPECT_FALSE(book->sheet(std::size_t{0})->value(0, 5).is_error());
  }
  {
    SCOPED_TRACE("a chain of 500 across two sheets");
    std::vector<std::tuple<int, CellRef, std::string>> f;
    for (int k = 0; k < 500; ++k) {
      const std::string next = "Sheet" + std::to_string((k + 1) % 2 + 1) + "!B" + std::to_string(3 * (k + 1) + 1);
      f.push_back({k % 2, {3 * k, 0}, k == 499 ? "c_split(\"y,end\")" : "c_split(\"y,\"&" + next + ")"});
    }
    Application app;
    Workbook* book = book_with(app, 2, f);
    for (int run = 0; run < 2; ++run) {
      CalcReport report = recalculate(app, *book);
      EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
      EXPECT_EQ(book->sheet(std::size_t{0})->value(0, 1), Value("end"));
    }
  }
}

// A ring of cells (formulas that read one another's cells, or one its own
// cell) is found wherever it sits: only its members show it, naming them.
// Every formula that reads them, directly or through others, on any sheet,
// is calculated on the members' errors as on any other error (a range,
// distinct values, a whole column, a spill, a formula that acts: once); a
// member that acts or streams never runs.
TEST_F(CalcTest, OnlyTheMembersOfARingOfCellsShowIt) {
  const std::string ab = "#CALC! circular reference: Sheet1!A1 and Sheet1!B1 read one another's cells";
  const std::string a = "#CALC! circular reference: Sheet1!A1 reads its own cell";
  struct {
    const char* name;
    std::vector<std::tuple<int, CellRef, std::string>> formulas;
    std::vector<std::string> messages;                         // the report's
    std::vector<std::tuple<int, CellRef, std::string>> want;  // py_str of the cell
    std::vector<std::string> acts;
  } cases[] = {
      {"two read each other; a range, distinct values, a whole column on another sheet and a chain read them",
       {{0, {0, 0}, "B1&\"0\""},
        {0, {0, 1}, "A1&\"1\""},
        {0, {0, 3}, "c_cat(A1:B1)"},
        {0, {1, 4}, "c_distinct(A1:A3)"},
        {1, {0, 0}, "c_cat(Sheet1!A:A)"},
        {0, {2, 3}, "D1&\"!\""}},
       {"Sheet1!A1: " + ab, "Sheet1!B1: " + ab, "Sheet1!E2: " + ab},
       {{0, {0, 3}, "#CALC!|#CALC!"}, {0, {2, 3}, "#CALC!|#CALC!!"}, {0, {2, 4}, ""}, {1, {0, 0}, "#CALC!||"}},
       {}},
      {"one reads its own cell",
       {{0, {0, 0}, "A1&\"0\""}, {0, {0, 2}, "c_cat(A1:A2)"}, {0, {1, 2}, "c_cat(C1)&\"?\""}},
       {"Sheet1!A1: " + a},
       {{0, {0, 2}, "#CALC!|"}, {0, {1, 2}, "#CALC!|?"}},
       {}},
      {"a spill reads a ring; a formula reads the spill's second cell",
       {{0, {0, 0}, "B1&\"0\""}, {0, {0, 1}, "A1"}, {0, {2, 0}, "c_split(c_cat(A1:B1)&\",z\")"},
        {0, {1, 0}, "B3&\"!\""}},
       {"Sheet1!A1: " + ab, "Sheet1!B1: " + ab},
       {{0, {2, 0}, "#CALC!|#CALC!"}, {0, {2, 1}, "z"}, {0, {1, 0}, "z!"}},
       {}},
      {"across sheets, and a ring reading another",
       {{0, {0, 0}, "Sheet2!A1&\"x\""}, {1, {0, 0}, "Sheet1!A1&\"y\""}, {0, {2, 0}, "B3&c_cat(A1)"},
        {0, {2, 1}, "A3"}, {1, {4, 4}, "c_cat(Sheet1!A1:A3)"}},
       {"Sheet1!A1: #CALC! circular reference: Sheet1!A1 and Sheet2!A1 read one another's cells",
        "Sheet1!A3: #CALC! circular reference: Sheet1!A3 and Sheet1!B3 read one another's cells",
        "Sheet1!B3: #CALC! circular reference: Sheet1!A3 and Sheet1!B3 read one another's cells",
        "Sheet2!A1: #CALC! circular reference: Sheet1!A1 and Sheet2!A1 read one another's cells"},
       {{1, {4, 4}, "#CALC!||#CALC!"}},
       {}},
      {"a formula of another program in a ring keeps its saved value",
       {{0, {0, 0}, "SUM(B1)"}, {0, {0, 1}, "A1&\"1\""}, {0, {0, 2}, "c_cat(A1:B1)"}},
       {"Sheet1!B1: " + ab},
       {{0, {0, 0}, "None"}, {0, {0, 2}, "|#CALC!"}},
       {}},
      {"a member that acts does not; a reader that acts acts once on the errors",
       {{0, {0, 0}, "c_act(c_cat(B1:B2))"}, {0, {0, 1}, "A1&\"1\""}, {0, {0, 2}, "c_act(c_cat(A1:B1))"}},
       {"Sheet1!A1: " + ab, "Sheet1!B1: " + ab},
       {{0, {0, 2}, "did #CALC!|#CALC!"}},
       {"Sheet1!C1 #CALC!|#CALC!"}},
      {"a ring after a stream; a reader of both waits for the stream; a stream reads the ring",
       {{0, {0, 0}, "B1&D1"}, {0, {0, 1}, "A1&\"1\""}, {0, {0, 3}, "c_wait(20,\"w\")"},
        {0, {0, 2}, "c_cat(A1:B1)&D1"}, {0, {1, 0}, "c_wait(10,c_cat(A1:B1))"}},
       {"Sheet1!A1: " + ab, "Sheet1!B1: " + ab},
       {{0, {0, 2}, "#CALC!|#CALC!w"}, {0, {1, 0}, "#CALC!|#CALC!"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = book_with(app, 2, c.formulas);
    for (const char* run : {"fresh", "recalculated"}) {
      SCOPED_TRACE(run);
      CalcReport report = trusted_calc(app, *book);
      EXPECT_EQ(report.messages, c.messages);
      EXPECT_EQ(report.errors, static_cast<int>(c.messages.size()));
      EXPECT_EQ(acts_, c.acts);
      expect_shown(*book, c.want);
      expect_areas_apart(*book);
    }
  }
  {
    // Member k of 3,000, on sheet k % 3, reads member k + 1; the last reads
    // the first. Every member shows the ring; its reader does not.
    SCOPED_TRACE("a ring of 3,000 across three sheets");
    const int n = 3000;
    std::vector<std::tuple<int, CellRef, std::string>> f;
    for (int k = 0; k < n; ++k) {
      const int next = (k + 1) % n;
      f.push_back({k % 3, {k, 0}, "Sheet" + std::to_string(next % 3 + 1) + "!A" + std::to_string(next + 1) + "&\"x\""});
    }
    f.push_back({0, {0, 2}, "c_cat(Sheet2!A1:A3)"});
    Application app;
    Workbook* book = book_with(app, 3, f);
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.errors, n);
    ASSERT_FALSE(report.messages.empty());
    EXPECT_NE(report.messages.front().find("circular reference: Sheet1!A1, Sheet1!A4, "), std::string::npos)
        << report.messages.front();
    EXPECT_NE(report.messages.front().find(" and 2995 more read one another's cells"), std::string::npos);
    EXPECT_EQ(py_str(book->sheet(std::size_t{0})->value(0, 2)), "|#CALC!|");
  }
}

// A stop after a ring of cells was found leaves its members their error:
// the formulas reading them that the halt left show the stop.
TEST_F(CalcTest, AStopAfterARingWasFoundLeavesItsMembersTheirError) {
  const int n = 200;
  std::vector<std::tuple<int, CellRef, std::string>> f{
      {0, {0, 0}, "B1&\"0\""}, {0, {0, 1}, "A1&\"1\""}, {0, {0, 2}, "c_cat(A1:B1)"}};
  for (int r = 0; r < n; ++r) f.push_back({0, {r, 3}, "c_spin(5)&C$1"});
  Application app;
  Workbook* book = book_with(app, 1, f);
  CalcOptions opts;
  opts.stop_grace_seconds = 0;
  opts.should_stop = [&] { return spins_ >= 3; };
  CalcReport report = recalculate(app, *book, opts);
  const Worksheet* ws = book->sheet(std::size_t{0});
  const std::string ring = "#CALC! circular reference: Sheet1!A1 and Sheet1!B1 read one another's cells";
  EXPECT_EQ(describe_error(ws->value(0, 0)), ring);
  EXPECT_EQ(describe_error(ws->value(0, 1)), ring);
  EXPECT_EQ(py_str(ws->value(0, 2)), "#CALC!|#CALC!");
  EXPECT_GT(report.not_calculated, 0);
  EXPECT_LT(report.not_calculated, n);
  EXPECT_EQ(report.messages, (std::vector<std::string>{"Sheet1!A1: " + ring, "Sheet1!B1: " + ring}));
}

// Whole rows and columns are read as far as their sheet's cells reach when
// the calculation ends, from a sheet before, the same sheet or a sheet
// after, while a spill lengthens the sheet.
TEST_F(CalcTest, WholeColumnsReadAsFarAsTheSheetReachesAtTheEnd) {
  Application app;
  Workbook* book = book_with(app, 3, {{1, {0, 10}, "=a"}, {1, {1, 10}, "=b"}, {1, {2, 10}, "=c"},
                                      {0, {0, 0}, "c_cat(Sheet2!K:K)"}, {1, {0, 0}, "c_cat(Sheet2!K:K)"},
                                      {2, {0, 0}, "c_cat(Sheet2!K:K)"}, {1, {0, 3}, "c_seq(c_sum(Sheet3!B2:B3))"},
                                      {2, {0, 1}, "c_seq(3)"}});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(recalculate(app, *book).errors, 0);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(book->sheet(static_cast<std::size_t>(s))->value(0, 0), Value("a|b|c||"));
  }
}

// Of two results that would overlap, the one whose formula comes first in
// the calculation's order keeps its cells, also when its size is known
// only after settling; fresh and recalculated alike.
TEST_F(CalcTest, TheEarlierOfTwoOverlappingResultsWinsAlsoAfterSettling) {
  // A2 grows to A2:E2 once H3's later spill is read; C1 reads A2 (so A2
  // comes first) and spilled C1:C3 in the first pass.
  Application app;
  Workbook* book = book_with(app, 1, {{0, {1, 0}, "c_row(c_sum(H4:H5))"}, {0, {0, 2}, "c_seq(3+0*c_sum(A2))"},
                                      {0, {2, 7}, "c_seq(3)"}});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.messages,
              std::vector<std::string>{"Sheet1!C1: #SPILL! the result needs $C$1:$C$3 but C2 holds the result of A2"});
    EXPECT_EQ(book->sheet(std::size_t{0})->value(1, 4), Value(5.0));
    expect_areas_apart(*book);
  }
}

// A result kept out by another that shrinks while settling spills once the
// cells are free.
TEST_F(CalcTest, AResultKeptOutSpillsWhenItsBlockerShrinks) {
  Application app;
  Workbook* book = book_with(app, 1, {{0, {0, 1}, "c_distinct(E1:E3)"}, {0, {0, 3}, "c_split(\"k,m\")"},
                                      {0, {1, 4}, "=m"}, {0, {2, 4}, "=m"}, {0, {1, 0}, "c_split(\"a,b,c\")"}});
  for (int run = 0; run < 2; ++run) {
    CalcReport report = recalculate(app, *book);
    EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
    EXPECT_EQ(book->sheet(std::size_t{0})->value(1, 2), Value("c"));
  }
}

bool same_error(const Value& a, const Value& b) {
  return a.is_error() && b.is_error() && a.as_error().code == b.as_error().code &&
         a.as_error().message == b.as_error().message;
}

// Whether the formula in (row, col) of `ws` reads its own cell through
// formula cells: a search back from it over the formulas whose cells each
// one's ranges hold (the reads of a form placed at its cell).
bool reads_itself(const Workbook& book, const Worksheet* ws, int row, int col) {
  std::set<std::tuple<const Worksheet*, int, int>> seen;
  std::vector<std::tuple<const Worksheet*, int, int>> todo{{ws, row, col}};
  while (!todo.empty()) {
    auto [s, r, c] = todo.back();
    todo.pop_back();
    auto form = parse_formula_at(s->cell(r, c)->formula(), r, c);
    if (!form.ok()) continue;
    std::vector<const Expr*> exprs{form->get()};
    while (!exprs.empty()) {
      const Expr* e = exprs.back();
      exprs.pop_back();
      for (const auto& x : e->args) exprs.push_back(x.get());
      if (e->kind != Expr::Kind::kRef) continue;
      const Worksheet* target = e->ref.sheet.empty() ? s : book.sheet(e->ref.sheet);
      auto area = placed_area(*e, r, c);
      if (!target || !area) continue;
      bool found = false;
      target->for_each_cell_in(*area, [&](int rr, int cc, const Cell& x) {
        if (!x.has_formula()) return;
        if (target == ws && rr == row && cc == col) found = true;
        if (seen.insert({target, rr, cc}).second) todo.push_back({target, rr, cc});
      });
      if (found) return true;
    }
  }
  return false;
}

// Random books: every formula's cells, after a calculation, hold what the
// formula gives against the final cells (each formula evaluated once more
// and compared). A formula showing a ring is either a member (one of a
// ring of cells reads its own cell through others; one of a ring of
// results names itself) or gives that error again from the cells it reads.
TEST_F(CalcTest, RandomBooksSettleOnWhatEachFormulaGivesAgainstTheFinalCells) {
  // CALC_BOOKS / CALC_SEED: more books, or others, when looking for a fault.
  const char* books_env = std::getenv("CALC_BOOKS");
  const char* seed_env = std::getenv("CALC_SEED");
  std::mt19937 rnd(seed_env ? static_cast<unsigned>(std::atoi(seed_env)) : 20261214u);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
  int rings = 0;
  std::map<std::string, int> kinds;
  for (int book_no = 0; book_no < (books_env ? std::atoi(books_env) : 300); ++book_no) {
    SCOPED_TRACE("book " + std::to_string(book_no));
    Application app;
    Workbook* book = app.add(Workbook::create());
    ASSERT_TRUE(book->add_sheet("Sheet2", 1).ok());
    const int rows = 40 + pick(400), formulas = rows * 2;
    auto cell = [&](int r, int c) { return column_name(c) + std::to_string(r + 1); };
    auto any_ref = [&](int here_sheet) {
      const int s = pick(2);
      std::string ref = cell(pick(rows), pick(8));
      return s == here_sheet ? ref : "Sheet" + std::to_string(s + 1) + "!" + ref;
    };
    for (int s = 0; s < 2; ++s)
      for (int k = 0; k < 20; ++k) book->sheet(static_cast<std::size_t>(s))->set_value(pick(rows), pick(8), Value("d" + std::to_string(k)));
    for (int k = 0; k < formulas; ++k) {
      const int s = pick(2), r = pick(rows), c = pick(8);
      Worksheet* ws = book->sheet(static_cast<std::size_t>(s));
      if (ws->cell(r, c)) continue;
      std::string f;
      switch (pick(20)) {
        case 0: case 1: case 2: case 3: f = "c_split(\"y,\"&" + any_ref(s) + ")"; break;
        case 4: case 5: case 6: f = "c_seq(1+c_sum(" + any_ref(s) + ")*0+" + std::to_string(pick(3)) + ")"; break;
        case 7: case 8: case 9: f = any_ref(s) + "&\"x\""; break;
        case 10: case 11: case 12:
          f = "c_distinct(" + cell(r, (c + 1) % 8) + ":" + cell(std::min(rows - 1, r + 3), (c + 1) % 8) + ")";
          break;
        case 13: f = "c_cat(Sheet" + std::to_string(pick(2) + 1) + "!" + column_name(pick(8)) + ":" + column_name(pick(8)) + ")"; break;
        default: f = "c_row(1+" + std::to_string(pick(3)) + "*(" + any_ref(s) + "=\"\"))"; break;
      }
      ws->set_formula(r, c, f);
    }
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run ? "recalculated" : "fresh");
      recalculate(app, *book);
      expect_areas_apart(*book);
      // Each formula once more against the final cells.
      HostCallContext ctx(app, Settings::global(), services(), std::nullopt, nullptr);
      for (std::size_t si = 0; si < 2; ++si) {
        Worksheet* ws = book->sheet(si);
        std::vector<std::tuple<int, int, std::string>> cells;
        ws->for_each_cell([&](int r, int c, const Cell& x) {
          if (x.has_formula()) cells.push_back({r, c, std::string(x.formula())});
        });
        for (const auto& [r, c, text] : cells) {
          const Value& got = ws->value(r, c);
          ctx.set_caller(Caller{book, ws, r, c});
          CallResult want = evaluate_formula(ctx, text);
          if (got.is_error() && got.as_error().code == ErrorCode::kCalc) {
            ++rings;
            if (std::getenv("CALC_DEBUG")) ++kinds[got.as_error().message.substr(0, 40)];
            const std::string& m = got.as_error().message;
            const std::string name = "Sheet" + std::to_string(si + 1) + "!" + cell(r, c);
            const Value* again = std::get_if<Value>(&want);
            const CellArray* rows = std::get_if<CellArray>(&want);
            // One that reads a member's error gives it again (and is compared below).
            const RangeRef area = ws->cell(r, c)->array_range();
            if (!(again && same_error(*again, got)) &&
                !(rows && !rows->empty() && same_error(rows->at(0, 0), got) &&
                  area.rows() == static_cast<int>(rows->rows()) && area.cols() == static_cast<int>(rows->cols()))) {
              if (m == "the result never settles") continue;
              EXPECT_EQ(m.rfind("circular reference", 0), 0u) << name << " " << text << ": " << m;
              // A member: one of a ring of cells reads its own cell through
              // the cells of formulas; one of a ring of results is named
              // (unless only the first few are).
              if (m.find("the results of") == std::string::npos && m.find("its result covers") == std::string::npos)
                EXPECT_TRUE(reads_itself(*book, ws, r, c)) << name << " " << text << ": " << m;
              else if (m.find(" more read") == std::string::npos && m.find("its result covers") == std::string::npos)
                EXPECT_NE(m.find(name), std::string::npos) << name << " " << text << ": " << m;
              continue;
            }
          }
          if (got.is_error() && got.as_error().code == ErrorCode::kSpill) continue;
          const RangeRef area = ws->cell(r, c)->array_range();
          if (auto* a = std::get_if<CellArray>(&want)) {
            if ((area.rows() != static_cast<int>(a->rows()) || area.cols() != static_cast<int>(a->cols())) && std::getenv("CALC_DEBUG")) {
              for (std::size_t sj = 0; sj < 2; ++sj)
                book->sheet(sj)->for_each_cell([&](int rr, int cc, const Cell& x) {
                  std::cerr << "S" << sj + 1 << "!" << cell(rr, cc) << " " << (x.has_formula() ? std::string(x.formula()) : "") << " = " << py_repr(x.value) << " area " << area_address(x.array_range(), false) << (x.spilled ? " spilled" : "") << "\n";
                });
            }
            ASSERT_EQ(area.rows(), static_cast<int>(a->rows())) << "Sheet" << si + 1 << "!" << cell(r, c) << " " << text;
            ASSERT_EQ(area.cols(), static_cast<int>(a->cols())) << cell(r, c) << " " << text;
            for (std::size_t i = 0; i < a->rows(); ++i)
              for (std::size_t j = 0; j < a->cols(); ++j) {
                const Value& w = a->at(i, j);
                const Value& g = ws->value(r + static_cast<int>(i), c + static_cast<int>(j));
                EXPECT_TRUE(w.is_empty() ? g.is_empty() : py_repr(w) == py_repr(g))
                    << "Sheet" << si + 1 << "!" << cell(r, c) << " " << text << " cell " << i << "," << j << ": "
                    << py_repr(g) << " != " << py_repr(w);
              }
          } else {
            ASSERT_TRUE(std::holds_alternative<Value>(want));
            EXPECT_EQ(py_repr(got), py_repr(std::get<Value>(want))) << "Sheet" << si + 1 << "!" << cell(r, c) << " " << text;
          }
        }
      }
    }
  }
  if (std::getenv("CALC_DEBUG")) {
    std::cerr << "cells showing a ring: " << rings << "\n";
    for (const auto& [k, n] : kinds) std::cerr << "  " << n << " " << k << "\n";
  }
  EXPECT_GT(rings, 0);  // the books reach rings too
}

}  // namespace
}  // namespace bx


namespace bx {
namespace {

// A result whose size follows the extent of its own sheet, which the
// result itself extends: it never settles, though no result reads another's
// cells (the whole column or row it reads is empty). It runs a bounded
// number of times, then shows so; the rest of the book is calculated.
TEST_F(CalcTest, AResultThatNeverSettlesOutsideAnyRingShowsSoAfterBoundedRuns) {
  static int calls = 0;
  Registry::global().add_function({"c_cells", {req("a", ParamKind::kArray)}, "how many cells it is given",
                                   "=c_cells(A1:A3)", [](CallContext&, const Args& a) -> CallResult {
                                     ++calls;
                                     return Value(static_cast<double>(a.array(0).rows() * a.array(0).cols()));
                                   }});
  struct {
    const char* name;
    CellRef at;
    std::string formula;
  } cases[] = {
      {"down a column, read whole", {0, 0}, "c_seq(1+c_cells(K:K))"},
      {"across a row, read whole", {0, 0}, "c_row(1+c_cells(5:5))"},
      {"below a row of plain values", {3, 1}, "c_seq(c_cells(K:K)-2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    ASSERT_TRUE(book->add_sheet("Two", 1).ok());
    ws->set_value(2, 5, Value("plain"));
    ws->set_formula(c.at.row, c.at.col, c.formula);
    book->sheet(std::size_t{1})->set_formula(0, 0, "c_double(3)");
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run ? "recalculated" : "fresh");
      calls = 0;
      CalcReport report = recalculate(app, *book);
      EXPECT_EQ(describe_error(ws->value(c.at.row, c.at.col)), "#CALC! the result never settles");
      EXPECT_EQ(report.errors, 1) << (report.messages.empty() ? "" : report.messages[0]);
      EXPECT_EQ(book->sheet(std::size_t{1})->value(0, 0), Value(6.0));
      EXPECT_LE(calls, 100) << "runs of the formula that never settles";
    }
  }
}

}  // namespace
}  // namespace bx
