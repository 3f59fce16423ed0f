// cellagg: conditional minimum and maximum. One registration table; the body
// lives in conditional_extremes.
#include <iostream>
#include <vector>

#include "cellfuncs/series/conditional_extremes.h"
#include "host/registry.h"

namespace bx::series {
namespace {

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

CallResult extreme(Extreme which, const Args& a) {
  std::vector<Operand> more;
  for (const Arg& r : a.rest()) more.push_back(operand(r, true));
  return conditional_extreme(which, operand(a.raw(0), true), operand(a.raw(1), true), operand(a.raw(2), true),
                             operand(a.raw(3), a.given(3)), operand(a.raw(4), a.given(4)), more, std::cout);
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
       [](CallContext&, const Args& a) -> CallResult { return extreme(Extreme::kMin, a); }},
      {"maxIfs", params(), "满足所有条件的单元格中的最大值", "=maxIfs(C2:C20,A2:A20,\"华东\",B2:B20,\"<>0\")",
       [](CallContext&, const Args& a) -> CallResult { return extreme(Extreme::kMax, a); }},
  };
  return kTable;
}

}  // namespace
}  // namespace bx::series

BRIVEX_MODULE(cellagg) {
  for (const auto& f : bx::series::table()) registry.add_function(f);
}
