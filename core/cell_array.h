// CellArray: a two-dimensional array of cell values, rows first. What the
// host passes for a range where no table is meant, and what a function returns
// to spill into the cells below and right of its caller.
//
// The cells are kept as Values or, for an array of texts, numbers (or
// dates) and blanks, packed 8 bytes a cell (see TableColumn): cell() reads
// either form; cells() and at() give Values (a packed array unpacks a copy
// once, or unpacks in place when changed).
#pragma once

#include <cstddef>
#include <vector>

#include "core/table_column.h"
#include "core/value.h"

namespace bx {

class CellArray {
 public:
  CellArray() = default;
  CellArray(const CellArray&) = default;
  CellArray(CellArray&&) noexcept = default;
  CellArray& operator=(const CellArray&) = default;
  CellArray& operator=(CellArray&&) noexcept = default;
  ~CellArray();
  CellArray(std::size_t rows, std::size_t cols);
  // An array over cells already laid out rows first.
  // REQUIRES: cells.size() == rows * cols.
  CellArray(std::size_t rows, std::size_t cols, std::vector<Value> cells)
      : rows_(rows), cols_(cols), cells_(std::move(cells)) {}
  // The same over cells in either form. REQUIRES: cells.size() == rows * cols.
  CellArray(std::size_t rows, std::size_t cols, TableColumn cells)
      : rows_(rows), cols_(cols), cells_(std::move(cells)) {}
  // Rows of possibly different lengths; short rows are padded with empties.
  static CellArray from_rows(const std::vector<std::vector<Value>>& rows);
  // A single column (n x 1) or a single row (1 x n).
  static CellArray column(std::vector<Value> values);
  static CellArray row(std::vector<Value> values);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.size() == 0; }

  // REQUIRES: r < rows(), c < cols().
  Value& at(std::size_t r, std::size_t c) { return cells_.values_mut()[r * cols_ + c]; }
  const Value& at(std::size_t r, std::size_t c) const { return cells_.values()[r * cols_ + c]; }
  // The cell in the array's own form, without unpacking.
  CellView cell(std::size_t r, std::size_t c) const { return cells_[r * cols_ + c]; }
  // All cells in row-major order (sheet order).
  const std::vector<Value>& cells() const { return cells_.values(); }
  std::vector<Value>& cells() { return cells_.values_mut(); }
  // The cells in their own form.
  const TableColumn& stored() const { return cells_; }
  bool is_packed() const { return cells_.is_packed(); }
  // Packs the cells when they allow it; true when packed afterwards.
  bool pack() { return cells_.pack(); }
  std::vector<Value> row_values(std::size_t r) const;
  std::vector<Value> col_values(std::size_t c) const;

  bool operator==(const CellArray& o) const { return rows_ == o.rows_ && cols_ == o.cols_ && cells() == o.cells(); }

 private:
  std::size_t rows_ = 0, cols_ = 0;
  TableColumn cells_;
};

// Turns the cells into what cells hold (cell_value): integers become
// numbers. A packed array holds none and is left as it is; an array without
// integers is only read.
void to_cell_values(CellArray* a);

}  // namespace bx
