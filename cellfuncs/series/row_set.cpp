#include "cellfuncs/series/row_set.h"

#include "cellfuncs/series/py_convert.h"

namespace bx::series {

RowSet::RowSet(const CellArray& a, bool columns)
    : a_(a), columns_(columns), length_(columns ? a.rows() : a.cols()), seen_(16, Hash{this}, Eq{this}) {
  const std::size_t n = columns ? a.cols() : a.rows();
  hashes_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t h = 0xcbf29ce484222325ULL;
    for (std::size_t k = 0; k < length_; ++k) h = (h ^ py_hash(cell(i, k))) * 0x100000001b3ULL;
    hashes_[i] = h ^ (h >> 29);
  }
  seen_.reserve(n);
}

const Value& RowSet::cell(std::uint32_t item, std::size_t k) const {
  return columns_ ? a_.at(k, item) : a_.at(item, k);
}

bool RowSet::same(std::uint32_t a, std::uint32_t b) const {
  if (hashes_[a] != hashes_[b]) return false;
  for (std::size_t k = 0; k < length_; ++k)
    if (!py_equal(cell(a, k), cell(b, k))) return false;
  return true;
}

bool RowSet::insert(std::uint32_t i) { return seen_.emplace(i, 1).second; }

std::vector<std::uint32_t> RowSet::multiplicities() {
  // Map value: the group number of the representative; counts per group.
  std::vector<std::uint32_t> group(items()), counts;
  for (std::uint32_t i = 0; i < items(); ++i) {
    auto [it, added] = seen_.emplace(i, static_cast<std::uint32_t>(counts.size()));
    if (added) counts.push_back(0);
    group[i] = it->second;
    ++counts[it->second];
  }
  std::vector<std::uint32_t> out(items());
  for (std::uint32_t i = 0; i < items(); ++i) out[i] = counts[group[i]];
  return out;
}

}  // namespace bx::series
