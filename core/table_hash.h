// Hashing of cell values for the table operations (distinct values, groups,
// joins): values that Python would treat as the same dictionary key hash and
// compare alike (1 == 1.0 == True == a date of serial 1, -0.0 == 0.0), and
// every NaN is one key (values_same). The value ids and item keys at the end
// follow py_equal instead: a NaN equals nothing, not even another NaN.
// Used by core/'s table operations and by modules' functions over tables;
// plain functions, safe from any thread. Hashes are for one process's hash
// tables only: they are not stable across builds, nor across runs.
//
// Where a table is placed by a hash of what a workbook holds (numbers, texts,
// ids in order of first appearance), the hash is keyed by hash_seed(), drawn
// afresh in each process: values chosen to fall into one run of slots under
// a fixed mix (which can be inverted) are scattered like any others, so a
// look-up stays a few probes whatever the workbook holds.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bulk.h"
#include "core/stop.h"
#include "core/value.h"

namespace bx {

// A random number drawn once per process (the system's random source), at
// first use; never 0. Safe from any thread.
std::uint64_t hash_seed() noexcept;

inline std::size_t mix_hash(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<std::size_t>(x);
}

// Slots of an open-addressed table with linear probing, each holding an
// id + 1 (0 = free), ids placed by hashes[id]. Call after adding an id: once
// the ids fill more than half the slots, the slots double and every id is
// placed again. Returns the mask (slots.size() - 1).
inline std::size_t grow_slots_if_half_full(std::vector<std::uint32_t>& slots, const std::vector<std::size_t>& hashes) {
  if (hashes.size() * 2 > slots.size()) {
    slots.assign(slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < hashes.size(); ++id) {
      std::size_t t = hashes[id] & mask;
      while (slots[t] != 0) t = (t + 1) & mask;
      slots[t] = id + 1;
    }
  }
  return slots.size() - 1;
}

inline std::size_t hash_combine(std::size_t h, std::size_t v) { return mix_hash(h * 31 + v + 0x9e3779b97f4a7c15ULL); }

// The hash of a value's dictionary key, keyed by `seed` (hash_seed(); a
// table that hashes many values keeps it at hand).
inline std::size_t value_hash(const Value& v, std::uint64_t seed) {
  switch (v.type()) {
    case Value::Type::kEmpty: return 0x51ed270b27ULL;
    case Value::Type::kInt:
    case Value::Type::kNumber:
    case Value::Type::kDate:
    case Value::Type::kBool: {
      double d = v.as_number();
      if (std::isnan(d)) return 0x7ff8dead;
      if (d == 0) d = 0.0;
      return mix_hash(std::bit_cast<std::uint64_t>(d) ^ seed);
    }
    case Value::Type::kText: return mix_hash(v.text_hash());  // keyed already (text_hash32)
    case Value::Type::kError: return mix_hash(0xe7707 + static_cast<std::uint64_t>(v.as_error().code));
  }
  return 0;
}
inline std::size_t value_hash(const Value& v) { return value_hash(v, hash_seed()); }

// Same dictionary key (see the file comment).
inline bool values_same(const Value& a, const Value& b) {
  auto ta = a.type(), tb = b.type();
  if (ta == Value::Type::kText) return tb == Value::Type::kText && a.same_text(b);  // a shared text compares by address
  auto numeric = [](Value::Type t) {
    return t == Value::Type::kNumber || t == Value::Type::kInt || t == Value::Type::kDate || t == Value::Type::kBool;
  };
  if (numeric(ta) && numeric(tb)) {
    if (ta == Value::Type::kInt && tb == Value::Type::kInt) return a.as_int() == b.as_int();
    double x = a.as_number(), y = b.as_number();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (ta != tb) return false;
  switch (ta) {
    case Value::Type::kEmpty: return true;
    case Value::Type::kError: return a.as_error().code == b.as_error().code;
    default: return false;
  }
}

// Open-addressing index from a key hash to a dense group id; the caller keeps
// the groups and says whether group `gid` holds the key being looked up.
class GroupIndex {
 public:
  GroupIndex() : slots_(16, kFree), mask_(15) {}

  template <class Eq>
  std::optional<std::uint32_t> find(std::size_t h, Eq&& same) const {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      std::uint32_t g = slots_[i];
      if (g == kFree) return std::nullopt;
      if (hashes_[g] == h && same(g)) return g;
    }
  }

  // Returns the key's group id and whether it was added just now (as the
  // next id, hashes_.size() - 1).
  template <class Eq>
  std::pair<std::uint32_t, bool> find_or_add(std::size_t h, Eq&& same) {
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      std::uint32_t g = slots_[i];
      if (g == kFree) break;
      if (hashes_[g] == h && same(g)) return {g, false};
    }
    auto gid = static_cast<std::uint32_t>(hashes_.size());
    hashes_.push_back(h);
    slots_[i] = gid;
    if (hashes_.size() * 2 > slots_.size()) grow();
    return {gid, true};
  }

  std::size_t size() const { return hashes_.size(); }

 private:
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  void grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, kFree);
    mask_ = slots.size() - 1;
    for (std::uint32_t g = 0; g < hashes_.size(); ++g) {
      std::size_t i = hashes_[g] & mask_;
      while (slots[i] != kFree) i = (i + 1) & mask_;
      slots[i] = g;
    }
    slots_.swap(slots);
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::size_t> hashes_;
  std::size_t mask_;
};

// Ids of the distinct values of a column (or any run of values), given value
// by value in order of first appearance: values equal by py_equal share an
// id; a value unequal to itself (NaN) gets an id of its own. Open addressing
// on value_hash; each id keeps a copy of its first value beside its hash, so
// a look-up reads the table and not the cells it came from. Texts, the usual
// keys, are compared as texts alone: a text equals only a text.
class ValueCoder {
 public:
  ValueCoder() = default;
  // Room for `expected` distinct values before the table first grows (a
  // coder for a handful of cells should not clear a table of hundreds).
  explicit ValueCoder(std::size_t expected) : slots_(slots_for(expected), 0), mask_(slots_.size() - 1) {}
  std::size_t size() const { return entries_.size(); }  // distinct values so far
  const Value& value(std::uint32_t id) const { return entries_[id].first; }  // the first value given the id
  std::uint32_t id(const Value& v) {
    if (v.is_text()) {
      const std::size_t h = mix_hash(v.text_hash());
      return find(h, v, [&](const Value& first) { return first.is_text() && first.same_text(v); });
    }
    // value_hash can leave the low bits alike (whole numbers): mix them.
    std::uint64_t x = value_hash(v, seed_) * 0x9e3779b97f4a7c15ULL;
    const std::size_t h = static_cast<std::size_t>(x ^ (x >> 32));
    return find(h, v, [&](const Value& first) { return py_equal(first, v); });
  }

 private:
  // A slot holds id + 1 in its low half (0 when free) and the top half of
  // the id's hash in its high half, so that a probe passing other values
  // reads only the slots.
  static std::uint64_t tag(std::size_t h) { return static_cast<std::uint64_t>(h) >> 32 << 32; }
  template <class Same>
  std::uint32_t find(std::size_t h, const Value& v, Same&& same) {
    for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) return add(v, h, s);
      if ((slot & ~std::uint64_t{0xffffffff}) == tag(h)) {
        const std::uint32_t id = static_cast<std::uint32_t>(slot) - 1;
        if (same(entries_[id].first)) return id;
      }
    }
  }
  std::uint32_t add(const Value& v, std::size_t h, std::size_t s) {
    entries_.push_back(Entry{h, v});
    slots_[s] = tag(h) | entries_.size();
    if (entries_.size() * 2 > slots_.size()) {
      slots_.assign(slots_.size() * 2, 0);
      mask_ = slots_.size() - 1;
      for (std::uint32_t id = 0; id < entries_.size(); ++id) {
        std::size_t t = entries_[id].hash & mask_;
        while (slots_[t] != 0) t = (t + 1) & mask_;
        slots_[t] = tag(entries_[id].hash) | (id + 1);
      }
    }
    return static_cast<std::uint32_t>(entries_.size() - 1);
  }

  static std::size_t slots_for(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < 2 * expected && slots < 256) slots <<= 1;
    return slots;
  }
  struct Entry {
    std::size_t hash;
    Value first;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(256, 0);
  std::size_t mask_ = 255;
  std::uint64_t seed_ = hash_seed();
};

// Ids of distinct pairs (a, b) of smaller ids, given pair by pair in order
// of first appearance; the table grows with the pairs seen, not the rows,
// from room for `expected` pairs.
class PairCoder {
 public:
  explicit PairCoder(std::size_t expected = 256) {
    std::size_t slots = expected < 256 ? 16 : 1024;
    while (slots < 2 * expected) slots <<= 1;
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
  }
  std::uint32_t size() const { return count_; }  // distinct pairs so far
  std::uint32_t id(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t k = static_cast<std::uint64_t>(a) << 32 | b;
    std::size_t s = mix_hash(k ^ seed_) & mask_;
    for (;; s = (s + 1) & mask_) {
      if (slots_[s].id == kFree) break;
      if (slots_[s].key == k) return slots_[s].id;
    }
    slots_[s] = Slot{k, count_++};
    if (std::size_t{count_} * 2 > slots_.size()) grow();
    return count_ - 1;
  }

 private:
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = kFree;
  };
  void grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    mask_ = slots.size() - 1;
    for (const Slot& old : slots_) {
      if (old.id == kFree) continue;
      std::size_t s = mix_hash(old.key ^ seed_) & mask_;
      while (slots[s].id != kFree) s = (s + 1) & mask_;
      slots[s] = old;
    }
    slots_.swap(slots);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t seed_ = hash_seed();
};

// Keys of n items of `length` values each (the rows of a range, say), the
// values read through value_at(item, position): items whose values are
// equal by py_equal position by position share a key, keys numbered in
// order of first appearance. Returns each item's key and sets *count to the
// number of keys.
//
// On one thread, each value's id is paired with the ids before it in one
// pass while few items differ. Otherwise each position's values get small
// ids first (items read in order, in chunks side by side on a few threads);
// an item's ids are then read as the digits of one number in mixed radix
// (renumbered densely whenever the next digit would overflow 64 bits), and
// repeats are found among those numbers, with a direct table when few
// numbers are possible and one open-addressed table over the items
// otherwise, so a repeated item is found without comparing its values.
// Items of more than 64 values (the columns of a tall range, say) share one
// coder and are looked up by their whole sequence of ids.
// Throws Stopped when a stop is asked while it runs long (core/stop.h).
template <class ValueAt>
std::vector<std::uint32_t> item_keys(std::size_t n, std::size_t length, ValueAt&& value_at, std::uint32_t* count) {
  std::vector<std::uint32_t> key(n, 0);
  *count = 0;
  if (n == 0) return key;
  if (length == 0) {  // items without values are all alike
    *count = 1;
    return key;
  }
  if (length > 64) {
    ValueCoder coder;
    std::vector<std::uint32_t> ids(n * length);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < length; ++k) ids[i * length + k] = coder.id(value_at(i, k));
    GroupIndex index;
    std::vector<std::size_t> first;  // per key: its first item
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t* seq = ids.data() + i * length;
      std::size_t h = hash_seed();
      for (std::size_t k = 0; k < length; ++k) h = hash_combine(h, seq[k]);
      auto [id, added] = index.find_or_add(h, [&](std::uint32_t g) {
        return std::equal(seq, seq + length, ids.data() + first[g] * length);
      });
      if (added) first.push_back(i);
      key[i] = id;
    }
    *count = static_cast<std::uint32_t>(first.size());
    return key;
  }
  if (n * length < (std::size_t{1} << 18) || usable_processors() < 2) {
    // One thread: one pass, each value's id paired with the ids before it,
    // which writes nothing but the keys. Pairs' tables grow with the
    // distinct items, so where most items differ (seen after kProbe of them)
    // the numbers below are cheaper.
    constexpr std::size_t kProbe = std::size_t{1} << 16;
    // Tables sized for a few items when there are few (else as usual),
    // growing as they fill.
    const std::size_t expected = std::min<std::size_t>(n, 256);
    std::vector<ValueCoder> coders;
    coders.reserve(length);
    for (std::size_t k = 0; k < length; ++k) coders.emplace_back(expected);
    std::vector<PairCoder> pairs;
    pairs.reserve(length - 1);
    for (std::size_t k = 1; k < length; ++k) pairs.emplace_back(expected);
    std::size_t i = 0;
    for (; i < n; ++i) {
      poll_stop(i);
      std::uint32_t id = coders[0].id(value_at(i, 0));
      for (std::size_t k = 1; k < length; ++k) id = pairs[k - 1].id(id, coders[k].id(value_at(i, k)));
      key[i] = id;
      if (i == kProbe && length > 1 && pairs.back().size() > kProbe / 2) break;
    }
    if (i == n) {
      *count = length > 1 ? pairs.back().size() : static_cast<std::uint32_t>(coders[0].size());
      return key;
    }
  }
  // Ids position by position, the items read in order (each item's values
  // together, as they lie in a range) in a few chunks side by side, each
  // chunk with coders of its own whose ids are then mapped to common ones.
  // Column k of the ids at k * n. (Arrays left unfilled until written:
  // zeroing them first would only cost time.)
  const std::size_t chunks =
      n * length >= (std::size_t{1} << 18) ? std::min<std::size_t>(usable_processors(), 4) : 1;
  const std::size_t per_chunk = (n + chunks - 1) / chunks;
  std::unique_ptr<std::uint32_t[]> id_store(new std::uint32_t[n * length]);
  advise_huge_pages(id_store.get(), n * length * sizeof(std::uint32_t));
  std::uint32_t* const ids = id_store.get();
  std::vector<std::vector<ValueCoder>> coders(chunks);
  run_parallel(chunks, n * length, [&](std::size_t c) {
    std::vector<ValueCoder> local(length);
    const std::size_t begin = c * per_chunk, end = std::min(n, begin + per_chunk);
    for (std::size_t i = begin; i < end; ++i) {
      poll_stop(i - begin);
      for (std::size_t k = 0; k < length; ++k) ids[k * n + i] = local[k].id(value_at(i, k));
    }
    coders[c] = std::move(local);
  });
  std::vector<std::uint64_t> radix(length);
  if (chunks == 1) {
    for (std::size_t k = 0; k < length; ++k) radix[k] = coders[0][k].size();
  } else {
    run_parallel(length, n, [&](std::size_t k) {
      ValueCoder common;
      std::vector<std::vector<std::uint32_t>> to_common(chunks);
      for (std::size_t c = 0; c < chunks; ++c) {
        const ValueCoder& local = coders[c][k];
        to_common[c].resize(local.size());
        for (std::uint32_t id = 0; id < local.size(); ++id) to_common[c][id] = common.id(local.value(id));
      }
      std::uint32_t* column = ids + k * n;
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::uint32_t* map = to_common[c].data();
        for (std::size_t i = c * per_chunk, end = std::min(n, i + per_chunk); i < end; ++i) column[i] = map[column[i]];
      }
      radix[k] = common.size();
    });
  }
  coders.clear();
  std::unique_ptr<std::uint64_t[]> number_store(new std::uint64_t[n]);
  std::uint64_t* number = number_store.get();
  std::uint64_t range = radix[0];  // numbers so far are below this
  auto renumber = [&] {
    PairCoder coder(std::min<std::uint64_t>(range, n));
    for (std::size_t i = 0; i < n; ++i, poll_stop(i))
      number[i] = coder.id(static_cast<std::uint32_t>(number[i] >> 32), static_cast<std::uint32_t>(number[i]));
    return std::uint64_t{coder.size()};
  };
  for (std::size_t i = 0; i < n; ++i) number[i] = ids[i];
  for (std::size_t k = 1; k < length; ++k) {
    if (range > ~std::uint64_t{0} / radix[k]) range = renumber();  // the digits would overflow
    const std::uint32_t* digit = ids + k * n;
    for (std::size_t i = 0; i < n; ++i) number[i] = number[i] * radix[k] + digit[i];
    range *= radix[k];
  }
  id_store.reset();
  std::uint32_t next = 0;
  if (range <= 4 * std::uint64_t{n} + 1024) {
    // Few possible numbers: a direct table of their keys.
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<std::uint32_t> key_of(range, kNone);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t& k = key_of[number[i]];
      if (k == kNone) k = next++;
      key[i] = k;
    }
  } else {
    // A slot holds item + 1 of the first item with its number; room for
    // every item to differ, so no growing.
    std::size_t cap = 1024;
    while (cap < 2 * n) cap <<= 1;
    const std::size_t mask = cap - 1;
    const std::uint64_t seed = hash_seed();
    std::vector<std::uint32_t> slots(cap, 0);
    for (std::size_t i = 0; i < n; ++i) {
      poll_stop(i);
      std::size_t s = mix_hash(number[i] ^ seed) & mask;
      while (slots[s] != 0 && number[slots[s] - 1] != number[i]) s = (s + 1) & mask;
      if (slots[s] == 0) {
        slots[s] = static_cast<std::uint32_t>(i + 1);
        key[i] = next++;
      } else {
        key[i] = key[slots[s] - 1];
      }
    }
  }
  *count = next;
  return key;
}

}  // namespace bx
