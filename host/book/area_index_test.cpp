#include "host/book/area_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace bx {
namespace {

// Areas given almost in the order they lie (as a calculation meets its
// formulas row by row): runs of them in order, one run out of place at
// each boundary in turn, or none. Each is found from its own cell.
TEST(AreaIndexTest, AreasGivenMostlyInOrderAreAllFound) {
  constexpr int kRun = static_cast<int>(AreaIndex::kStep);
  const int n = 4 * kRun + 17;
  for (int moved : {-1, 1, 2, 3, 4}) {  // the run placed first (-1: none)
    SCOPED_TRACE(moved);
    std::vector<AreaIndex::Entry> v;
    for (int r = 0; r < n; ++r) v.push_back({RangeRef{r, 3, r, 3}, r, 2, static_cast<std::uint32_t>(r)});
    if (moved > 0) {
      const auto from = v.begin() + moved * kRun;
      std::rotate(v.begin() + (moved - 1) * kRun, from, std::min(v.end(), from + kRun));
    }
    AreaIndex index;
    index.add_all(v);
    for (int r = 0; r < n; ++r) {
      std::vector<std::uint32_t> got;
      index.any_meeting(RangeRef{r, 3, r, 3}, [&](const AreaIndex::Entry& e) {
        got.push_back(e.tag);
        return false;
      });
      ASSERT_EQ(got, std::vector<std::uint32_t>{static_cast<std::uint32_t>(r)}) << "row " << r;
    }
  }
}

// Areas of every height and width (one cell to the whole sheet), added and removed at
// random, asked with random queries: the index finds what a walk over all of
// them finds, and meeting() the same first area.
TEST(AreaIndexTest, FindsWhatAWalkOverEveryAreaFinds) {
  std::mt19937 rng(53);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto area = [&] {
    // Heights of every power of two, tall ones included.
    const int rows = std::min(kMaxRows, 1 << pick(0, 20)) - pick(0, 1);
    const int r0 = pick(0, kMaxRows - std::max(rows, 1));
    // Narrow areas side by side, and widths of every power of two.
    const int cols = pick(0, 2) ? pick(1, 6) : std::min(kMaxCols, 1 << pick(0, 14)) - pick(0, 1);
    const int c0 = pick(0, 2) ? pick(0, 30) : pick(0, kMaxCols - std::max(cols, 1));
    return RangeRef{r0, c0, r0 + std::max(rows, 1) - 1, c0 + std::max(cols, 1) - 1};
  };
  struct Held {
    AreaIndex::Entry e;
    int seq;
  };
  for (int round = 0; round < 24; ++round) {
    // The last rounds hold enough areas for the index to merge what it was
    // given one by one into its sorted arrays (and sweep out the removed),
    // and take half of them at once.
    const int adds = round < 20 ? 300 : 6000;
    AreaIndex index;
    std::vector<Held> held;
    int seq = 0;
    if (round >= 22) {
      std::vector<AreaIndex::Entry> bulk;
      for (int k = 0; k < adds; ++k) {
        bulk.push_back({area(), -(k + 1), 0, static_cast<std::uint32_t>(100000 + k)});
        held.push_back({bulk.back(), seq++});
      }
      index.add_all(bulk);
    }
    for (int k = 0; k < adds; ++k) {
      if (!held.empty() && pick(0, 3) == 0) {
        const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(held.size()) - 1));
        ASSERT_TRUE(index.remove(held[at].e.area, held[at].e.row, held[at].e.col));
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      AreaIndex::Entry e{area(), k, pick(0, 3), static_cast<std::uint32_t>(k)};
      // Small areas crowd near the tall ones' rows too.
      if (pick(0, 1) && !held.empty()) {
        const RangeRef& near = held[static_cast<std::size_t>(pick(0, static_cast<int>(held.size()) - 1))].e.area;
        const int r0 = std::min(near.r1, kMaxRows - 4);
        e.area = RangeRef{r0, near.c0, r0 + pick(0, 3), near.c0 + pick(0, 2)};
      }
      index.add(e);
      held.push_back({e, seq++});
    }
    EXPECT_FALSE(index.remove(RangeRef{0, 0, 0, 0}, -7, -7));
    for (int q = 0; q < 300; ++q) {
      RangeRef query = area();
      if (q % 3 == 0) query = RangeRef{query.r0, query.c0, query.r0, query.c0};  // one cell
      std::set<std::uint32_t> want, got;
      const Held* first = nullptr;
      const int skip_row = pick(0, 1) ? -1 : static_cast<int>(q);
      for (const Held& h : held)
        if (AreaIndex::meets(h.e.area, query)) {
          want.insert(h.e.tag);
          if (h.e.row == skip_row && h.e.col == 0) continue;
          if (!first || h.e.area.r0 < first->e.area.r0 || (h.e.area.r0 == first->e.area.r0 && h.seq < first->seq))
            first = &h;
        }
      index.any_meeting(query, [&](const AreaIndex::Entry& e) {
        got.insert(e.tag);
        return false;
      });
      EXPECT_EQ(got, want);
      const AreaIndex::Entry* found = index.meeting(query, skip_row, 0);
      ASSERT_EQ(found != nullptr, first != nullptr);
      if (found) EXPECT_EQ(found->tag, first->e.tag);
      // any_meeting stops at the first entry its function takes.
      int calls = 0;
      EXPECT_EQ(index.any_meeting(query, [&](const AreaIndex::Entry&) { return ++calls > 0; }), !want.empty());
      EXPECT_LE(calls, 1);
    }
  }
}


// Many areas added at once into an index already holding sorted, recent and
// removed ones, in one group and across several: found as a walk finds them
// (meeting() keeps the order of adding), the work polled as it goes; a poll
// that gives up leaves an index that still finds all it held before and can
// be added to.
TEST(AreaIndexTest, AreasAddedAtOnceInStepsAreFoundAsAWalkFindsThem) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto area = [&] {
    const int r0 = pick(0, 3000), c0 = pick(0, 40);
    return pick(0, 4) ? RangeRef{r0, c0, r0, c0} : RangeRef{r0, c0, r0 + pick(1, 3), c0 + pick(0, 2)};
  };
  std::uint32_t tag = 0;
  auto bulk = [&](int n) {
    std::vector<AreaIndex::Entry> v;
    for (int k = 0; k < n; ++k, ++tag) v.push_back({area(), static_cast<int>(tag), 1, tag});
    return v;
  };
  auto found = [](const AreaIndex& index, const RangeRef& q) {
    std::set<std::uint32_t> got;
    index.any_meeting(q, [&](const AreaIndex::Entry& e) {
      got.insert(e.tag);
      return false;
    });
    return got;
  };
  for (const bool give_up : {false, true}) {
    SCOPED_TRACE(give_up ? "given up" : "whole");
    AreaIndex index;
    std::vector<AreaIndex::Entry> held = bulk(9000);  // in the order added
    index.add_all(held);
    for (int k = 0; k < 400; ++k) {
      if (k % 2) {
        const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(held.size()) - 1));
        ASSERT_TRUE(index.remove(held[at].area, held[at].row, held[at].col));
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        held.push_back(bulk(1)[0]);
        index.add(held.back());
      }
    }
    const std::vector<AreaIndex::Entry> before = held;
    const std::vector<AreaIndex::Entry> more = bulk(30000);
    int polls = 0;
    const bool done = index.add_all(more, [&] { return ++polls >= 4 && give_up; });
    EXPECT_EQ(done, !give_up);
    EXPECT_GE(polls, give_up ? 4 : 8) << "the work is polled as it goes";
    if (give_up) {
      // What it held it still finds; all it finds was added; it takes more.
      held.push_back(bulk(1)[0]);
      index.add(held.back());
      EXPECT_EQ(found(index, RangeRef{0, 0, kMaxRows - 1, kMaxCols - 1}).size(), index.size());
    } else {
      held.insert(held.end(), more.begin(), more.end());
      EXPECT_EQ(index.size(), held.size());
    }
    for (int q = 0; q < 300; ++q) {
      const RangeRef query = area();
      std::set<std::uint32_t> want;
      const AreaIndex::Entry* first = nullptr;
      for (const AreaIndex::Entry& e : held)
        if (AreaIndex::meets(e.area, query)) {
          want.insert(e.tag);
          if (!first || e.area.r0 < first->area.r0) first = &e;
        }
      const std::set<std::uint32_t> got = found(index, query);
      if (!give_up) {
        EXPECT_EQ(got, want);
        const AreaIndex::Entry* met = index.meeting(query, -1, -1);
        ASSERT_EQ(met != nullptr, first != nullptr);
        if (met) EXPECT_EQ(met->tag, first->tag);
        continue;
      }
      for (const AreaIndex::Entry& e : before)
        if (AreaIndex::meets(e.area, query)) EXPECT_TRUE(got.count(e.tag)) << "lost " << e.tag;
      for (std::uint32_t t : got) EXPECT_TRUE(want.count(t) || t >= before.back().tag) << "never added " << t;
    }
  }
}

// An area of each height from one row to past a few powers of two (and of
// each width, likewise), asked from every row and column around it (the one
// before, each of its own, the one after) by one-cell and larger queries:
// found exactly when they meet. Where a size falls among the groups matters
// at the groups' edges: a query on an area's last row or column, past its
// corner, finds it only when its group knows how large it may be.
TEST(AreaIndexTest, FindsAnAreaOfAnySizeFromEachOfItsCells) {
  std::vector<std::pair<int, int>> sizes;  // rows, columns
  for (int n = 1; n <= 70; ++n) {
    sizes.push_back({n, 2});
    sizes.push_back({2, n});
  }
  for (const auto& [h, w] : sizes) {
    SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w));
    const int top = 100, left = 100;
    const RangeRef area{top, left, top + h - 1, left + w - 1};
    AreaIndex index;
    index.add({area, top, left, 7});
    for (int r = top - 2; r <= top + h + 1; ++r)
      for (int c = left - 2; c <= left + w + 1; ++c)
        for (int grow : {0, 1, 5}) {
          const RangeRef q{r, c, r + grow, c + grow};
          const bool want = AreaIndex::meets(area, q);
          EXPECT_EQ(index.any_meeting(q, [](const AreaIndex::Entry&) { return true; }), want)
              << area_address(q, false);
          EXPECT_EQ(index.meeting(q, -1, -1) != nullptr, want) << area_address(q, false);
        }
  }
}

}  // namespace
}  // namespace bx
