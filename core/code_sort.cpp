#include "core/code_sort.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "core/bulk.h"
#include "core/table_hash.h"

namespace bx {

std::uint64_t dense_rank(std::vector<std::uint64_t>& codes) {
  const std::size_t n = codes.size();
  const std::size_t limit = std::max<std::size_t>(n / 8, 1024);
  std::size_t cap = 1024;
  while (cap < 2 * std::min(n, limit)) cap <<= 1;
  const std::size_t mask = cap - 1;
  std::vector<std::uint64_t> keys(cap);
  std::vector<std::uint32_t> slot_rank(cap, ~std::uint32_t{0});  // ~0: free
  std::vector<std::uint32_t> slot_of(n);
  std::vector<std::uint64_t> distinct;
  const std::uint64_t seed = hash_seed();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = mix_hash(codes[i] ^ seed) & mask;
    while (slot_rank[j] != ~std::uint32_t{0} && keys[j] != codes[i]) j = (j + 1) & mask;
    if (slot_rank[j] == ~std::uint32_t{0}) {
      if (distinct.size() >= limit) return 0;  // too many: keep the codes
      slot_rank[j] = 0;
      keys[j] = codes[i];
      distinct.push_back(codes[i]);
    }
    slot_of[i] = static_cast<std::uint32_t>(j);
  }
  std::sort(distinct.begin(), distinct.end());
  for (std::size_t r = 0; r < distinct.size(); ++r) {
    std::size_t j = mix_hash(distinct[r] ^ seed) & mask;
    while (keys[j] != distinct[r]) j = (j + 1) & mask;
    slot_rank[j] = static_cast<std::uint32_t>(r);
  }
  for (std::size_t i = 0; i < n; ++i) codes[i] = slot_rank[slot_of[i]];
  return distinct.size();
}

namespace {

// Stable LSD radix sort of `order` by codes[order[i]], whose codes are below
// 2^bits; a few passes of at most 12 bits, passes in which every code has the
// same digit skipped. Key is std::uint32_t when the codes and row numbers
// fit in 32 bits (half the memory traffic), std::uint64_t otherwise.
template <class Key, class Row>
void radix_sort_by(std::vector<std::size_t>& order, const std::vector<std::uint64_t>& codes, int bits) {
  struct Item {
    Key key;
    Row row;
  };
  const std::size_t n = order.size();
  const int passes = std::max(1, (bits + 11) / 12);
  const int width = (bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << width;
  const Key digit_mask = static_cast<Key>(buckets - 1);
  std::vector<Item> a, b;
  reserve_bulk(a, n);
  reserve_bulk(b, n);
  a.resize(n);
  b.resize(n);
  std::vector<std::size_t> counts(static_cast<std::size_t>(passes) * buckets, 0);
  for (std::size_t i = 0; i < n; ++i) {
    auto k = static_cast<Key>(codes[order[i]]);
    a[i] = {k, static_cast<Row>(order[i])};
    for (int p = 0; p < passes; ++p) ++counts[p * buckets + ((k >> (width * p)) & digit_mask)];
  }
  for (int p = 0; p < passes; ++p) {
    std::size_t* cnt = &counts[p * buckets];
    if (std::any_of(cnt, cnt + buckets, [n](std::size_t c) { return c == n; })) continue;
    std::size_t pos = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
      std::size_t t = cnt[d];
      cnt[d] = pos;
      pos += t;
    }
    const int shift = width * p;
    for (std::size_t i = 0; i < n; ++i) b[cnt[(a[i].key >> shift) & digit_mask]++] = a[i];
    a.swap(b);
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = a[i].row;
}

// Sorts `order` by one key whose codes are below `range` (0: any 64 bits).
void sort_by(std::vector<std::size_t>& order, const std::vector<std::uint64_t>& codes, std::uint64_t range) {
  const int bits = range == 0 ? 64 : std::max(1, static_cast<int>(std::bit_width(range - 1)));
  if (bits <= 32 && order.size() <= (std::size_t{1} << 32))
    radix_sort_by<std::uint32_t, std::uint32_t>(order, codes, bits);
  else
    radix_sort_by<std::uint64_t, std::size_t>(order, codes, bits);
}

}  // namespace

std::vector<std::size_t> stable_order_by_codes(std::size_t n, std::vector<std::vector<std::uint64_t>>& keys,
                                               const std::vector<std::uint64_t>& ranges) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (n < 2 || keys.empty()) return order;
  // When the keys' ranges multiply to at most 2^64, one packed code (first
  // key most significant) sorts them all in one radix sort.
  unsigned __int128 product = 1;
  bool packable = true;
  for (std::uint64_t r : ranges) {
    product *= r;
    if (r == 0 || product > (static_cast<unsigned __int128>(1) << 64)) {
      packable = false;
      break;
    }
  }
  if (packable) {
    std::vector<std::uint64_t>& packed = keys[0];
    for (std::size_t k = 1; k < keys.size(); ++k)
      for (std::size_t i = 0; i < n; ++i) packed[i] = packed[i] * ranges[k] + keys[k][i];
    const std::uint64_t range = product == (static_cast<unsigned __int128>(1) << 64) ? 0 : static_cast<std::uint64_t>(product);
    sort_by(order, packed, range);
    return order;
  }
  for (std::size_t k = keys.size(); k-- > 0;) sort_by(order, keys[k], ranges[k]);
  return order;
}

}  // namespace bx
