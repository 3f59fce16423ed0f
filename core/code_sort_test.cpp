/*
 * Checks stable_order_by_codes against std::stable_sort over the same key tuples, with cases
 * reaching each path: one small key, keys packed into one code below and above 32 bits, 64-bit
 * keys that cannot be packed and are sorted key by key, dense-ranked keys, all ties, and zero or
 * one row. It also checks that dense_rank maps codes to their sorted ranks and gives up without
 * touching the codes when there are too many distinct ones.
 */
#include "core/code_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace bx {
namespace {

// Reference: std::stable_sort of the row numbers by the key tuple.
std::vector<std::size_t> expected_order(std::size_t n, const std::vector<std::vector<std::uint64_t>>& keys) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Compares the key tuples lexicographically; stable_sort keeps equal tuples in row order, the
  // order the radix path must also keep.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (const auto& k : keys)
      if (k[a] != k[b]) return k[a] < k[b];
    return false;
  });
  return order;
}

TEST(CodeSort, MatchesStableSortOfTheKeyTuples) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::vector<std::uint64_t> spans;  // codes drawn below each span; 0: any 64 bits
    bool rank;                         // dense-rank each key first, as the sorts do
  };
  const std::vector<Case> cases = {
      {"one small key", 5000, {7}, false},
      {"two keys packed into few bits", 20000, {500, 1000}, false},
      {"packed key above 32 bits", 20000, {1u << 20, 1u << 20}, false},
      {"full 64-bit keys, sorted key by key", 20000, {0, 0}, false},
      {"mixed: one full key, one small", 20000, {3, 0}, false},
      {"ranked wide codes", 20000, {0, 50}, true},
      {"all codes equal", 3000, {1, 1}, false},
      {"single row", 1, {10}, false},
      {"no rows", 0, {10}, false},
  };
  // A fixed seed keeps the cases the same on every run.
  std::mt19937_64 rng(42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint64_t>> keys(c.spans.size());
    std::vector<std::uint64_t> ranges(c.spans.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Wide keys still repeat (few distinct high parts) so ties occur.
      for (std::size_t i = 0; i < c.rows; ++i)
        keys[k].push_back(c.spans[k] ? rng() % c.spans[k] : (rng() % 64) << 58 | (rng() % 3));
      ranges[k] = c.spans[k];
    }
    auto want = expected_order(c.rows, keys);
    // The ranges become the rank counts dense_rank returns, as the sorts pass them, and the order
    // must not change.
    if (c.rank) {
      for (std::size_t k = 0; k < keys.size(); ++k) ranges[k] = dense_rank(keys[k]);
      EXPECT_EQ(expected_order(c.rows, keys), want) << "ranking changed the order";
    }
    // want is computed before this call because stable_order_by_codes may overwrite the keys.
    EXPECT_EQ(stable_order_by_codes(c.rows, keys, ranges), want);
  }
}

TEST(CodeSort, DenseRankKeepsOrderOrGivesUp) {
  // Sorted distinct codes 5, 42, 900, 2^64 - 1 get ranks 0 to 3, and the repeated 5 shares rank 0.
  std::vector<std::uint64_t> few = {900, 5, ~std::uint64_t{0}, 5, 42};
  EXPECT_EQ(dense_rank(few), 4u);
  EXPECT_EQ(few, (std::vector<std::uint64_t>{2, 0, 3, 0, 1}));
  std::vector<std::uint64_t> many(4096);
  std::iota(many.begin(), many.end(), 100);
  auto copy = many;
  // 4096 distinct codes exceed the limit max(4096 / 8, 1024) = 1024, so dense_rank returns 0 and
  // leaves the codes as they were.
  EXPECT_EQ(dense_rank(many), 0u);  // more distinct codes than n / 8 and 1024
  EXPECT_EQ(many, copy);
}

}  // namespace
}  // namespace bx
