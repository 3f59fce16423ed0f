// Ranges over a sheet with one far cell: whole rows and columns and huge
// explicit ranges are cut to the used area, and what stays too large is a
// cell error before any cell is built (never gigabytes, never an abort).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bx
