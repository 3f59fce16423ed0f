// RowSet: the rows (or the columns) of a cell array seen so far, compared
// cell by cell with Python's equality (1 == 1.0 == TRUE, a number never
// equals a text, texts exactly). One hash look-up per item.
//
// Holds a reference to the array, which must outlive the set. Not
// thread-safe; used within one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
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

  struct Hash {
    const RowSet* set;
    std::size_t operator()(std::uint32_t i) const { return set->hashes_[i]; }
  };
  struct Eq {
    const RowSet* set;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return set->same(a, b); }
  };

  const CellArray& a_;
  bool columns_;
  std::size_t length_;  // cells per item
  std::vector<std::size_t> hashes_;
  std::unordered_map<std::uint32_t, std::uint32_t, Hash, Eq> seen_;  // representative -> count
};

}  // namespace bx::series
