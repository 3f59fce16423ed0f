// RowSet: the rows (or the columns) of a cell array seen so far, compared
// cell by cell with Python's equality (1 == 1.0 == TRUE, a number never
// equals a text, texts exactly). One hash look-up per item.
//
// Holds a reference to the array, which must outlive the set. Not
// thread-safe; used within one call.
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

  std::size_t items() const { return hashes_.size(); }
  // Adds item i; true when no identical item was in the set.
  bool insert(std::uint32_t i);
  // How many items of the whole array are identical to each item (one pass;
  // use on a fresh set).
  std::vector<std::uint32_t> multiplicities();

 private:
  const Value& cell(std::uint32_t item, std::size_t k) const;
  bool same(std::uint32_t a, std::uint32_t b) const;

  const CellArray& a_;
  bool columns_;
  std::size_t length_;  // cells per item
  std::vector<std::size_t> hashes_;
  // Open addressing: slot holds item + 1 of a representative, 0 when free.
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  // Finds the representative identical to item i or the free slot for it.
  std::size_t probe(std::uint32_t i) const;
};

// A new array of the given rows of `a`, in the order given (rows may repeat).
// REQUIRES: every row < a.rows().
CellArray gather_rows(const CellArray& a, const std::vector<std::uint32_t>& rows);

}  // namespace bx::series
