// The host's one event loop (Boost.Asio io_context) with an injectable clock.
//
// Everything asynchronous in the host runs here: progress streams, the quote
// client, timers. One thread runs the loop (the host thread); `post` may be
// called from any thread, everything else only from the loop thread.
//
// Tests install a manual clock: timers then fire as soon as the loop is idle,
// in deadline order, and the clock jumps to each deadline, so seconds of
// simulated waiting take microseconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace bx {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  static EventLoop& global();

  // The underlying io_context, for modules that use Asio directly (quotes).
  boost::asio::io_context& io();

  // Runs `fn` on the loop thread soon. Thread-safe.
  void post(std::function<void()> fn);
  // Runs `fn` on the loop after `delay` of the loop's clock; returns an id
  // (never 0) that cancel() takes. Loop thread only.
  std::uint64_t post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // After cancel() the timer's function never runs, even when its deadline
  // has already passed. Unknown or fired ids are ignored. Loop thread only.
  void cancel(std::uint64_t timer_id);
  // Timers not yet fired or cancelled.
  std::size_t pending_timers() const;

  // The loop's notion of now (the manual clock's time in tests).
  Clock::time_point now() const;
  // Switches to a manual clock starting at the current time (tests).
  void use_manual_clock(bool manual);
  bool manual_clock() const;

  // Runs until `done()` is true or no work is left (no queued handler, timer,
  // pending I/O or pending work_started()); returns done(). `done` is checked
  // between handlers and at least every 50 ms of wall time. Not re-entrant.
  bool run_until(const std::function<bool()>& done);
  // Runs for at most `d` of wall time (returns earlier when no work is left).
  void run_for(std::chrono::milliseconds d);

  // Worker pool for blocking work (mail, speech, file I/O). Thread-safe.
  void offload(std::function<void()> work);

  // Work outside the io_context (pool jobs, child processes) that will post
  // back to the loop. While any is pending, run_until() waits for it instead
  // of returning, and a manual clock does not jump ahead to the next timer
  // before the loop has waited briefly for it. Thread-safe; pair every
  // work_started() with one work_finished().
  void work_started();
  void work_finished();

  EventLoop();
  ~EventLoop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bx
