/*
 * Tests run_parallel: the threads it uses follow the processors in the process's affinity mask,
 * and every piece runs exactly once with the first exception rethrown, both for small work run
 * inline and for large work spread over threads.
 */
#include "core/bulk.h"

#include <sched.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace bx {
namespace {

// The threads run_parallel ran pieces on, for a large piece of work.
std::set<std::thread::id> threads_used() {
  std::mutex m;
  std::set<std::thread::id> ids;
  // 64 pieces and 2^24 cells of work, well above the one-thread threshold, so only the processor
  // count can keep it on one thread.
  run_parallel(64, std::size_t{1} << 24, [&](std::size_t) {
    std::lock_guard<std::mutex> lock(m);
    ids.insert(std::this_thread::get_id());
  });
  return ids;
}

TEST(Bulk, ThreadsFollowTheProcessorsTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  // Pinned to one processor (as by taskset -c): every piece on this thread.
  cpu_set_t one;
  CPU_ZERO(&one);
  // Keeps the first processor allowed in the saved mask, so the single processor is one the
  // process may really use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_processors(), 1u);
  auto ids = threads_used();
  // The mask is restored before the checks, so a failed expectation does not leave the rest of the
  // tests pinned.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

TEST(Bulk, EveryPieceRunsOnceAndTheFirstErrorComesBack) {
  // 10 cells runs inline on this thread; 2^24 cells takes the threaded path, so both paths are
  // checked.
  for (std::size_t work : {std::size_t{10}, std::size_t{1} << 24}) {
    SCOPED_TRACE(work);
    std::vector<int> seen(1000, 0);
    run_parallel(seen.size(), work, [&](std::size_t i) { ++seen[i]; });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1000);
    EXPECT_THROW(run_parallel(100, work,
                              [&](std::size_t i) {
                                if (i == 37) throw std::runtime_error("piece 37");
                              }),
                 std::runtime_error);
  }
}

}  // namespace
}  // namespace bx
