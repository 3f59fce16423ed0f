// cellsieve: row sorting, top-N and unique rows. One registration table; the
// bodies live in row_order and unique_rows.
#include <vector>

#include "cellfuncs/series/row_order.h"
#include "cellfuncs/series/unique_rows.h"
#include "host/calc/registry.h"

namespace bx::series {
namespace {

// Gives the first argument as a cell array, or null when it did not arrive as one. The sort and
// unique bodies receive the pointer as it is.
const CellArray* range_arg(const Args& a) { return std::get_if<CellArray>(&a.raw(0)); }

const std::vector<FunctionSpec>& table() {
  // Rebuilt on every call, but only the first call's copy is used, because kTable is initialised
  // once.
  const ParamSpec range = req("excel_range", ParamKind::kArray);
  // The three read their ranges cell by cell: large ranges reach them packed.
  static const std::vector<FunctionSpec> kTable = reading_packed_ranges({
      {"sort",
       {range, req("sort_column", ParamKind::kValue), opt("ascending", ParamKind::kValue, Value(true)),
        opt("sort_column2", ParamKind::kValue, Value(), true), opt("ascending2", ParamKind::kValue, Value(true))},
       "按一列（可再按第二列）排序区域的行",
       "=sort(A2:C20,2,FALSE)",
       [](CallContext&, const Args& a) -> CallResult {
         // Omitted optional arguments arrive as their defaults: true for ascending, an empty Value
         // for sort_column2.
         return sort_rows(range_arg(a), a.value(1), a.value(2),
                          a.value(3), a.value(4));
       }},
      {"sortN",
       {range, opt("n", ParamKind::kValue, Value(1)), opt("mode", ParamKind::kValue, Value(0)),
        opt("sort_column1", ParamKind::kValue, Value(), true), opt("ascending1", ParamKind::kValue, Value(true)),
        opt("sort_column2", ParamKind::kValue, Value(), true), opt("ascending2", ParamKind::kValue, Value(true))},
       "排序后取前 N 行（并列、去重或全部）",
       "=sortN(A2:C20,3,1,2,FALSE)",
       [](CallContext&, const Args& a) -> CallResult {
         // Defaults reach sort_n unchanged: n 1, mode 0, empty sort columns and true for both
         // ascending flags.
         return sort_n(range_arg(a), a.value(1), a.value(2), a.value(3),
                       a.value(4), a.value(5), a.value(6));
       }},
      {"unique",
       {range, opt("by_column", ParamKind::kValue, Value(false)), opt("exactly_once", ParamKind::kValue, Value(false))},
       "去掉重复的行（或列），或只留只出现一次的",
       "=unique(A2:B20)",
       [](CallContext&, const Args& a) -> CallResult {
         // by_column and exactly_once both default to false.
         return unique_items(range_arg(a), a.value(1), a.value(2));
       }},
  }, {"sort", "sortN", "unique"});
  return kTable;
}


// Rows 2 and 7 are both 李四, 92, 乙, so unique has a duplicate to drop, and three scores of 92 tie
// for sortN. The four results start four columns apart.
DemoSheet demo_sheet() {
  DemoSheet d{"排序去重", {{Value("姓名"), Value("分数"), Value("组")}}, {}};
  const char* names[] = {"张三", "李四", "王五", "赵六", "钱七", "孙八", "李四"};
  double scores[] = {88, 92, 75, 92, 60, 81, 92};
  const char* groups[] = {"甲", "乙", "甲", "丙", "乙", "甲", "乙"};
  for (int i = 0; i < 7; ++i) d.rows.push_back({Value(names[i]), Value(scores[i]), Value(groups[i])});
  d.formulas = {{0, 4, "=sort(A2:C8,2,FALSE,1,TRUE)"},
                {0, 8, "=sortN(A2:C8,2,1,2,FALSE)"},
                {0, 12, "=unique(A2:C8)"},
                {0, 16, "=unique(C2:C8,FALSE,TRUE)"}};
  return d;
}

}  // namespace
}  // namespace bx::series

BRIVEX_MODULE(cellsieve) {
  for (const auto& f : bx::series::table()) registry.add_function(f);
  registry.add_demo_sheet(bx::series::demo_sheet());
}
