// TableColumn: a run of cells (one column of a DataTable, or a CellArray's
// cells rows first), kept either as Values (16 bytes a cell) or packed (8
// bytes a cell, see PackedCell) when it holds nothing but empty cells, texts
// and numbers, or empty cells, texts and dates. Packing halves what a large
// range costs once read and what gathering its rows writes; reading goes
// through operator[], which gives the same cell either way.
//
// values() gives the column as a vector of Values whatever its form: a packed
// column unpacks once into a copy kept beside it (safe from several threads
// at once), so code reading values() pays the Values' memory again. Kernels
// meant for large tables read through operator[] instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/value.h"

namespace bx {

// An allocator whose elements start out uninitialised (default-initialised):
// for arrays that are written in full right after they are made, so their
// pages are touched once.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}  // NOLINT
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

class TableColumn {
 public:
  using Bits = PackedCell::Bits;
  using BitsVector = std::vector<Bits, UninitAllocator<Bits>>;

  TableColumn() = default;
  explicit TableColumn(std::vector<Value> values) : values_(std::move(values)) {}
  // A packed column. REQUIRES: every cell was made by PackedCell::take (or
  // is PackedCell::kEmpty), numbers being dates exactly when `dates`.
  static TableColumn packed(BitsVector cells, bool dates);
  TableColumn(const TableColumn& o);
  TableColumn(TableColumn&& o) noexcept;
  TableColumn& operator=(const TableColumn& o);
  TableColumn& operator=(TableColumn&& o) noexcept;
  ~TableColumn();

  bool is_packed() const { return packed_; }
  // For a packed column: whether its numbers are dates.
  bool dates() const { return dates_; }
  std::size_t size() const { return packed_ ? bits_.size() : values_.size(); }

  // Cell r. REQUIRES: r < size().
  CellView operator[](std::size_t r) const {
    return packed_ ? PackedCell::view(bits_[r], dates_) : CellView(values_[r]);
  }
  // A packed column's cells. REQUIRES: is_packed().
  const BitsVector& bits() const { return bits_; }

  // The cells as Values (see above).
  const std::vector<Value>& values() const { return packed_ ? unpacked_copy() : values_; }
  // The cells as Values to change: a packed column is unpacked in place.
  std::vector<Value>& values_mut() { return packed_ ? unpack() : values_; }

  // Packs a column of Values when every cell fits; true when the column is
  // packed afterwards.
  bool pack();
  // Keeps the first n cells. REQUIRES: n <= size().
  void truncate(std::size_t n);
  // The given cells in the given order, in the column's form. REQUIRES:
  // every row < size().
  TableColumn gather(const std::vector<std::size_t>& rows) const;
  // The same, taking the cells over rather than copying them; REQUIRES
  // besides: no row named twice. This column is left holding empties where
  // cells were taken.
  TableColumn gather_moving(const std::vector<std::size_t>& rows);

 private:
  std::vector<Value> values_of_bits() const;
  const std::vector<Value>& unpacked_copy() const;
  std::vector<Value>& unpack();
  void drop_unpacked() noexcept;
  void release() noexcept;

  bool packed_ = false;
  bool dates_ = false;
  std::vector<Value> values_;
  BitsVector bits_;
  mutable std::atomic<std::vector<Value>*> unpacked_{nullptr};
};

}  // namespace bx
