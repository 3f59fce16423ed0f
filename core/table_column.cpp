#include "core/table_column.h"

#include <algorithm>

#include "core/bulk.h"

namespace bx {

TableColumn TableColumn::packed(BitsVector cells, bool dates) {
  TableColumn c;
  c.packed_ = true;
  c.dates_ = dates;
  c.bits_ = std::move(cells);
  return c;
}

TableColumn::TableColumn(const TableColumn& o) : packed_(o.packed_), dates_(o.dates_) {
  if (!packed_) {
    values_ = o.values_;
    return;
  }
  bits_.resize(o.bits_.size());
  ValueCopier copier;
  for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] = copier.copy_packed(o.bits_[i]);
}

// A column moved from is the mover's alone (no other thread reads it), so
// its unpacked copy changes hands without a locked exchange.
TableColumn::TableColumn(TableColumn&& o) noexcept
    : packed_(o.packed_), dates_(o.dates_), values_(std::move(o.values_)), bits_(std::move(o.bits_)) {
  unpacked_.store(o.unpacked_.load(std::memory_order_acquire), std::memory_order_relaxed);
  o.unpacked_.store(nullptr, std::memory_order_relaxed);
  o.packed_ = false;
}

TableColumn& TableColumn::operator=(const TableColumn& o) {
  if (this != &o) *this = TableColumn(o);
  return *this;
}

TableColumn& TableColumn::operator=(TableColumn&& o) noexcept {
  if (this != &o) {
    release();
    packed_ = o.packed_;
    dates_ = o.dates_;
    values_ = std::move(o.values_);
    bits_ = std::move(o.bits_);
    unpacked_.store(o.unpacked_.load(std::memory_order_acquire), std::memory_order_relaxed);
    o.unpacked_.store(nullptr, std::memory_order_relaxed);
    o.packed_ = false;
  }
  return *this;
}

TableColumn::~TableColumn() { release(); }

void TableColumn::drop_unpacked() noexcept {
  // Only changing members call this, which no other thread runs beside: a
  // plain look first spares nearly every column the locked exchange.
  if (unpacked_.load(std::memory_order_acquire) == nullptr) return;
  if (auto* u = unpacked_.exchange(nullptr, std::memory_order_acq_rel)) {
    release_values(u->data(), u->size());
    delete u;
  }
}

void TableColumn::release() noexcept {
  drop_unpacked();
  if (!values_.empty()) {
    release_values(values_.data(), values_.size());
    values_.clear();
  }
  if (!bits_.empty()) {
    release_packed(bits_.data(), bits_.size());
    bits_.clear();
  }
}

std::vector<Value> TableColumn::values_of_bits() const {
  // This column outlives the copies: counts raised once per run of a text.
  std::vector<Value> out;
  resize_bulk(out, bits_.size());
  constexpr std::size_t kChunk = 1 << 16;
  run_parallel((bits_.size() + kChunk - 1) / kChunk, bits_.size(), [&](std::size_t k) {
    ValueCopier copier;
    const std::size_t end = std::min(bits_.size(), (k + 1) * kChunk);
    for (std::size_t i = k * kChunk; i < end; ++i) out[i] = copier.copy(PackedCell::view(bits_[i], dates_));
  });
  return out;
}

const std::vector<Value>& TableColumn::unpacked_copy() const {
  if (auto* u = unpacked_.load(std::memory_order_acquire)) return *u;
  auto made = std::make_unique<std::vector<Value>>(values_of_bits());
  std::vector<Value>* expected = nullptr;
  if (unpacked_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
  release_values(made->data(), made->size());  // another thread's copy came first
  return *expected;
}

std::vector<Value>& TableColumn::unpack() {
  std::vector<Value> out;
  if (auto* u = unpacked_.exchange(nullptr, std::memory_order_acq_rel)) {
    out = std::move(*u);
    delete u;
  } else {
    out = values_of_bits();
  }
  release_packed(bits_.data(), bits_.size());
  bits_ = BitsVector();
  packed_ = false;
  values_ = std::move(out);
  return values_;
}

bool TableColumn::pack() {
  if (packed_) return true;
  bool dates = false;  // what the first number says the numbers are
  for (const Value& v : values_)
    if (v.is_number() || v.is_date()) {
      dates = v.is_date();
      break;
    }
  for (const Value& v : values_)
    if (!PackedCell::fits(v, dates)) return false;
  BitsVector bits;
  resize_bulk(bits, values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) bits[i] = PackedCell::take(std::move(values_[i]));
  values_ = std::vector<Value>();
  bits_ = std::move(bits);
  packed_ = true;
  dates_ = dates;
  return true;
}

void TableColumn::truncate(std::size_t n) {
  drop_unpacked();
  if (!packed_) {
    if (n < values_.size()) release_values(values_.data() + n, values_.size() - n);
    values_.resize(n);
    return;
  }
  if (n < bits_.size()) release_packed(bits_.data() + n, bits_.size() - n);
  bits_.resize(n);
}

TableColumn TableColumn::gather(const std::vector<std::size_t>& rows) const {
  // This column outlives the copy: the copier raises each shared text's
  // count once per run of copies. Rows come in any order: fetch the cells a
  // few rows ahead.
  constexpr std::size_t kAhead = 32;
  const std::size_t n = rows.size();
  ValueCopier copier;
  if (!packed_) {
    std::vector<Value> out;
    reserve_bulk(out, n);
    const Value* from = values_.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(from + rows[i + kAhead]);
      out.push_back(copier.copy(from[rows[i]]));
    }
    copier.flush();
    return TableColumn(std::move(out));
  }
  BitsVector out;
  reserve_bulk(out, n);
  out.resize(n);  // every element written below; the pages are touched once
  const Bits* from = bits_.data();
  Bits* to = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(from + rows[i + kAhead]);
    to[i] = copier.copy_packed(from[rows[i]]);
  }
  copier.flush();
  return packed(std::move(out), dates_);
}

TableColumn TableColumn::gather_moving(const std::vector<std::size_t>& rows) {
  drop_unpacked();
  const std::size_t n = rows.size();
  if (!packed_) {
    std::vector<Value> out;
    reserve_bulk(out, n);
    for (std::size_t r : rows) out.push_back(std::move(values_[r]));
    return TableColumn(std::move(out));
  }
  BitsVector out;
  reserve_bulk(out, n);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = bits_[rows[i]];
    bits_[rows[i]] = PackedCell::kEmpty;
  }
  return packed(std::move(out), dates_);
}

}  // namespace bx
