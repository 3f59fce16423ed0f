#include "core/cell_array.h"

#include <algorithm>
#include <utility>

#include "core/bulk.h"

namespace bx {

CellArray::CellArray(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols) {
  resize_bulk(cells_.values_mut(), rows * cols);
}

CellArray::~CellArray() {
  // Large arrays often repeat a few hundred distinct texts: drop the cells
  // with one count change per run of a text rather than per cell (a packed
  // array's cells go the same way when its column goes), on a few threads.
  // An array of one piece or none (a formula's arguments, mostly) is left to
  // its column, which drops it the same way on this thread.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  if (cells_.is_packed() || cells_.size() <= kPiece) return;
  std::vector<Value>& cells = cells_.values_mut();
  const std::size_t n = cells.size();
  run_parallel((n + kPiece - 1) / kPiece, n, [&](std::size_t k) {
    release_values(cells.data() + k * kPiece, std::min(kPiece, n - k * kPiece));
  });
}

CellArray CellArray::from_rows(const std::vector<std::vector<Value>>& rows) {
  std::size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  CellArray a(rows.size(), cols);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) a.at(i, j) = rows[i][j];
  return a;
}

CellArray CellArray::column(std::vector<Value> values) {
  CellArray a;
  a.rows_ = values.size();
  a.cols_ = values.empty() ? 0 : 1;
  a.cells_ = TableColumn(std::move(values));
  return a;
}

CellArray CellArray::row(std::vector<Value> values) {
  CellArray a;
  a.cols_ = values.size();
  a.rows_ = values.empty() ? 0 : 1;
  a.cells_ = TableColumn(std::move(values));
  return a;
}

std::vector<Value> CellArray::row_values(std::size_t r) const {
  std::vector<Value> out;
  out.reserve(cols_);
  for (std::size_t c = 0; c < cols_; ++c) out.push_back(cell(r, c));
  return out;
}

std::vector<Value> CellArray::col_values(std::size_t c) const {
  std::vector<Value> out;
  out.reserve(rows_);
  for (std::size_t r = 0; r < rows_; ++r) out.push_back(cell(r, c));
  return out;
}

void to_cell_values(CellArray* a) {
  if (a->is_packed()) return;
  const std::vector<Value>& cells = std::as_const(*a).cells();
  auto first = std::find_if(cells.begin(), cells.end(), [](const Value& v) { return v.is_int(); });
  if (first == cells.end()) return;
  std::vector<Value>& mut = a->cells();
  for (std::size_t i = static_cast<std::size_t>(first - cells.begin()); i < mut.size(); ++i)
    if (mut[i].is_int()) mut[i] = cell_value(std::move(mut[i]));
}

}  // namespace bx
