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
      {"list", ParamKind::kList},   {"range", ParamKind::kRange},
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

}  // namespace
}  // namespace bx
