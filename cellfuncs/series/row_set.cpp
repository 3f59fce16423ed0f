#include "cellfuncs/series/row_set.h"

#include <algorithm>

#include "cellfuncs/series/py_convert.h"
#include "core/bulk.h"

namespace bx::series {

RowSet::RowSet(const CellArray& a, bool columns)
    : a_(a), columns_(columns), length_(columns ? a.rows() : a.cols()) {
  const std::size_t n = columns ? a.cols() : a.rows();
  hashes_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t h = 0xcbf29ce484222325ULL;
    for (std::size_t k = 0; k < length_; ++k) h = (h ^ py_hash(cell(i, k))) * 0x100000001b3ULL;
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    hashes_[i] = h ^ (h >> 31);
  }
  std::size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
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

std::size_t RowSet::probe(std::uint32_t i) const {
  std::size_t s = hashes_[i] & mask_;
  while (slots_[s] != 0 && !same(slots_[s] - 1, i)) s = (s + 1) & mask_;
  return s;
}

bool RowSet::insert(std::uint32_t i) {
  std::size_t s = probe(i);
  if (slots_[s] != 0) return false;
  slots_[s] = i + 1;
  return true;
}

std::vector<std::uint32_t> RowSet::multiplicities() {
  // Count per representative, kept in a slot-parallel array.
  std::vector<std::uint32_t> counts(slots_.size(), 0), slot_of(items());
  for (std::uint32_t i = 0; i < items(); ++i) {
    std::size_t s = probe(i);
    if (slots_[s] == 0) slots_[s] = i + 1;
    ++counts[s];
    slot_of[i] = static_cast<std::uint32_t>(s);
  }
  std::vector<std::uint32_t> out(items());
  for (std::uint32_t i = 0; i < items(); ++i) out[i] = counts[slot_of[i]];
  return out;
}

CellArray gather_rows(const CellArray& a, const std::vector<std::uint32_t>& rows) {
  CellArray out(rows.size(), a.cols());
  const std::size_t c = a.cols();
  if (c == 0) return out;
  const Value* src = a.cells().data();
  Value* dst = out.cells().data();
  // Chunks of rows on a few threads; each writes only its own rows.
  constexpr std::size_t kChunk = 1 << 14, kAhead = 8;
  run_parallel((rows.size() + kChunk - 1) / kChunk, rows.size() * c, [&](std::size_t k) {
    const std::size_t end = std::min(rows.size(), (k + 1) * kChunk);
    for (std::size_t i = k * kChunk; i < end; ++i) {
      if (i + kAhead < end) __builtin_prefetch(src + rows[i + kAhead] * c);
      std::copy_n(src + rows[i] * c, c, dst + i * c);
    }
  });
  return out;
}

}  // namespace bx::series
