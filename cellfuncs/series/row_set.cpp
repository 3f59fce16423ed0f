#include "cellfuncs/series/row_set.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>

#include "cellfuncs/series/py_convert.h"
#include "core/bulk.h"
#include "core/table_hash.h"

namespace bx::series {

RowSet::RowSet(const CellArray& a, bool columns) {
  const std::size_t n = columns ? a.cols() : a.rows();
  const std::size_t length = columns ? a.rows() : a.cols();  // cells per item
  auto cell = [&](std::size_t item, std::size_t k) -> const Value& { return columns ? a.at(k, item) : a.at(item, k); };
  key_.resize(n);
  if (length == 0) {
    // Items without cells are all alike.
    std::fill(key_.begin(), key_.end(), 0);
    keys_ = n > 0 ? 1 : 0;
  } else if (columns || length > 64) {
    // Few items of many cells (columns, or very wide rows): one coder for
    // every cell, then each item's sequence of ids looked up whole.
    ValueCoder coder;
    std::vector<std::uint32_t> ids(n * length);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < length; ++k) ids[i * length + k] = coder.id(cell(i, k));
    GroupIndex index;
    std::vector<std::size_t> first;  // per key: its first item
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t* seq = ids.data() + i * length;
      std::size_t h = 0;
      for (std::size_t k = 0; k < length; ++k) h = hash_combine(h, seq[k]);
      auto [key, added] = index.find_or_add(h, [&](std::uint32_t g) {
        return std::equal(seq, seq + length, ids.data() + first[g] * length);
      });
      if (added) first.push_back(i);
      key_[i] = key;
    }
  } else if (n > 0) {
    // Each position's value ids (positions side by side on several
    // processors), then each row's ids read as the digits of one number in
    // mixed radix, renumbered densely in order of first appearance.
    // (Arrays left unfilled until written: zeroing them first would only
    // cost time.)
    std::vector<std::unique_ptr<std::uint32_t[]>> ids(length);
    std::vector<std::uint64_t> radix(length);
    run_parallel(length, n * length, [&](std::size_t k) {
      ValueCoder coder;
      ids[k].reset(new std::uint32_t[n]);
      std::uint32_t* out = ids[k].get();
      for (std::size_t i = 0; i < n; ++i) out[i] = coder.id(cell(i, k));
      radix[k] = coder.size();
    });
    std::unique_ptr<std::uint64_t[]> number_store(new std::uint64_t[n]);
    std::uint64_t* number = number_store.get();
    std::uint64_t range = 1;  // numbers so far are below this
    auto renumber = [&] {
      PairCoder coder(std::min<std::uint64_t>(range, n));
      for (std::size_t i = 0; i < n; ++i)
        number[i] = coder.id(static_cast<std::uint32_t>(number[i] >> 32), static_cast<std::uint32_t>(number[i]));
      return std::uint64_t{coder.size()};
    };
    for (std::size_t i = 0; i < n; ++i) number[i] = ids[0][i];
    range = radix[0];
    ids[0].reset();
    for (std::size_t k = 1; k < length; ++k) {
      if (range > ~std::uint64_t{0} / radix[k]) range = renumber();  // the digits would overflow
      const std::uint32_t* digit = ids[k].get();
      for (std::size_t i = 0; i < n; ++i) number[i] = number[i] * radix[k] + digit[i];
      range *= radix[k];
      ids[k].reset();
    }
    if (range <= 4 * std::uint64_t{n} + 1024) {
      // Few possible numbers: a direct table of their ids.
      constexpr std::uint32_t kNone = ~std::uint32_t{0};
      std::vector<std::uint32_t> id_of(range, kNone);
      std::uint32_t next = 0;
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t& id = id_of[number[i]];
        if (id == kNone) id = next++;
        key_[i] = id;
      }
    } else {
      // Open addressing over the rows: a slot holds row + 1 of the first row
      // with its number; room for every row to differ, so no growing.
      std::size_t cap = 1024;
      while (cap < 2 * n) cap <<= 1;
      const std::size_t mask = cap - 1;
      std::vector<std::uint32_t> slots(cap, 0);
      std::uint32_t next = 0;
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t s = mix_hash(number[i]) & mask;
        while (slots[s] != 0 && number[slots[s] - 1] != number[i]) s = (s + 1) & mask;
        if (slots[s] == 0) {
          slots[s] = static_cast<std::uint32_t>(i + 1);
          key_[i] = next++;
        } else {
          key_[i] = key_[slots[s] - 1];
        }
      }
    }
  }
  for (std::uint32_t k : key_) keys_ = std::max(keys_, k + 1);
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

void fetch_rows(const Value* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) __builtin_prefetch(src + std::size_t{rows[i]} * cols);
}

// Calls copy(i, j) for consecutive pieces [i, j) of [begin, end), fetching
// ahead as said above.
template <class Copy>
void copy_in_pieces(const Value* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end,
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

CellArray gather_rows(const CellArray& a, const std::vector<std::uint32_t>& rows) {
  const std::size_t c = a.cols();
  if (c == 0 || rows.empty()) return CellArray(rows.size(), c);
  const std::size_t n = rows.size() * c;
  const Value* src = a.cells().data();
  constexpr std::size_t kParallelCells = 1 << 18;  // where run_parallel starts threads
  if (n >= kParallelCells && usable_processors() > 1) {
    // Empty cells first, then chunks of rows filled on a few threads; each
    // writes only its own rows.
    CellArray out(rows.size(), c);
    Value* dst = out.cells().data();
    constexpr std::size_t kChunk = 1 << 14;
    run_parallel((rows.size() + kChunk - 1) / kChunk, n, [&](std::size_t k) {
      ValueCopier copier;  // the range outlives the copy: counts raised once per run of a text
      copy_in_pieces(src, rows.data(), c, k * kChunk, std::min(rows.size(), (k + 1) * kChunk),
                     [&](std::size_t i, std::size_t j) {
                       for (; i < j; ++i) {
                         const Value* row = src + std::size_t{rows[i]} * c;
                         for (std::size_t q = 0; q < c; ++q) dst[i * c + q] = copier.copy(row[q]);
                       }
                     });
    });
    return out;
  }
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
