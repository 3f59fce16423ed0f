/*
 * Checks the arguments, builds a RowSet over the rows or columns of the range, and picks item
 * indices. With exactly_once it keeps items of multiplicity 1; otherwise it keeps each first
 * occurrence. Kept rows are gathered, and kept columns are copied out as columns.
 */
#include "cellfuncs/series/unique_rows.h"

#include <vector>

#include "cellfuncs/series/row_set.h"
#include "core/bulk.h"
#include "core/status.h"

namespace bx::series {

CellArray unique_items(const CellArray* range, const Value& by_column, const Value& exactly_once) {
  // Checks run in order: range, by_column, exactly_once; the first failing check supplies the
  // message.
  if (range == nullptr) raise_assertion("excel_range 必须是二维数组");
  if (!by_column.is_bool()) raise_assertion("by_column 必须是布尔值");
  if (!exactly_once.is_bool()) raise_assertion("exactly_once 必须是布尔值");
  const bool columns = by_column.as_bool();
  RowSet set(*range, columns);
  std::vector<std::uint32_t> kept;
  if (exactly_once.as_bool()) {
    std::vector<std::uint32_t> mult = set.multiplicities();
    for (std::uint32_t i = 0; i < mult.size(); ++i)
      if (mult[i] == 1) kept.push_back(i);
  } else {
    // insert returns true only for an item not seen before, which keeps the first occurrence.
    for (std::uint32_t i = 0; i < set.items(); ++i)
      if (set.insert(i)) kept.push_back(i);
  }
  // A range of zero rows taken by column gives a 0 x 0 result even when columns were kept.
  if (kept.empty() || (columns && range->rows() == 0)) return CellArray();
  if (columns) {
    std::vector<Value> cells;
    reserve_bulk(cells, range->rows() * kept.size());
    // Row-major output: for each range row, the kept columns in kept order.
    for (std::size_t r = 0; r < range->rows(); ++r)
      for (std::size_t j = 0; j < kept.size(); ++j) cells.push_back(range->cell(r, kept[j]));
    return CellArray(range->rows(), kept.size(), std::move(cells));
  }
  return gather_rows(*range, kept);
}

}  // namespace bx::series
