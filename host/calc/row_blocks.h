// Rectangles of one sheet, asked whether any meets a range: each kept in
// the blocks of 8 rows it covers, so a question about a few rows looks at
// the few rectangles of one or two blocks. For a sheet's many small areas
// (the spills of a formula a row) added one at a time and asked about as
// often, where an AreaIndex costs a tree insertion an area.
//
// A block holding more than kFew rectangles (many side by side in its rows)
// keeps them in an AreaIndex of its own; a rectangle taller than kTallRows
// goes to one AreaIndex for them all; a question about more rows than
// kAskedRows goes to an AreaIndex of every rectangle (made at the first
// such question, then kept up). So no question walks a long list.
//
// Not thread-safe; owned by one calculation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/book/a1.h"
#include "host/book/area_index.h"

namespace bx {

class RowBlocks {
 public:
  static constexpr int kShift = 3;  // blocks of 8 rows
  static constexpr std::size_t kFew = 32;
  static constexpr int kTallRows = 64;
  static constexpr int kAskedRows = 256;

  void add(const RangeRef& a) {
    all_.push_back(a);
    if (indexed_) index_.add({a, -1, -1});
    if (a.rows() > kTallRows) {
      tall_.add({a, -1, -1});
      return;
    }
    const std::size_t last = static_cast<std::size_t>(a.r1 >> kShift);
    if (blocks_.size() <= last) blocks_.resize(last + 1);
    for (std::size_t b = static_cast<std::size_t>(a.r0 >> kShift); b <= last; ++b) {
      Block& k = blocks_[b];
      if (k.many) {
        k.many->add({a, -1, -1});
        continue;
      }
      k.few.push_back(a);
      if (k.few.size() > kFew) {
        k.many = std::make_unique<AreaIndex>();
        std::vector<AreaIndex::Entry> entries;
        for (const RangeRef& x : k.few) entries.push_back({x, -1, -1});
        k.many->add_all(std::move(entries));
        k.few = {};
      }
    }
  }

  bool empty() const { return all_.empty(); }

  // Whether a rectangle added meets `q`. The index of every rectangle is
  // made in steps, each followed by `poll`; when the poll gives the work up
  // the answer is true (not known not to meet), and the index is made again
  // at the next such question.
  bool meets(const RangeRef& q, const AreaIndex::Poll& poll = {}) {
    if (all_.empty()) return false;
    auto any = [](const AreaIndex::Entry&) { return true; };
    if (q.rows() > kAskedRows) {
      if (!indexed_) {
        std::vector<AreaIndex::Entry> entries;
        entries.reserve(all_.size());
        for (const RangeRef& a : all_) entries.push_back({a, -1, -1});
        if (!index_.add_all(std::move(entries), poll)) {
          index_ = AreaIndex();
          return true;
        }
        indexed_ = true;
      }
      return index_.any_meeting(q, any);
    }
    if (!tall_.empty() && tall_.any_meeting(q, any)) return true;
    const std::size_t last = std::min(static_cast<std::size_t>(q.r1 >> kShift) + 1, blocks_.size());
    for (std::size_t b = static_cast<std::size_t>(q.r0 >> kShift); b < last; ++b) {
      const Block& k = blocks_[b];
      if (k.many ? k.many->any_meeting(q, any) : std::any_of(k.few.begin(), k.few.end(), [&](const RangeRef& a) {
            return AreaIndex::meets(a, q);
          }))
        return true;
    }
    return false;
  }

 private:
  struct Block {
    std::vector<RangeRef> few;        // the short rectangles meeting its rows
    std::unique_ptr<AreaIndex> many;  // instead, once there are more than kFew
  };
  std::vector<Block> blocks_;  // by row >> kShift
  AreaIndex tall_;             // the tall rectangles
  std::vector<RangeRef> all_;
  AreaIndex index_;  // every rectangle, once a question about many rows came
  bool indexed_ = false;
};

}  // namespace bx
