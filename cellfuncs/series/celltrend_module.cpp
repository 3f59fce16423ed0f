// celltrend: series gap filling, seasonal decomposition and forecast
// worksheet functions. One registration table; the bodies live in trend_functions.
#include <string>
#include <vector>

#include "cellfuncs/series/trend_functions.h"
#include "core/excel_date.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"
#include "host/book/workbook.h"

namespace bx::series {
namespace {

const std::vector<FunctionSpec>& table() {
  static const std::vector<FunctionSpec> kTable = {
      {"fill_with_cs",
       {req("arr", ParamKind::kCells)},
       "用三次样条插值补齐序列中的空值",
       "=fill_with_cs(A2:A20)",
       [](CallContext&, const Args& a) -> CallResult { return fill_with_cs(a.array(0)); }},
      {"fill_with_knn",
       {req("arr1", ParamKind::kCells), req("arr2", ParamKind::kCells), opt("n_neighbors", ParamKind::kValue, Value(3))},
       "按参考序列用 K 近邻补齐序列中的空值",
       "=fill_with_knn(A2:A20,B2:B20,3)",
       [](CallContext&, const Args& a) -> CallResult {
         return fill_with_knn(a.array(0), a.array(1), a.value(2));
       }},
      {"seasonal_decom",
       {req("arr", ParamKind::kArray), req("ds", ParamKind::kValue), req("y", ParamKind::kValue),
        opt("period", ParamKind::kValue, Value(12))},
       "按移动平均把序列分解为趋势、季节性和残差",
       "=seasonal_decom(A1:B37,\"日期\",\"销量\",12)",
       // The dates of the result show as dates the way every date result
       // does, in the cells the result fills (see ResultWriter).
       [](CallContext&, const Args& a) -> CallResult {
         return seasonal_decom(a.array(0), a.value(1), a.value(2), a.value(3));
       }},
      {"prophet",
       {req("arr", ParamKind::kArray), req("ds", ParamKind::kValue), req("y", ParamKind::kValue),
        opt("periods", ParamKind::kValue, Value(365))},
       "用加法预测模型（分段线性趋势加年、周、日季节性）预测序列，给出预测值及其 80% 区间",
       "=prophet(A1:B37,\"月份\",\"销量\",90)",
       // The ds column: whole days show as days; a forecast by the hour
       // shows every row's time of day, midnight's included (the result
       // writer's rule for a column holding times).
       [](CallContext&, const Args& a) -> CallResult {
         return prophet(a.array(0), a.value(1), a.value(2), a.value(3));
       }},
  };
  return kTable;
}


// Example sheet: monthly sales over three years (decomposed and forecast 90
// days on), and a series with gaps filled both ways.
DemoSheet demo_sheet() {
  DemoSheet d{"序列", {{Value("月份"), Value("销量"), Value("参考"), Value("缺值序列")}}, {}};
  for (int m = 0; m < 36; ++m) {
    double season[] = {12, 9, 14, 18, 22, 27, 30, 29, 24, 19, 15, 20};
    Value gappy = (m % 4 == 2 || m == 35) ? Value() : Value(season[m % 12] + m * 0.8);
    d.rows.push_back({make_date(2022 + m / 12, m % 12 + 1, 1).to_value(), Value(season[m % 12] + m * 0.8 + (m % 5) * 0.3),
                      Value(m * 1.5), gappy});
  }
  d.formulas = {{0, 5, "=fill_with_cs(D2:D37)"},
                {0, 6, "=fill_with_knn(C2:C37,D2:D37,3)"},
                {0, 8, "=seasonal_decom(A1:B37,\"月份\",\"销量\",12)"},
                {0, 14, "=prophet(A1:B37,\"月份\",\"销量\",90)"}};
  return d;
}

}  // namespace
}  // namespace bx::series

BRIVEX_MODULE(celltrend) {
  for (const auto& f : bx::series::table()) registry.add_function(f);
  registry.add_demo_sheet(bx::series::demo_sheet());
}
