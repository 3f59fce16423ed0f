#include "cellfuncs/series/row_set.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>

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

namespace {

// The cells of the chosen rows, one after another, as read by a vector's
// range constructor: it copy-constructs each cell straight into the new
// storage, with no default cells to fill and overwrite first. Stepping keeps
// the row and column so that no division is needed per cell.
class GatheredCells {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = const Value*;
  using reference = const Value&;

  GatheredCells(const Value* src, const std::uint32_t* rows, std::size_t cols, std::size_t pos)
      : src_(src), rows_(rows), cols_(cols) { seek(pos); }

  reference operator*() const { return src_[std::size_t{rows_[row_]} * cols_ + col_]; }
  reference operator[](difference_type k) const { return *(*this + k); }
  GatheredCells& operator++() {
    if (++col_ == cols_) col_ = 0, ++row_;
    return *this;
  }
  GatheredCells operator++(int) { auto t = *this; ++*this; return t; }
  GatheredCells& operator+=(difference_type k) { seek(pos() + static_cast<std::size_t>(k)); return *this; }
  GatheredCells& operator-=(difference_type k) { seek(pos() - static_cast<std::size_t>(k)); return *this; }
  GatheredCells& operator--() { return *this -= 1; }
  GatheredCells operator--(int) { auto t = *this; --*this; return t; }
  GatheredCells operator+(difference_type k) const { auto t = *this; return t += k; }
  friend GatheredCells operator+(difference_type k, const GatheredCells& it) { return it + k; }
  GatheredCells operator-(difference_type k) const { auto t = *this; return t -= k; }
  difference_type operator-(const GatheredCells& o) const {
    return static_cast<difference_type>(pos()) - static_cast<difference_type>(o.pos());
  }
  bool operator==(const GatheredCells& o) const { return row_ == o.row_ && col_ == o.col_; }
  auto operator<=>(const GatheredCells& o) const { return pos() <=> o.pos(); }

 private:
  std::size_t pos() const { return row_ * cols_ + col_; }
  void seek(std::size_t p) { row_ = p / cols_, col_ = p % cols_; }
  const Value* src_;
  const std::uint32_t* rows_;
  std::size_t cols_, row_ = 0, col_ = 0;
};

// Rows are copied in pieces of kPiece; while one piece is copied, the cells
// of the piece after next and the shared texts of the next piece (a copy of
// a text raises its count) are fetched, so the copy seldom waits on memory.
constexpr std::size_t kPiece = 16;

void fetch_rows(const Value* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) __builtin_prefetch(src + std::size_t{rows[i]} * cols);
}

void fetch_texts(const Value* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i)
    for (const Value* v = src + std::size_t{rows[i]} * cols, *e = v + cols; v != e; ++v)
      if (v->is_text()) __builtin_prefetch(&v->as_text());
}

// Calls copy(i, j) for consecutive pieces [i, j) of [begin, end), fetching
// ahead as said above.
template <class Copy>
void copy_in_pieces(const Value* src, const std::uint32_t* rows, std::size_t cols, std::size_t begin, std::size_t end,
                    Copy&& copy) {
  auto piece_end = [&](std::size_t i) { return std::min(end, i + kPiece); };
  fetch_rows(src, rows, cols, begin, piece_end(piece_end(begin)));
  fetch_texts(src, rows, cols, begin, piece_end(begin));
  for (std::size_t i = begin; i < end; i = piece_end(i)) {
    const std::size_t j = piece_end(i), k = piece_end(j);
    fetch_rows(src, rows, cols, k, piece_end(k));
    fetch_texts(src, rows, cols, j, k);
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
      copy_in_pieces(src, rows.data(), c, k * kChunk, std::min(rows.size(), (k + 1) * kChunk),
                     [&](std::size_t i, std::size_t j) {
                       for (; i < j; ++i) std::copy_n(src + std::size_t{rows[i]} * c, c, dst + i * c);
                     });
    });
    return out;
  }
  std::vector<Value> cells;
  reserve_bulk(cells, n);
  prefault(cells.data(), n * sizeof(Value));
  // Inserting at the end of reserved storage constructs each cell in place.
  GatheredCells first(src, rows.data(), c, 0);
  copy_in_pieces(src, rows.data(), c, 0, rows.size(), [&](std::size_t i, std::size_t j) {
    cells.insert(cells.end(), first + static_cast<std::ptrdiff_t>(i * c), first + static_cast<std::ptrdiff_t>(j * c));
  });
  return CellArray(rows.size(), c, std::move(cells));
}

}  // namespace bx::series
