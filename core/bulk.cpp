/*
 * Implements the speed-up helpers declared in bulk.h: huge-page advice over the aligned inside of
 * a range, parallel prefaulting in 16 MB pieces, the thread runner behind run_parallel, and the
 * heap-growth guard. prefault hands its pieces to run_parallel, whose runner sizes its pool from
 * usable_processors. HeapGrowth raises glibc's top pad when made, advises each stretch of heap
 * that tick finds new, and restores the default pad when destroyed, after a last tick.
 */
#include "core/bulk.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace bx {

void advise_huge_pages(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Under two huge pages the range may hold no whole aligned huge page, so nothing is advised.
  if (p == nullptr || bytes < 2 * kHuge) return;
  // begin is rounded up and end down to 2 MB boundaries, so only whole huge pages are advised;
  // e.g. p = 0x100100000 with 5 MB gives begin 0x100200000 and end 0x100600000, so 4 MB is
  // advised.
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void prefault(const void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096, kPiece = std::uintptr_t{16} << 20;
  // Ranges under one 16 MB piece are left to fault in normally.
  if (p == nullptr || bytes < kPiece) return;
  // madvise needs a page-aligned start, so begin is rounded down to 4 KB; the piece count below
  // covers the extra bytes this adds.
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
  // Rounds up, so a 40 MB range gives three pieces of 16, 16 and 8 MB, the last one clipped to
  // end.
  const std::size_t pieces = (end - begin + kPiece - 1) / kPiece;
  // The work is given in Values (bytes / sizeof(Value)) so that run_parallel_impl's threshold,
  // counted in cells, applies to it.
  run_parallel(pieces, bytes / sizeof(Value), [&](std::size_t i) {
    std::uintptr_t a = begin + i * kPiece, b = std::min<std::uintptr_t>(end, a + kPiece);
    madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);  // failure only loses the speed-up
  });
#else
  (void)p;
  (void)bytes;
#endif
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask is used first, so a process pinned by taskset or a container gets its own
  // count; hardware_concurrency is the fallback when the mask cannot be read, and it may report 0,
  // hence the max with 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void run_parallel_impl(std::size_t count, std::size_t work, void (*call)(void*, std::size_t), void* ctx) {
  constexpr std::size_t kMinWork = 1 << 18;  // cells; below this one thread is faster
  // (Small calls are the common ones: they ask nothing of the kernel.)
  const std::size_t threads =
      count < 2 || work < kMinWork ? 1 : std::min<std::size_t>({count, usable_processors(), 4});
  // One thread (few pieces, little work, or one usable processor) runs every piece inline in index
  // order, so count 0 does nothing; otherwise the thread count is the smallest of count,
  // processors and 4.
  if (threads < 2) {
    for (std::size_t i = 0; i < count; ++i) call(ctx, i);
    return;
  }
  // Each fetch_add hands out a distinct index, so every piece runs exactly once whichever thread
  // takes it.
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto worker = [&] {
    // A worker keeps taking indices until they run past count, so quicker threads take more
    // pieces.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        call(ctx, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        // Only the first exception recorded is kept; later ones are dropped.
        if (!error) error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  // threads - 1 extra threads, since the calling thread is the last worker.
  pool.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one share the work.
  }
  // The calling thread works too, so every piece still runs even when no extra thread could be
  // started.
  worker();
  for (auto& th : pool) th.join();
  // Rethrown only after every thread has been joined, so no worker still uses the locals of this
  // frame.
  if (error) std::rethrow_exception(error);
}

namespace {
constexpr int kHeapStep = 32 << 20;
constexpr int kUsualTopPad = 128 << 10;  // glibc's default
}  // namespace

HeapGrowth::HeapGrowth() {
  // With M_TOP_PAD raised, each time malloc grows the heap it asks sbrk for 32 MB more than it
  // needs, making the large steps that tick advises.
  mallopt(M_TOP_PAD, kHeapStep);
  // The current break is the starting point against which tick measures growth.
  last_ = static_cast<char*>(sbrk(0));
}

HeapGrowth::~HeapGrowth() {
  // The growth since the last tick is advised before the usual pad comes back.
  tick();
  mallopt(M_TOP_PAD, kUsualTopPad);
}

void HeapGrowth::tick() {
  auto* now = static_cast<char*>(sbrk(0));
  if (now == last_) return;
  // sbrk returns (void*)-1 on failure; that value, and a heap that shrank, are recorded without
  // advising anything.
  if (now > last_ && last_ != reinterpret_cast<char*>(-1)) advise_huge_pages(last_, static_cast<std::size_t>(now - last_));
  last_ = now;
}

}  // namespace bx
