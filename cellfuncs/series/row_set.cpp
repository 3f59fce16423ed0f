#include "cellfuncs/series/row_set.h"

#include <algorithm>
#include <cstddef>

#include "core/bulk.h"
#include "core/table_hash.h"

namespace bx::series {

RowSet::RowSet(const CellArray& a, bool columns) {
  const std::size_t n = columns ? a.cols() : a.rows();
  const std::size_t length = columns ? a.rows() : a.cols();  // cells per item
  key_ = item_keys(
      n, length, [&](std::size_t item, std::size_t k) { return columns ? a.cell(k, item) : a.cell(item, k); },
      &keys_);
  seen_.assign(keys_, 0);
}

bool RowSet::insert(std::uint32_t i) {
  std::uint8_t& s = seen_[key_[i]];
  if (s) return false;
  s = 1;
  return true;
}

std::vector<std::uint32_t> RowSet::multiplicities() {
  std::vector<std::uint32_t> counts(keys_, 0);
  for (std::uint32_t k : key_) ++counts[k];
  std::vector<std::uint32_t> out(key_.size());
  for (std::size_t i = 0; i < key_.size(); ++i) out[i] = counts[key_[i]];
  return out;
}

namespace {

// Rows are copied in pieces of kPiece; while one piece is copied, the cells
// of the piece after next are fetched, so the copy seldom waits on memory.
constexpr std::size_t kPiece = 16;

template <class T>
void fetch_rows(const T* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) __builtin_prefetch(src + std::size_t{rows[i]} * cols);
}

// Calls copy(i, j) for consecutive pieces [i, j) of [begin, end), fetching
// ahead as said above.
template <class T, class Copy>
void copy_in_pieces(const T* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end,
                    Copy&& copy) {
  auto piece_end = [&](std::size_t i) { return std::min(end, i + kPiece); };
  fetch_rows(src, rows, cols, begin, piece_end(piece_end(begin)));
  for (std::size_t i = begin; i < end; i = piece_end(i)) {
    const std::size_t j = piece_end(i), k = piece_end(j);
    fetch_rows(src, rows, cols, k, piece_end(k));
    copy(i, j);
  }
}

}  // namespace

namespace {

// The rows of `src` (c cells a row) as an array of Values, filled in chunks
// of rows on a few threads, each writing only its own rows; read(cell) gives
// a cell as a Value to copy.
template <class T, class Read>
CellArray gather_in_chunks(const T* src, const std::vector<std::uint32_t>& rows, std::size_t c, Read&& read) {
  CellArray out(rows.size(), c);  // empty cells first
  Value* dst = out.cells().data();
  constexpr std::size_t kChunk = 1 << 14;
  run_parallel((rows.size() + kChunk - 1) / kChunk, rows.size() * c, [&](std::size_t k) {
    ValueCopier copier;  // the range outlives the copy: counts raised once per run of a text
    copy_in_pieces(src, rows.data(), c, k * kChunk, std::min(rows.size(), (k + 1) * kChunk),
                   [&](std::size_t i, std::size_t j) {
                     for (; i < j; ++i) {
                       const T* row = src + std::size_t{rows[i]} * c;
                       for (std::size_t q = 0; q < c; ++q) dst[i * c + q] = copier.copy(read(row[q]));
                     }
                   });
  });
  return out;
}

}  // namespace

CellArray gather_rows(const CellArray& a, const std::vector<std::uint32_t>& rows) {
  const std::size_t c = a.cols();
  if (c == 0 || rows.empty()) return CellArray(rows.size(), c);
  if (a.is_packed()) {
    const bool dates = a.stored().dates();
    return gather_in_chunks(a.stored().bits().data(), rows, c,
                            [dates](PackedCell::Bits cell) { return PackedCell::view(cell, dates); });
  }
  const std::size_t n = rows.size() * c;
  const Value* src = a.cells().data();
  constexpr std::size_t kParallelCells = 1 << 18;  // where run_parallel starts threads
  if (n >= kParallelCells && usable_processors() > 1)
    return gather_in_chunks(src, rows, c, [](const Value& cell) -> const Value& { return cell; });
  std::vector<Value> cells;
  reserve_bulk(cells, n);
  prefault(cells.data(), n * sizeof(Value));
  ValueCopier copier;
  copy_in_pieces(src, rows.data(), c, 0, rows.size(), [&](std::size_t i, std::size_t j) {
    for (; i < j; ++i) {
      const Value* row = src + std::size_t{rows[i]} * c;
      for (std::size_t q = 0; q < c; ++q) cells.push_back(copier.copy(row[q]));
    }
  });
  return CellArray(rows.size(), c, std::move(cells));
}

}  // namespace bx::series
