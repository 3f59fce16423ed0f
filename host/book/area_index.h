// Rectangles of one sheet (merged areas, array areas, spills), found by the
// cells they meet.
//
// The areas are kept by height, in groups of powers of two (1 row, 2-3 rows,
// 4-7 rows, ...), each group ordered by top row. An area of a group meets a
// query only when its top row lies between the query's last row and the
// group's tallest height above its first row, so a query looks, in each group
// holding areas, at that window alone: one tall area never makes every query
// walk all the others, and a sheet of many small areas costs each query a
// logarithm. Adding and removing an area cost a logarithm.
//
// Not thread-safe; an index belongs to one calculation or writer.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <map>

#include "host/book/a1.h"

namespace bx {

class AreaIndex {
 public:
  struct Entry {
    RangeRef area;
    int row = -1, col = -1;  // the cell owning the area; -1 for none (a merged area)
    std::uint32_t tag = 0;   // the owner's own mark (an evaluation position, say)
  };

  void add(const Entry& e) {
    const int g = group_of(e.area);
    groups_[g].emplace(e.area.r0, Item{e, next_++});
    used_ |= 1u << g;
  }

  // Removes the entry of `area` owned by (row, col); false when there is none.
  bool remove(const RangeRef& area, int row, int col) {
    const int g = group_of(area);
    auto& m = groups_[g];
    auto [lo, hi] = m.equal_range(area.r0);
    for (; lo != hi; ++lo)
      if (lo->second.e.area == area && lo->second.e.row == row && lo->second.e.col == col) {
        m.erase(lo);
        if (m.empty()) used_ &= ~(1u << g);
        return true;
      }
    return false;
  }

  bool empty() const { return used_ == 0; }

  // Calls fn(entry) for the entries meeting `q` until fn returns true;
  // whether it did. Within a group in order of top row; the groups one
  // after the other.
  template <class Fn>
  bool any_meeting(const RangeRef& q, Fn&& fn) const {
    for (std::uint32_t left = used_; left; left &= left - 1) {
      const int g = std::countr_zero(left);
      const auto& m = groups_[g];
      // The group's areas are under 2^(g+1) rows tall.
      const long long from = static_cast<long long>(q.r0) - (2LL << g) + 2;
      for (auto it = m.lower_bound(from < 0 ? 0 : static_cast<int>(from)); it != m.end() && it->first <= q.r1; ++it)
        if (meets(it->second.e.area, q) && fn(it->second.e)) return true;
    }
    return false;
  }

  // The entry meeting `q` with the first top row (of two, the one added
  // first) that is not owned by (row, col); nullptr when none.
  const Entry* meeting(const RangeRef& q, int row, int col) const {
    const Item* best = nullptr;
    for (std::uint32_t left = used_; left; left &= left - 1) {
      const int g = std::countr_zero(left);
      const auto& m = groups_[g];
      const long long from = static_cast<long long>(q.r0) - (2LL << g) + 2;
      for (auto it = m.lower_bound(from < 0 ? 0 : static_cast<int>(from)); it != m.end() && it->first <= q.r1; ++it) {
        const Item& x = it->second;
        if (best && (x.e.area.r0 > best->e.area.r0 || (x.e.area.r0 == best->e.area.r0 && x.seq > best->seq))) break;
        if (meets(x.e.area, q) && !(x.e.row == row && x.e.col == col)) {
          best = &x;
          break;
        }
      }
    }
    return best ? &best->e : nullptr;
  }

  static bool meets(const RangeRef& a, const RangeRef& b) {
    return !(a.r1 < b.r0 || a.r0 > b.r1 || a.c1 < b.c0 || a.c0 > b.c1);
  }

 private:
  struct Item {
    Entry e;
    std::uint64_t seq = 0;  // the order of adding
  };
  static int group_of(const RangeRef& a) {
    const unsigned rows = a.rows() > 0 ? static_cast<unsigned>(a.rows()) : 1u;
    return std::bit_width(rows) - 1;  // 0 .. 20 for a sheet's 2^20 rows
  }
  std::array<std::multimap<int, Item>, 32> groups_;
  std::uint32_t used_ = 0;  // groups holding entries
  std::uint64_t next_ = 0;
};

}  // namespace bx
