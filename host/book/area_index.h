// Rectangles of one sheet (merged areas, array areas, spills, the ranges
// formulas read), found by the cells they meet.
//
// The areas are kept in groups by height and by width, each in powers of two
// (1 row, 2-3 rows, 4-7 rows, ...; likewise columns), and within a group
// ordered by top row, then left column. An area of a group meets a query only
// when its top row lies between the query's last row and the group's tallest
// height above its first row, and its left column likewise: a query looks, in
// each group holding areas, at that window alone, row by row, jumping over
// the columns outside it. One tall or wide area never makes every query walk
// the others, and many small areas side by side in a few rows cost a query a
// logarithm a row of the window, not a walk along the row.
//
// A group holds its areas in a sorted array (compact: a calculation may index
// millions of ranges) and the areas added since the array was last merged in
// a small tree; removed array entries are marked and swept out at the next
// merge. Adding and removing cost a logarithm, amortised.
//
// Many areas added at once are sorted and merged in steps of about kStep
// entries, each followed by a poll that may give the work up (a calculation
// that was stopped): no step of it holds the caller for long, however many
// areas are indexed.
//
// Not thread-safe; an index belongs to one calculation or writer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "host/book/a1.h"

namespace bx {

class AreaIndex {
 public:
  struct Entry {
    RangeRef area;
    int row = -1, col = -1;  // the cell owning the area; -1 for none (a merged area)
    std::uint32_t tag = 0;   // the owner's own mark (an evaluation position, a formula's number)
  };

  void add(const Entry& e) {
    Group& g = group(group_of(e.area));
    g.recent.insert(Item{e, next_++, false});
    ++size_;
    if (g.recent.size() > 512 && g.recent.size() * 8 > g.sorted.size()) merge(g);
  }

  // Removes the entry of `area` owned by (row, col); false when there is none.
  bool remove(const RangeRef& area, int row, int col) {
    return remove_first(area, [&](const Entry& e) { return e.row == row && e.col == col; });
  }

  // Removes the entry of `area` tagged `tag`; false when there is none.
  bool remove_tagged(const RangeRef& area, std::uint32_t tag) {
    return remove_first(area, [&](const Entry& e) { return e.tag == tag; });
  }

  // Adds many entries at once (sorted once, not one by one).
  void add_all(std::vector<Entry> entries) { add_all(std::move(entries), Poll()); }

  // Long work looks at its poll every kStep entries or so: true gives the
  // work up.
  using Poll = std::function<bool()>;
  static constexpr std::size_t kStep = 4096;

  // add_all in steps, each followed by `poll`. False when the poll gave the
  // work up: the index then holds what it held and any part of `entries`
  // (a whole, usable index, which answers for the entries it holds).
  bool add_all(std::vector<Entry> entries, const Poll& poll) {
    Steps steps{poll};
    // Counted first, so that each group's items are placed in one block
    // (not grown by doubling, which copies and touches fresh pages).
    std::vector<std::size_t> counts;
    for (const Entry& e : entries) {
      const auto gi = static_cast<std::size_t>(group_of(e.area));
      if (gi >= counts.size()) counts.resize(gi + 1, 0);
      ++counts[gi];
    }
    std::vector<std::vector<Item>> by_group(counts.size());
    for (std::size_t gi = 0; gi < counts.size(); ++gi) by_group[gi].reserve(counts[gi]);
    for (const Entry& e : entries) {
      if (steps.tick()) return false;
      by_group[static_cast<std::size_t>(group_of(e.area))].push_back(Item{e, next_++, false});
    }
    entries = {};
    for (std::size_t gi = 0; gi < by_group.size(); ++gi) {
      std::vector<Item>& items = by_group[gi];
      if (items.empty()) continue;
      if (!sort_in_steps(items, steps)) return false;
      Group& g = group(static_cast<int>(gi));
      if (g.sorted.empty() && g.recent.empty()) {
        size_ += items.size();
        g.sorted = std::move(items);
        continue;
      }
      // The recent ones and the new ones, then the sorted array's live
      // entries with those, in passes of steps.
      std::vector<Item> fresh;
      fresh.reserve(g.recent.size() + items.size());
      if (!merge_in_steps(g.recent.begin(), g.recent.end(), items.begin(), items.end(), fresh, steps)) return false;
      std::vector<Item>().swap(items);
      std::vector<Item> out;
      out.reserve(g.sorted.size() - g.dead + fresh.size());
      if (!merge_in_steps(g.sorted.begin(), g.sorted.end(), fresh.begin(), fresh.end(), out, steps)) return false;
      size_ += out.size() - (g.sorted.size() - g.dead + g.recent.size());
      g.sorted = std::move(out);
      g.dead = 0;
      g.recent.clear();
    }
    return true;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // Calls fn(entry) for the entries meeting `q` until fn returns true;
  // whether it did. The order is the index's own.
  template <class Fn>
  bool any_meeting(const RangeRef& q, Fn&& fn) const {
    for (int gi : used_) {
      const Group& g = groups_[static_cast<std::size_t>(gi)];
      const Window w = window(gi, q);
      if (scan(g.sorted, w, q, fn) || scan(g.recent, w, q, fn)) return true;
    }
    return false;
  }

  // The entry meeting `q` with the first top row (of two, the one added
  // first) that is not owned by (row, col); nullptr when none.
  const Entry* meeting(const RangeRef& q, int row, int col) const {
    const Item* best = nullptr;
    for (int gi : used_) {
      const Group& g = groups_[static_cast<std::size_t>(gi)];
      Window w = window(gi, q);
      auto consider = [&](const Item& x) {
        if (x.e.row == row && x.e.col == col) return false;
        if (!best || x.e.area.r0 < best->e.area.r0 || (x.e.area.r0 == best->e.area.r0 && x.seq < best->seq)) best = &x;
        return false;
      };
      // Past the best top row found so far nothing can be better.
      auto bounded = [&](const RangeRef& query) {
        RangeRef b = query;
        if (best) b.r1 = std::min(b.r1, best->e.area.r0);
        return b;
      };
      scan_items(g.sorted, w, bounded(q), q, consider);
      scan_items(g.recent, w, bounded(q), q, consider);
    }
    return best ? &best->e : nullptr;
  }

  static bool meets(const RangeRef& a, const RangeRef& b) {
    return !(a.r1 < b.r0 || a.r0 > b.r1 || a.c1 < b.c0 || a.c0 > b.c1);
  }

 private:
  // Removes the first entry of `area` that `is_it` accepts.
  template <class Match>
  bool remove_first(const RangeRef& area, Match&& is_it) {
    const int gi = group_of(area);
    if (static_cast<std::size_t>(gi) >= groups_.size()) return false;
    Group& g = groups_[static_cast<std::size_t>(gi)];
    const Key k{area.r0, area.c0};
    for (auto [lo, hi] = g.recent.equal_range(k); lo != hi; ++lo)
      if (lo->e.area == area && is_it(lo->e)) {
        g.recent.erase(lo);
        --size_;
        return true;
      }
    auto lo = std::lower_bound(g.sorted.begin(), g.sorted.end(), k, ByKey{});
    for (; lo != g.sorted.end() && key_of(*lo) == k; ++lo)
      if (!lo->dead && lo->e.area == area && is_it(lo->e)) {
        lo->dead = true;
        ++g.dead;
        --size_;
        if (g.dead * 2 > g.sorted.size()) merge(g);
        return true;
      }
    return false;
  }
  struct Key {
    int r = 0, c = 0;
    bool operator==(const Key&) const = default;
    bool operator<(const Key& o) const { return r != o.r ? r < o.r : c < o.c; }
  };
  struct Item {
    Entry e;
    std::uint64_t seq = 0;  // the order of adding
    bool dead = false;      // removed (sorted array only)
  };
  static Key key_of(const Item& x) { return {x.e.area.r0, x.e.area.c0}; }
  struct ByKey {
    using is_transparent = void;
    bool operator()(const Item& a, const Item& b) const {
      const Key ka = key_of(a), kb = key_of(b);
      return ka < kb || (ka == kb && a.seq < b.seq);
    }
    bool operator()(const Item& a, const Key& k) const { return key_of(a) < k; }
    bool operator()(const Key& k, const Item& a) const { return k < key_of(a); }
  };
  struct Group {
    std::vector<Item> sorted;
    std::size_t dead = 0;
    std::multiset<Item, ByKey> recent;
    bool used = false;  // listed in used_
  };
  // The rows and columns where the top-left corner of a group's area meeting
  // a query may lie.
  struct Window {
    int r_from, c_from;
  };

  static constexpr int kWidthGroups = 15;  // widths up to 2^14 columns
  static int group_of(const RangeRef& a) {
    const unsigned rows = a.rows() > 0 ? static_cast<unsigned>(a.rows()) : 1u;
    const unsigned cols = a.cols() > 0 ? static_cast<unsigned>(a.cols()) : 1u;
    const int h = static_cast<int>(std::bit_width(rows)) - 1;  // 0 .. 20 for a sheet's 2^20 rows
    const int w = std::min(static_cast<int>(std::bit_width(cols)) - 1, kWidthGroups - 1);
    return h * kWidthGroups + w;
  }
  static Window window(int gi, const RangeRef& q) {
    const int h = gi / kWidthGroups, w = gi % kWidthGroups;
    // The group's areas are under 2^(h+1) rows tall and 2^(w+1) columns wide.
    const long long r = static_cast<long long>(q.r0) - (2LL << h) + 2;
    const long long c = static_cast<long long>(q.c0) - (2LL << w) + 2;
    return {r < 0 ? 0 : static_cast<int>(r), c < 0 ? 0 : static_cast<int>(c)};
  }

  Group& group(int gi) {
    if (static_cast<std::size_t>(gi) >= groups_.size()) groups_.resize(static_cast<std::size_t>(gi) + 1);
    Group& g = groups_[static_cast<std::size_t>(gi)];
    if (!g.used) {
      g.used = true;
      used_.push_back(gi);
    }
    return g;
  }

  // Moves the recent areas into the sorted array and sweeps out the removed.
  static void merge(Group& g) {
    std::vector<Item> out;
    out.reserve(g.sorted.size() - g.dead + g.recent.size());
    auto a = g.sorted.begin();
    auto b = g.recent.begin();
    while (a != g.sorted.end() || b != g.recent.end()) {
      if (a != g.sorted.end() && a->dead) {
        ++a;
        continue;
      }
      if (b == g.recent.end() || (a != g.sorted.end() && ByKey{}(*a, *b))) out.push_back(*a++);
      else out.push_back(*b++);
    }
    g.sorted = std::move(out);
    g.dead = 0;
    g.recent.clear();
  }

  // Counts the entries moved by long work, polling every kStep of them.
  struct Steps {
    const Poll& poll;
    std::size_t done = 0;
    bool given_up = false;
    bool tick(std::size_t n = 1) {
      const std::size_t before = done;
      done += n;
      if (!given_up && poll && before / kStep != done / kStep) given_up = poll();
      return given_up;
    }
  };

  // Sorts `v` by ByKey in steps: runs of kSortRun sorted each at once, then
  // merged in pairs, pass after pass. False when given up (v then holds its
  // items in any order).
  static constexpr std::size_t kSortRun = 4096;
  static bool sort_in_steps(std::vector<Item>& v, Steps& steps) {
    const std::size_t n = v.size();
    for (std::size_t at = 0; at < n; at += kSortRun) {
      const auto from = v.begin() + static_cast<std::ptrdiff_t>(at);
      const auto to = v.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + kSortRun));
      if (!std::is_sorted(from, to, ByKey{})) std::sort(from, to, ByKey{});
      if (steps.tick(static_cast<std::size_t>(to - from))) return false;
    }
    // Runs already in order one after another (areas given in the order
    // they lie) need no merging.
    bool in_order = true;
    for (std::size_t at = kSortRun; at < n && in_order; at += kSortRun) in_order = !ByKey{}(v[at], v[at - 1]);
    if (in_order) return true;
    std::vector<Item> out;
    for (std::size_t width = kSortRun; width < n; width *= 2) {
      out.clear();
      out.reserve(n);
      for (std::size_t lo = 0; lo < n; lo += 2 * width) {
        const auto a = v.begin() + static_cast<std::ptrdiff_t>(lo);
        const auto b = v.begin() + static_cast<std::ptrdiff_t>(std::min(n, lo + width));
        const auto end = v.begin() + static_cast<std::ptrdiff_t>(std::min(n, lo + 2 * width));
        if (!merge_in_steps(a, b, b, end, out, steps)) return false;
      }
      v.swap(out);
    }
    return true;
  }

  // Appends the live items of two sorted sequences to `out`, in order, in
  // steps; false when given up.
  template <class A, class B>
  static bool merge_in_steps(A a, A a_end, B b, B b_end, std::vector<Item>& out, Steps& steps) {
    // Two runs already in order are copied whole.
    if (a != a_end && b != b_end && ByKey{}(*std::prev(a_end), *b))
      return copy_in_steps(a, a_end, out, steps) && copy_in_steps(b, b_end, out, steps);
    while (a != a_end && b != b_end) {
      if (steps.tick()) return false;
      if (a->dead) ++a;
      else if (b->dead) ++b;
      else if (ByKey{}(*a, *b)) out.push_back(*a++);
      else out.push_back(*b++);
    }
    return copy_in_steps(a, a_end, out, steps) && copy_in_steps(b, b_end, out, steps);
  }
  template <class It>
  static bool copy_in_steps(It from, It to, std::vector<Item>& out, Steps& steps) {
    for (std::size_t k = 1; from != to; ++from, ++k) {
      if (!from->dead) out.push_back(*from);
      if (k % kStep == 0 && steps.tick(kStep)) return false;
    }
    return true;
  }

  static auto lower(const std::vector<Item>& v, const Key& k) { return std::lower_bound(v.begin(), v.end(), k, ByKey{}); }
  static auto lower(const std::multiset<Item, ByKey>& s, const Key& k) { return s.lower_bound(k); }

  // Calls visit(item) for the live items of `items` whose top-left corner lies
  // in rows w.r_from .. bound.r1 and columns w.c_from .. bound.c1 and that
  // meet `q`, until visit returns true; whether it did. Row by row: within a
  // row, from the window's first column, and on to the next row once past
  // its last.
  template <class Items, class Visit>
  static bool scan_items(const Items& items, const Window& w, const RangeRef& bound, const RangeRef& q, Visit&& visit) {
    auto it = lower(items, Key{w.r_from, w.c_from});
    while (it != items.end()) {
      const Key k = key_of(*it);
      if (k.r > bound.r1) break;
      if (k.c < w.c_from) {
        it = lower(items, Key{k.r, w.c_from});
        continue;
      }
      if (k.c > bound.c1) {
        if (k.r == bound.r1) break;
        it = lower(items, Key{k.r + 1, w.c_from});
        continue;
      }
      if (!it->dead && meets(it->e.area, q) && visit(*it)) return true;
      ++it;
    }
    return false;
  }
  template <class Items, class Fn>
  static bool scan(const Items& items, const Window& w, const RangeRef& q, Fn& fn) {
    return scan_items(items, w, q, q, [&](const Item& x) { return static_cast<bool>(fn(x.e)); });
  }

  std::vector<Group> groups_;
  std::vector<int> used_;  // groups that have held entries
  std::size_t size_ = 0;
  std::uint64_t next_ = 0;
};

}  // namespace bx
