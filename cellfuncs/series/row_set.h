// RowSet: the rows (or the columns) of a cell array seen so far, compared
// cell by cell with Python's equality (1 == 1.0 == TRUE, a number never
// equals a text, texts exactly; NaN equals nothing).
//
// Made in one pass that gives every position's values ids (in the way
// pandas factorises a column) and then each item the id of its tuple of
// ids, so that finding a repeated item compares small integers rather than
// cells. Not thread-safe; used within one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cell_array.h"

namespace bx::series {

class RowSet {
 public:
  // Items are the rows of `a`, or its columns when `columns` is true.
  RowSet(const CellArray& a, bool columns);

  std::size_t items() const { return key_.size(); }
  // Adds item i; true when no identical item was in the set.
  bool insert(std::uint32_t i);
  // How many items of the whole array are identical to each item (one pass;
  // use on a fresh set).
  std::vector<std::uint32_t> multiplicities();

 private:
  // Every item's key: identical items share a key, keys numbered in order of
  // first appearance.
  std::vector<std::uint32_t> key_;
  std::vector<std::uint8_t> seen_;  // per key
  std::uint32_t keys_ = 0;
};

// A new array of the given rows of `a`, in the order given (rows may repeat).
// REQUIRES: every row < a.rows().
CellArray gather_rows(const CellArray& a, const std::vector<std::uint32_t>& rows);

}  // namespace bx::series
