// Stable ordering of rows by unsigned integer codes: the common last step of
// the table sorts, once each sort key has been turned into one code per row
// whose ascending order is the wanted order of that key.
//
// Plain functions on the caller's vectors; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bx {

// Replaces the codes by their rank among the distinct codes when there are
// few distinct ones (at most max(n / 8, 1024)); returns the number of ranks,
// or 0 when there were too many and the codes were left as they are.
std::uint64_t dense_rank(std::vector<std::uint64_t>& codes);

// Rows 0 .. n-1 ordered by keys[0], then keys[1], ...; rows with equal codes
// in every key keep their order. ranges[k] is one past the largest code of
// key k, or 0 when its codes may use all 64 bits. REQUIRES: every key holds
// n codes, ranges.size() == keys.size(). The keys may be overwritten.
std::vector<std::size_t> stable_order_by_codes(std::size_t n, std::vector<std::vector<std::uint64_t>>& keys,
                                               const std::vector<std::uint64_t>& ranges);

}  // namespace bx
