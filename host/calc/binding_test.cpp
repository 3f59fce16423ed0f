// How a reference reaches a parameter: a call whose arguments run no
// function leaves its ranges, single cells included, in the sheet for the
// binding to read; any other call reads them first. Both must give every
// kind of parameter the same argument.
#include "host/calc/binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/application.h"
#include "host/book/workbook.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"

namespace bx {
namespace {

// What a function got: its kind of argument and every cell of it.
std::string describe(const Arg& a) {
  if (const auto* v = std::get_if<Value>(&a)) return "value " + std::string(py_type_name(*v)) + " " + py_repr(*v);
  if (const auto* c = std::get_if<CellArray>(&a)) {
    std::string s = "array " + std::to_string(c->rows()) + "x" + std::to_string(c->cols()) +
                    (c->is_packed() ? " packed" : "");
    for (std::size_t r = 0; r < c->rows(); ++r)
      for (std::size_t k = 0; k < c->cols(); ++k) s += " " + py_repr(c->cell(r, k));
    return s;
  }
  if (const auto* t = std::get_if<DataTable>(&a)) {
    std::string s = "table " + std::to_string(t->rows()) + " rows";
    for (std::size_t k = 0; k < t->cols(); ++k) {
      s += " [" + t->names()[k] + (t->cells(k).is_packed() ? " packed" : "");
      for (std::size_t r = 0; r < t->rows(); ++r) s += " " + py_repr(t->at(r, k));
      s += "]";
    }
    return s;
  }
  if (const auto* r = std::get_if<RangeArg>(&a))
    return "range " + r->sheet + " " + std::to_string(r->r0) + "," + std::to_string(r->c0) + ":" +
           std::to_string(r->r1) + "," + std::to_string(r->c1);
  std::string s = "list";
  for (const Value& v : std::get<std::vector<Value>>(a)) s += " " + py_repr(v);
  return s;
}

class ReferenceBinding : public ::testing::Test {
 protected:
  struct Kind {
    const char* name;
    ParamKind kind;
  };
  static constexpr Kind kKinds[] = {
      {"any", ParamKind::kAny},     {"value", ParamKind::kValue}, {"str", ParamKind::kStr},
      {"int", ParamKind::kInt},     {"float", ParamKind::kFloat}, {"bool", ParamKind::kBool},
      {"array", ParamKind::kArray}, {"cells", ParamKind::kCells}, {"table", ParamKind::kTable},
      {"list", ParamKind::kList},   {"range", ParamKind::kRange}, {"column", ParamKind::kColumn},
      {"title", ParamKind::kTitle},
  };
  static void SetUpTestSuite() {
    // b_<kind>(x, [also]) describes x; b_<kind>_packed the same for a
    // function that reads its ranges packed.
    for (const Kind& k : kKinds)
      for (bool packed : {false, true}) {
        FunctionSpec f{std::string("b_") + k.name + (packed ? "_packed" : ""),
                       {req("x", k.kind), opt("also", ParamKind::kAny, Value())},
                       "describes its argument",
                       "=b_any(1)",
                       [](CallContext&, const Args& a) -> CallResult { return Value(describe(a.raw(0))); }};
        f.packed_ranges = packed;
        Registry::global().add_function(f);
      }
  }
};

TEST_F(ReferenceBinding, LeftInTheSheetOrReadFirstAlike) {
  const Value contents[] = {Value(2.5),   Value(3.0),         Value("文本"), Value(),
                            Value(true),  Value::date(45351), Value::error(ErrorCode::kNA),
                            Value("")};
  const char* refs[] = {"A1", "$A$1", "A1:A1", "A1:B2", "A:A"};
  for (const Value& content : contents) {
    for (const char* ref : refs) {
      Application app;
      Workbook* book = app.add(Workbook::create());
      Worksheet* ws = book->sheet(std::size_t{0});
      ws->set_value(0, 0, content);
      ws->set_value(1, 1, Value("下"));
      // Row 3 down: each function twice, the reference left in the sheet
      // (column D) and read before the call because another argument runs
      // a function (column E).
      int row = 3;
      std::vector<std::string> names;
      for (const Kind& k : kKinds)
        for (const char* tail : {"", "_packed"}) {
          const std::string name = std::string("b_") + k.name + tail;
          ws->set_formula(row, 3, name + "(" + ref + ")");
          ws->set_formula(row, 4, name + "(" + ref + ",b_any(1))");
          names.push_back(name);
          ++row;
        }
      recalculate(app, *book);
      for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i] + "(" + ref + ") of " + py_repr(content));
        const int r = 3 + static_cast<int>(i);
        EXPECT_EQ(describe_error(ws->value(r, 3)), describe_error(ws->value(r, 4)));
        EXPECT_FALSE(ws->value(r, 3).is_empty());
      }
    }
  }
}

// A column argument names the column a header cell showing it names, the
// header row read as a table: a number as its whole or shortest form, a date
// as its day, a text as it is; a range of several cells is the argument
// rule's TypeError naming the parameter.
TEST(ColumnBinding, AnArgumentNamesTheColumnItsHeaderCellNames) {
  Registry::global().add_function({"b_col_of",
                                   {req("df", ParamKind::kTable), req("name", ParamKind::kColumn)},
                                   "the column the name finds",
                                   "=b_col_of(A1:B2,\"a\")",
                                   [](CallContext&, const Args& a) -> CallResult {
                                     const DataTable& t = a.table(0);
                                     return Value(a.str(1) + "=" + py_str(t.column(a.str(1)).at(0)));
                                   }});
  const Value headers[] = {Value(2021.0), Value(2.5), Value(1e20), Value(-0.1), Value::date(45351), Value("2021"),
                           Value(true)};
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  const int n = static_cast<int>(std::size(headers));
  for (int c = 0; c < n; ++c) {
    ws->set_value(0, c, headers[c]);
    ws->set_value(1, c, Value(static_cast<double>(c)));
  }
  const std::string table = "$A$1:$G$2";
  // Row 4: the header cell as a reference; row 5: the value typed; row 6 the
  // multi-cell ranges.
  const char* typed[] = {"2021", "2.5", "1E+20", "-0.1", "\"2024-02-29\"", "\"2021\"", "TRUE"};
  for (int c = 0; c < n; ++c) {
    const std::string cell = std::string(1, static_cast<char>('A' + c)) + "1";
    ws->set_formula(3, c, "b_col_of(" + table + "," + cell + ")");
    ws->set_formula(4, c, "b_col_of(" + table + "," + typed[c] + ")");
  }
  ws->set_formula(5, 0, "b_col_of(" + table + ",A1:B1)");
  recalculate(app, *book);
  const char* expected[] = {"2021=0.0", "2.5=1.0", "1e+20=2.0", "-0.1=3.0", "2024-02-29=4.0", "2021=0.0",
                            "TRUE=6.0"};
  for (int c = 0; c < n; ++c) {
    SCOPED_TRACE(py_repr(headers[c]));
    EXPECT_EQ(describe_error(ws->value(3, c)), expected[c]);
    EXPECT_EQ(describe_error(ws->value(4, c)), expected[c]);
  }
  EXPECT_EQ(describe_error(ws->value(5, 0)),
            "#VALUE! TypeError: Argument 'name' has incorrect type (expected a column name, got list)");
}

// A title argument is the text its cell shows: nothing for an empty cell or
// "", a number as the sheet shows it, a text as it is; an error cell is the
// call's error and a range of several cells the argument rule's TypeError.
TEST(ColumnBinding, ATitleIsTheTextItsCellShows) {
  Registry::global().add_function({"b_title",
                                   {req("title", ParamKind::kTitle)},
                                   "the title in brackets",
                                   "=b_title(\"t\")",
                                   [](CallContext&, const Args& a) -> CallResult {
                                     return Value("[" + a.str(0) + "]");
                                   }});
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  struct Case {
    Value held;
    const char* shown;
  } cases[] = {
      {Value(), "[]"},
      {Value(""), "[]"},
      {Value(2021.0), "[2021]"},
      {Value(2.5), "[2.5]"},
      {Value("销售"), "[销售]"},
      {Value(true), "[TRUE]"},
      {Value::date(45351), "[2024-02-29]"},
      {Value::error(ErrorCode::kNA), "#N/A"},
  };
  int row = 0;
  for (const auto& c : cases) {
    ws->set_value(row, 0, c.held);
    ws->set_formula(row, 1, "b_title(A" + std::to_string(row + 1) + ")");
    ++row;
  }
  ws->set_formula(row, 1, "b_title(A1:A2)");
  recalculate(app, *book);
  row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.held));
    EXPECT_EQ(describe_error(ws->value(row++, 1)), c.shown);
  }
  EXPECT_EQ(describe_error(ws->value(row, 1)),
            "#VALUE! TypeError: Argument 'title' has incorrect type (expected a single value, got list)");
}

// A typed reader asked for what its argument is not raises the argument
// rule's TypeError naming the parameter, never the variant's own error.
TEST(ColumnBinding, ReadersRefuseWhatTheArgumentIsNotByName) {
  Registry& r = Registry::global();
  r.add_function({"b_read",
                  {req("how", ParamKind::kStr), req("what")},
                  "reads its second argument as `how` says",
                  "=b_read(\"str\",1)",
                  [](CallContext&, const Args& a) -> CallResult {
                    const std::string& how = a.str(0);
                    if (how == "value") return a.value(1);
                    if (how == "str") return Value(a.str(1));
                    if (how == "int") return Value(a.integer(1));
                    if (how == "number") return Value(a.number(1));
                    if (how == "array") return Value(static_cast<double>(a.array(1).rows()));
                    if (how == "table") return Value(static_cast<double>(a.table(1).rows()));
                    return Value(static_cast<double>(a.list(1).size()));
                  }});
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  struct Case {
    const char* formula;
    const char* shown;
  } cases[] = {
      {"b_read(\"value\",A1:A2)", "(expected a single value, got list)"},
      {"b_read(\"str\",A1:A2)", "(expected a single value, got list)"},
      {"b_read(\"str\",3)", "(expected str, got float)"},
      {"b_read(\"int\",\"x\")", "(expected int, got str)"},
      {"b_read(\"int\",2.0)", "(expected int, got float)"},
      {"b_read(\"number\",\"x\")", "(expected float, got str)"},
      {"b_read(\"array\",1)", "(expected a range, got float)"},
      {"b_read(\"table\",A1:A2)", "(expected a table, got list)"},
      {"b_read(\"list\",TRUE)", "(expected list, got bool)"},
  };
  int row = 3;
  for (const auto& c : cases) ws->set_formula(row++, 0, c.formula);
  recalculate(app, *book);
  row = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(describe_error(ws->value(row++, 0)),
              std::string("#VALUE! TypeError: Argument 'what' has incorrect type ") + c.shown);
  }
}

// With tables_need_rows a table without rows under its header is refused by
// its range once every argument passed the argument rule; one row runs.
TEST(ColumnBinding, ATableWithoutRowsIsRefusedByItsRange) {
  FunctionSpec f{"b_rows",
                 {req("df", ParamKind::kTable), opt("title", ParamKind::kStr, "")},
                 "counts rows",
                 "=b_rows(A1:B3)",
                 [](CallContext&, const Args& a) -> CallResult {
                   return Value(static_cast<double>(a.table(0).rows()));
                 }};
  f.tables_need_rows = true;
  Registry::global().add_function(f);
  Application app;
  Workbook* book = app.add(Workbook::create());
  Worksheet* ws = book->sheet(std::size_t{0});
  Worksheet* data = book->add_sheet("数 据", 1).value();
  data->set_value(0, 0, Value("a"));
  data->set_value(0, 1, Value("b"));
  data->set_value(2, 3, Value("far"));
  const std::string refused = "#VALUE! ValueError: 数据区域 '数 据'!A1:B";
  const std::string tail = " 没有数据行（表头下面是空的），没有可画的内容";
  struct Case {
    const char* formula;
    std::string shown;
  } cases[] = {
      {"b_rows('数 据'!A1:B1)", refused + "1" + tail},
      {"b_rows('数 据'!A1:B3)", refused + "3" + tail},  // blank rows below the header
      {"b_rows('数 据'!A1:B1,5)", "#VALUE! TypeError: Argument 'title' has incorrect type (expected str, got float)"},
      {"b_rows({\"a\",\"b\"})", "#VALUE! ValueError: 参数 df 的表" + tail},
      {"b_rows({\"a\",\"b\";1,2})", "1.0"},
  };
  int row = 0;
  for (const auto& c : cases) ws->set_formula(row++, 0, c.formula);
  recalculate(app, *book);
  row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(describe_error(ws->value(row++, 0)), c.shown);
  }
}

}  // namespace
}  // namespace bx
