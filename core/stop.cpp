/*
 * Keeps one process-wide stop check behind a mutex and caches its answer in atomics, so
 * stop_requested costs only relaxed loads between calls. StopCheck swaps its function in and
 * restores the previous one when it goes, resetting the latched stop and the deadline each time.
 * run_check calls the function, latches a true answer and sets the next call 10 ms ahead.
 */
#include "core/stop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

namespace bx {

namespace {

constexpr std::int64_t kCheckEveryNs = 10'000'000;

std::mutex g_mutex;              // held while the check runs; guards g_check
std::function<bool()> g_check;   // empty: none installed
// Mirrors whether g_check is non-empty, so stop_requested can read it without the mutex.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_stopped{false};
// 0 makes the first poll after a change call the check at once.
std::atomic<std::int64_t> g_next_check{0};  // steady clock, ns
std::atomic<unsigned> g_interrupts{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted from a signal handler");

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// REQUIRES: g_mutex held.
bool run_check() {
  // Once the stop is latched, the function is not called again until the StopCheck changes.
  if (!g_stopped.load(std::memory_order_relaxed) && g_check && g_check())
    g_stopped.store(true, std::memory_order_relaxed);
  g_next_check.store(now_ns() + kCheckEveryNs, std::memory_order_relaxed);
  return g_stopped.load(std::memory_order_relaxed);
}

}  // namespace

StopCheck::StopCheck(std::function<bool()> check) {
  std::lock_guard lock(g_mutex);
  previous_ = std::exchange(g_check, std::move(check));
  g_stopped.store(false);
  g_next_check.store(0);
  g_installed.store(static_cast<bool>(g_check));
}

StopCheck::~StopCheck() {
  std::lock_guard lock(g_mutex);
  g_check = std::move(previous_);
  g_installed.store(static_cast<bool>(g_check));
  g_stopped.store(false);
  g_next_check.store(0);
}

bool StopCheck::check_now() {
  std::lock_guard lock(g_mutex);
  return run_check();
}

void count_interrupt() noexcept { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

unsigned interrupts_counted() noexcept { return g_interrupts.load(std::memory_order_relaxed); }

bool stop_requested() noexcept {
  if (g_stopped.load(std::memory_order_relaxed)) return true;
  if (!g_installed.load(std::memory_order_relaxed)) return false;
  if (now_ns() < g_next_check.load(std::memory_order_relaxed)) return false;
  // try_to_lock keeps polling from waiting; another thread's call answers for this one.
  std::unique_lock lock(g_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;  // another thread is checking
  // A throwing check reads as no stop. g_next_check was not moved forward, so the next poll calls
  // it again.
  try {
    return run_check();
  } catch (...) {
    return false;
  }
}

}  // namespace bx
