// cellagg: conditional minimum and maximum. One registration table; the body
// lives in conditional_extremes.
#include <vector>

#include "cellfuncs/series/conditional_extremes.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"

namespace bx::series {
namespace {

// An array argument contributes all its cells and sets single to false. A lone value becomes one
// cell, and single is left as Operand sets it. The caller decides given.
Operand operand(const Arg& arg, bool given) {
  Operand o;
  o.given = given;
  if (const auto* a = std::get_if<CellArray>(&arg)) {
    o.cells = a->cells();
    o.single = false;
  } else {
    o.cells = {std::get<Value>(arg)};
  }
  return o;
}

CallResult extreme(Extreme which, CallContext& ctx, const Args& a) {
  std::vector<Operand> more;
  // Arguments past the fifth come from rest() and are all marked given; they are read as
  // alternating ranges and criteria.
  for (const Arg& r : a.rest()) more.push_back(operand(r, true));
  // The first three arguments are required and always passed as given. The fourth and fifth carry
  // a.given, so an omitted pair can be told apart from one passed empty.
  return conditional_extreme(which, operand(a.raw(0), true), operand(a.raw(1), true), operand(a.raw(2), true),
                             operand(a.raw(3), a.given(3)), operand(a.raw(4), a.given(4)), more, ctx.diagnostics());
}

std::vector<ParamSpec> params() {
  return {req("excel_range"),
          req("criteria_range1"),
          req("criterion1"),
          opt("criteria_range2", ParamKind::kAny, Value(), true),
          opt("criterion2", ParamKind::kAny, Value(), true),
          {"more_criteria_ranges_and_criteria", ParamKind::kRest, std::nullopt, true}};
}

const std::vector<FunctionSpec>& table() {
  static const std::vector<FunctionSpec> kTable = {
      {"minIfs", params(), "满足所有条件的单元格中的最小值", "=minIfs(C2:C20,A2:A20,\"华东\",B2:B20,\">=100\")",
       [](CallContext& ctx, const Args& a) -> CallResult { return extreme(Extreme::kMin, ctx, a); }},
      {"maxIfs", params(), "满足所有条件的单元格中的最大值", "=maxIfs(C2:C20,A2:A20,\"华东\",B2:B20,\"<>0\")",
       [](CallContext& ctx, const Args& a) -> CallResult { return extreme(Extreme::kMax, ctx, a); }},
  };
  return kTable;
}


// Sales are 100 + 37 * ((i * 5) % 7), so i = 0 to 5 gives 100, 285, 211, 137, 322 and 248. Three
// of the rows are in 华东.
DemoSheet demo_sheet() {
  DemoSheet d{"条件极值", {{Value("区域"), Value("月份"), Value("销售额")}}, {}};
  const char* areas[] = {"华东", "华南", "华东", "华北", "华东", "华南"};
  for (int i = 0; i < 6; ++i) d.rows.push_back({Value(areas[i]), Value(i + 1.0), Value(100.0 + 37 * ((i * 5) % 7))});
  d.rows.push_back({});
  d.rows.push_back({Value("华东最小"), Value("华东 3 月起最大"), Value("非华南最小")});
  d.formulas = {{8, 0, "=minIfs(C2:C7,A2:A7,\"华东\")"},
                {8, 1, "=maxIfs(C2:C7,A2:A7,\"华东\",B2:B7,\">=3\")"},
                {8, 2, "=minIfs(C2:C7,A2:A7,\"<>华南\")"}};
  return d;
}

}  // namespace
}  // namespace bx::series

// Adds each of the two table functions to the registry, then the demo sheet.
BRIVEX_MODULE(cellagg) {
  for (const auto& f : bx::series::table()) registry.add_function(f);
  registry.add_demo_sheet(bx::series::demo_sheet());
}
