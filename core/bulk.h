// Helpers for building large columns of cells quickly: reserving big
// vectors so the kernel can back them with huge pages, and spreading
// independent pieces of work (one per column, say) over a few threads.
//
// Both are pure speed-ups: results are the same with one thread and small
// pages. run_parallel rethrows the first exception a piece raised, after
// every thread has finished.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/value.h"

namespace bx {

// Advises the kernel to use huge pages for [p, p + bytes) where the range is
// big enough to hold one; a hint without effect on the contents.
void advise_huge_pages(const void* p, std::size_t bytes);

// While it lives, the heap grows in steps of 32 MB that are offered huge
// pages (as glibc's hugetlb tunable would), so that the many small blocks a
// large piece of work makes (texts, formulas, cells) do not cost a page
// fault every 4 KB. tick() is called as the work goes on (it advises what
// the heap grew by since); the usual growth comes back after. One at a time,
// on one thread.
class HeapGrowth {
 public:
  HeapGrowth();
  ~HeapGrowth();
  HeapGrowth(const HeapGrowth&) = delete;
  HeapGrowth& operator=(const HeapGrowth&) = delete;
  void tick();

 private:
  char* last_ = nullptr;
};

// Has the kernel supply the pages of [p, p + bytes) now, several threads
// sharing the work for large ranges, so that filling them later is not
// slowed by page faults. A hint: does nothing where unsupported.
void prefault(const void* p, std::size_t bytes);

// v.reserve(n), advising huge pages for large reservations. Call it on an
// empty vector before filling it.
template <class T, class A>
void reserve_bulk(std::vector<T, A>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// reserve_bulk, then n default-made elements, their pages supplied by
// prefault. REQUIRES: v is empty.
template <class T, class A>
void resize_bulk(std::vector<T, A>& v, std::size_t n) {
  reserve_bulk(v, n);
  prefault(v.data(), n * sizeof(T));
  v.resize(n);
}

// How many processors this process may run on (its affinity mask, as set by
// taskset or a container), at least 1.
unsigned usable_processors();

// Calls piece(i) for every i < count, on up to four threads when `work`
// (the number of cells touched in all) makes threads worth starting and the
// process may use more than one processor; pieces must not write to shared
// state.
void run_parallel_impl(std::size_t count, std::size_t work, void (*call)(void*, std::size_t), void* ctx);

template <class F>
void run_parallel(std::size_t count, std::size_t work, F&& piece) {
  using Fn = std::remove_reference_t<F>;
  run_parallel_impl(count, work, [](void* ctx, std::size_t i) { (*static_cast<Fn*>(ctx))(i); },
                    const_cast<void*>(static_cast<const void*>(&piece)));
}

// dst[i] = source(i) for every i < dst.size(), where every dst[i] is empty
// (freshly made) and source(i) returns a const Value&; large arrays are
// filled in chunks on several threads. `source` must be safe to call from
// several threads at once.
template <class F>
void fill_copies(std::vector<Value>& dst, F&& source) {
  const std::size_t n = dst.size();
  constexpr std::size_t kChunk = 1 << 16;
  run_parallel((n + kChunk - 1) / kChunk, n, [&](std::size_t k) {
    const std::size_t end = std::min(n, (k + 1) * kChunk);
    for (std::size_t i = k * kChunk; i < end; ++i) dst[i] = source(i);
  });
}

}  // namespace bx
