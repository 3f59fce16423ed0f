// Ranges over a sheet with one far cell: whole rows and columns and huge
// explicit ranges are cut to the used area, and what stays too large is a
// cell error before any cell is built (never gigabytes, never an abort).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/formula.h"
#include "host/calc/host_context.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/book/workbook.h"

namespace bx {
namespace {

std::string run(Application& app, Workbook* book, const std::string& formula) {
  HostCallContext ctx(app, Settings::global(), services(), Caller{book, book->sheet(std::size_t{0}), 0, 0});
  CallResult r = evaluate_formula(ctx, formula);
  if (auto* v = std::get_if<Value>(&r)) return v->is_error() ? describe_error(*v) : py_str(*v);
  if (auto* a = std::get_if<CellArray>(&r)) return std::to_string(a->rows()) + "x" + std::to_string(a->cols());
  return "other";
}

TEST(RangeLimit, HugeRangesAreCutOrRefused) {
  Registry::global().add_function({"t_shape",
                                   {req("cells", ParamKind::kCells)},
                                   "rows x cols of what it got",
                                   "=t_shape(A1:B2)",
                                   [](CallContext&, const Args& a) -> CallResult {
                                     const CellArray& c = a.array(0);
                                     return Value(std::to_string(c.rows()) + "x" + std::to_string(c.cols()));
                                   }});
  Application app;
  Workbook* near = app.add(Workbook::create());
  near->sheet(std::size_t{0})->set_value(2, 1, Value(1.0));  // B3
  Workbook* far = app.add(Workbook::create());
  far->sheet(std::size_t{0})->set_value(1048575, 16383, Value(1.0));  // XFD1048576

  struct Case {
    Workbook* book;
    const char* formula;
    const char* want;
  } cases[] = {
      {near, "=t_shape(A:C)", "3x3"},                     // whole columns stop at the used rows
      {near, "=t_shape(A1:XFD1048576)", "3x2"},           // a huge range is cut to the used area
      {near, "=t_shape(A1:B2)", "2x2"},                   // an ordinary range is left as written
      {far, "=t_shape(A1:XFD1048576)", "#VALUE! ValueError: the range A1:XFD1048576 holds 17179869184 cells, "
                                        "more than the limit of 20000000 (setting calc.max_range_cells)"},
      {far, "=t_shape(A:CV)", "#VALUE! ValueError: the range A:CV holds 104857600 cells, more than "
                              "the limit of 20000000 (setting calc.max_range_cells)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(run(app, c.book, c.formula), c.want);
  }
}

// The text a formula gives (its error's description for an error).
std::string run_text(Application& app, Workbook* book, const std::string& formula) {
  HostCallContext ctx(app, Settings::global(), services(), Caller{book, book->sheet(std::size_t{0}), 10, 10});
  CallResult r = evaluate_formula(ctx, formula);
  if (auto* v = std::get_if<Value>(&r)) return v->is_error() ? describe_error(*v) : py_str(*v);
  return "not a value";
}

// What a function sees of a range is the same whether the range is read
// when the call is bound (every argument plain) or beforehand (another
// argument runs a function first): tables, arrays and lists alike, with
// blanks, "", dates, errors, shared texts and whole columns.
TEST(RangeLimit, ARangeReachesEveryKindOfParameterAlikeOnEitherPath) {
  auto show = [](const Value& v) { return std::string(py_type_name(v)) + ":" + py_repr(v) + " "; };
  auto seen = [&](ParamKind kind) {
    return [kind, show](CallContext&, const Args& a) -> CallResult {
      std::string out;
      if (kind == ParamKind::kTable) {
        const DataTable& t = a.table(0);
        for (std::size_t c = 0; c < t.cols(); ++c) {
          out += t.names()[c] + "|";
          for (std::size_t r = 0; r < t.rows(); ++r) out += show(t.at(r, c));
        }
      } else if (kind == ParamKind::kList) {
        for (const Value& v : a.list(0)) out += show(v);
      } else {
        const CellArray& c = a.array(0);
        out = std::to_string(c.rows()) + "x" + std::to_string(c.cols()) + " ";
        for (const Value& v : c.cells()) out += show(v);
      }
      // A long answer as its hash and its start (a cell holds 32,767 characters).
      if (out.size() > 1000) out = std::to_string(std::hash<std::string>{}(out)) + " " + out.substr(0, 400);
      return Value(out);
    };
  };
  Registry& reg = Registry::global();
  const std::pair<const char*, ParamKind> kinds[] = {
      {"t_seen_table", ParamKind::kTable}, {"t_seen_cells", ParamKind::kCells},
      {"t_seen_array", ParamKind::kArray}, {"t_seen_list", ParamKind::kList}};
  for (const auto& [name, kind] : kinds)
    reg.add_function({name, {req("data", kind), opt("unused", ParamKind::kAny, Value())}, "what it got",
                      std::string("=") + name + "(A1:B2)", seen(kind)});
  reg.add_function({"t_one", {}, "1", "=t_one()", [](CallContext&, const Args&) -> CallResult { return Value(1.0); }});

  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  const Value header[] = {Value("city"), Value(2024.0), Value::date(45351)};
  for (int c = 0; c < 3; ++c) ws->set_value(0, c, header[c]);
  for (int r = 1; r < 2000; ++r) {  // enough rows for several pieces of work
    ws->set_value(r, 0, Value(r % 7 == 0 ? std::string() : "城市" + std::to_string(r % 5)));
    if (r % 3 != 0) ws->set_value(r, 1, Value(r * 0.5));
    ws->set_value(r, 2, r % 11 == 0 ? Value::error(ErrorCode::kNA) : Value::date(45000 + r));
  }
  ws->set_value(2005, 3, Value(true));  // a cell beyond: whole columns run to row 2006

  for (const auto& [name, kind] : kinds) {
    for (const char* range : {"A1:C2000", "A:C", "B2:C3"}) {
      const std::string plain = std::string("=") + name + "(" + range + ")";
      const std::string read_first = std::string("=") + name + "(" + range + ",t_one())";
      SCOPED_TRACE(plain);
      const std::string got = run_text(app, book, plain);
      EXPECT_EQ(got, run_text(app, book, read_first));
      if (range[0] == 'A') EXPECT_NE(got.find("str:'城市1'"), std::string::npos) << got;
    }
  }
  // A function reading packed tables sees the same cells; its columns of
  // texts, numbers or dates with blanks come packed on either path, a column
  // holding an error does not.
  FunctionSpec packed{"t_seen_packed", {req("data", ParamKind::kTable), opt("unused", ParamKind::kAny, Value())},
                      "what it got, packed", "=t_seen_packed(A1:B2)",
                      [show](CallContext&, const Args& a) -> CallResult {
                        const DataTable& t = a.table(0);
                        std::string out;
                        for (std::size_t c = 0; c < t.cols(); ++c) {
                          out += t.names()[c] + "|";
                          for (std::size_t r = 0; r < t.rows(); ++r) out += show(t.cells(c)[r]);
                        }
                        if (out.size() > 1000) out = std::to_string(std::hash<std::string>{}(out)) + " " + out.substr(0, 400);
                        return Value(out);
                      }};
  packed.packed_ranges = true;
  reg.add_function(packed);
  FunctionSpec kinds_of{"t_packed_kinds", {req("data", ParamKind::kTable), opt("unused", ParamKind::kAny, Value())},
                        "P (packed), D (packed dates) or V (Values) per column", "=t_packed_kinds(A1:B2)",
                        [](CallContext&, const Args& a) -> CallResult {
                          const DataTable& t = a.table(0);
                          std::string out;
                          for (std::size_t c = 0; c < t.cols(); ++c)
                            out += !t.cells(c).is_packed() ? "V" : (t.cells(c).dates() ? "D" : "P");
                          return Value(out);
                        }};
  kinds_of.packed_ranges = true;
  reg.add_function(kinds_of);
  for (const char* range : {"A1:C2000", "A:C", "B2:C3", "C2:C10"}) {
    SCOPED_TRACE(range);
    const std::string plain = run_text(app, book, std::string("=t_seen_table(") + range + ")");
    EXPECT_EQ(run_text(app, book, std::string("=t_seen_packed(") + range + ")"), plain);
    EXPECT_EQ(run_text(app, book, std::string("=t_seen_packed(") + range + ",t_one())"), plain);
  }
  for (const auto& [range, want] : {std::pair{"A1:C2000", "PPV"}, {"A:D", "PPVV"}, {"C2:C10", "D"}, {"A1:B1", "PP"}}) {
    SCOPED_TRACE(range);
    EXPECT_EQ(run_text(app, book, std::string("=t_packed_kinds(") + range + ")"), want);
    EXPECT_EQ(run_text(app, book, std::string("=t_packed_kinds(") + range + ",t_one())"), want);
  }
  // The same for arrays: a function reading packed ranges sees the cells an
  // array of Values holds; an array packs whole (texts and blanks with
  // numbers or with dates) or not at all.
  FunctionSpec packed_cells{"t_seen_packed_cells",
                            {req("data", ParamKind::kCells), opt("unused", ParamKind::kAny, Value())},
                            "what it got, packed", "=t_seen_packed_cells(A1:B2)",
                            [show](CallContext&, const Args& a) -> CallResult {
                              const CellArray& c = a.array(0);
                              std::string out = std::to_string(c.rows()) + "x" + std::to_string(c.cols()) + " ";
                              for (std::size_t r = 0; r < c.rows(); ++r)
                                for (std::size_t k = 0; k < c.cols(); ++k) out += show(c.cell(r, k));
                              if (out.size() > 1000)
                                out = std::to_string(std::hash<std::string>{}(out)) + " " + out.substr(0, 400);
                              return Value(std::string(c.is_packed() ? "P " : "V ") + out);
                            }};
  packed_cells.packed_ranges = true;
  reg.add_function(packed_cells);
  for (const auto& [range, form] :
       {std::pair{"A1:B2000", "P "}, {"A:B", "P "}, {"A1:C2000", "V "}, {"C2:C10", "P "}, {"B2:C3", "V "}}) {
    SCOPED_TRACE(range);
    const std::string plain = run_text(app, book, std::string("=t_seen_cells(") + range + ")");
    EXPECT_EQ(run_text(app, book, std::string("=t_seen_packed_cells(") + range + ")"), form + plain);
    EXPECT_EQ(run_text(app, book, std::string("=t_seen_packed_cells(") + range + ",t_one())"), form + plain);
  }

  // The table's names and a few of its cells, spelled out.
  const std::string t = run_text(app, book, "=t_seen_table(A1:C4)");
  EXPECT_EQ(t, "city|str:'城市1' str:'城市2' str:'城市3' 2024|float:0.5 float:1.0 NoneType:None "
               "2024-02-29|datetime:datetime.datetime(2023, 3, 16, 0, 0) datetime:datetime.datetime(2023, 3, 17, 0, 0) "
               "datetime:datetime.datetime(2023, 3, 18, 0, 0) ");
}

}  // namespace
}  // namespace bx
