#include "host/run/event_loop.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace bx {

namespace asio = boost::asio;

namespace {
// How long an idle loop blocks at most before it looks at `done` again.
constexpr auto kPollSlice = std::chrono::milliseconds(50);
// How long an idle loop with a manual clock waits for outside work before it
// lets the clock jump to the next timer.
constexpr auto kManualGrace = std::chrono::milliseconds(1);
}  // namespace

struct EventLoop::Impl {
  asio::io_context io;
  std::unique_ptr<asio::thread_pool> pool;
  std::once_flag pool_once;
  std::atomic<long> outside_work{0};

  struct Timer {
    Clock::time_point deadline;
    std::function<void()> fn;
    std::unique_ptr<asio::steady_timer> real;  // null for manual-clock timers
  };
  mutable std::mutex mu;  // guards the fields below
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t next_id = 1;
  bool manual = false;
  Clock::time_point manual_now;

  asio::thread_pool& workers() {
    std::call_once(pool_once, [this] {
      unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
      pool = std::make_unique<asio::thread_pool>(n);
    });
    return *pool;
  }

  // Runs the timer `id` if it is still pending.
  void fire(std::uint64_t id) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = timers.find(id);
      if (it == timers.end()) return;  // cancelled
      fn = std::move(it->second.fn);
      timers.erase(it);
    }
    fn();
  }

  // With a manual clock: jumps to the earliest manual timer and runs it.
  bool fire_next_manual() {
    std::uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto best = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it)
        if (!it->second.real && (best == timers.end() || it->second.deadline < best->second.deadline)) best = it;
      if (best == timers.end()) return false;
      manual_now = std::max(manual_now, best->second.deadline);
      id = best->first;
    }
    fire(id);
    return true;
  }

  bool run(const std::function<bool()>& done, const std::function<bool()>& wall_stop);

  bool has_manual_timers() const {
    std::lock_guard<std::mutex> lock(mu);
    return std::any_of(timers.begin(), timers.end(), [](const auto& t) { return !t.second.real; });
  }
};

bool EventLoop::Impl::run(const std::function<bool()>& done, const std::function<bool()>& wall_stop) {
  Impl& impl = *this;
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  while (!(done && done()) && !wall_stop()) {
    if (io.stopped()) io.restart();
    if (io.poll_one() > 0) continue;
    // Idle: nothing is ready to run.
    const bool outside = impl.outside_work.load() > 0;
    const bool manual_timers = impl.has_manual_timers();
    std::optional<Guard> guard;
    if (outside) guard.emplace(io.get_executor());  // wait for it to post back
    if (io.stopped()) io.restart();
    // Without a guard this returns at once when the io_context has no timer
    // or I/O in flight.
    if (io.run_one_for(manual_timers ? kManualGrace : kPollSlice) > 0) continue;
    if (manual_timers) {
      impl.fire_next_manual();
      continue;
    }
    if (!outside && io.stopped()) break;  // no work left
  }
  return done && done();
}

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() {
  if (impl_->pool) impl_->pool->join();
}

EventLoop& EventLoop::global() {
  static EventLoop loop;
  return loop;
}

boost::asio::io_context& EventLoop::io() { return impl_->io; }

void EventLoop::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

std::uint64_t EventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::uint64_t id = impl_->next_id++;
  Impl::Timer t;
  t.fn = std::move(fn);
  if (impl_->manual) {
    t.deadline = impl_->manual_now + delay;
  } else {
    t.deadline = Clock::now() + delay;
    t.real = std::make_unique<asio::steady_timer>(impl_->io, t.deadline);
    Impl* impl = impl_.get();
    t.real->async_wait([impl, id](const boost::system::error_code&) { impl->fire(id); });
  }
  impl_->timers.emplace(id, std::move(t));
  return id;
}

void EventLoop::cancel(std::uint64_t timer_id) {
  std::unique_ptr<asio::steady_timer> real;
  std::function<void()> fn;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->timers.find(timer_id);
    if (it == impl_->timers.end()) return;
    real = std::move(it->second.real);
    fn = std::move(it->second.fn);
    impl_->timers.erase(it);
  }
  // The wait handler still runs (with operation_aborted or, if it was already
  // queued, success) and finds the id gone.
  if (real) real->cancel();
  // Keep the timer object alive until its handler has run.
  asio::post(impl_->io, [t = std::shared_ptr<asio::steady_timer>(std::move(real))] {});
}

std::size_t EventLoop::pending_timers() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->timers.size();
}

EventLoop::Clock::time_point EventLoop::now() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->manual ? impl_->manual_now : Clock::now();
}

void EventLoop::use_manual_clock(bool manual) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (manual && !impl_->manual) impl_->manual_now = Clock::now();
  impl_->manual = manual;
}

bool EventLoop::manual_clock() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->manual;
}

void EventLoop::offload(std::function<void()> work) { asio::post(impl_->workers(), std::move(work)); }

void EventLoop::work_started() { ++impl_->outside_work; }
void EventLoop::work_finished() { --impl_->outside_work; }

bool EventLoop::run_until(const std::function<bool()>& done) {
  return impl_->run(done, [] { return false; });
}

void EventLoop::run_for(std::chrono::milliseconds d) {
  auto end = Clock::now() + d;
  impl_->run({}, [end] { return Clock::now() >= end; });
}

}  // namespace bx
