/*
 * Implements Stream's pull protocol on the global EventLoop: pull() stores a ready callback and
 * resumes the body, and when the body yields or finishes the callback is posted to the loop, never
 * run inline. take() and take_array() then move out what the body left. drive() repeats pull and
 * run_until until the body finishes, a stop is requested, or the loop runs out of work. Sleep and
 * offload awaitables resume the body from a loop timer or from a handler posted after pool work.
 */
#include "host/run/stream.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "host/run/event_loop.h"

namespace bx {

namespace asio = boost::asio;

// ---- Stream ------------------------------------------------------------------

namespace {
// Hands the pending pull's callback to the loop; it runs only while the
// frame lives, so a stream closed in between hears nothing.
void post_ready(Stream::promise_type& p) {
  // No pull is pending, so there is no one to tell.
  if (!p.on_ready) return;
  EventLoop::global().post([alive = p.alive, ready = std::move(p.on_ready)] {
    if (*alive) ready();
  });
  // Cleared so a later yield without a new pull posts nothing.
  p.on_ready = nullptr;
}
}  // namespace

void Stream::promise_type::FinalAwaiter::await_suspend(Handle h) noexcept { post_ready(h.promise()); }
void Stream::promise_type::YieldAwaiter::await_suspend(Handle h) noexcept { post_ready(h.promise()); }

void Stream::pull(std::function<void()> ready) {
  // Resuming a finished coroutine is undefined, so this throws instead.
  if (finished()) throw std::logic_error("pull on a finished stream");
  h_.promise().on_ready = std::move(ready);
  h_.resume();
}

std::optional<Value> Stream::take() {
  if (!h_) return std::nullopt;
  // The moved-from optional still holds a value, so it is reset; a second take() returns nullopt
  // until the next yield.
  std::optional<Value> v = std::move(h_.promise().current);
  h_.promise().current.reset();
  return v;
}

void Stream::rethrow_if_failed() const {
  if (h_ && h_.promise().error) std::rethrow_exception(h_.promise().error);
}

std::optional<CellArray> Stream::take_array() {
  if (!h_) return std::nullopt;
  std::optional<CellArray> a = std::move(h_.promise().current_array);
  h_.promise().current_array.reset();
  return a;
}

void NextValueAwaiter::await_suspend(std::coroutine_handle<> h) { sub.pull(token.resumer(h)); }

std::optional<StreamItem> NextValueAwaiter::await_resume() {
  // Checked before finished(), so a failed substream rethrows instead of ending as nullopt.
  sub.rethrow_if_failed();
  if (sub.finished()) return std::nullopt;
  StreamItem item;
  item.value = sub.take();
  item.array = sub.take_array();
  return item;
}

bool Stream::drive(const std::function<void(const Value&)>& on_value, const std::function<bool()>& should_stop,
                   const std::function<void(const CellArray&)>& on_array) {
  EventLoop& loop = EventLoop::global();
  // A null should_stop means never stop.
  auto stop = [&] { return should_stop && should_stop(); };
  while (!finished()) {
    if (stop()) {
      close();
      return false;
    }
    bool ready = false;
    pull([&ready] { ready = true; });
    loop.run_until([&] { return ready || stop(); });
    // Not ready without a stop means run_until found no work left; the frame is closed before the
    // throw.
    if (!ready) {
      close();
      if (stop()) return false;
      throw std::runtime_error("stream is waiting for something that can never happen");
    }
    if (auto v = take()) {
      on_value(*v);
    } else if (auto a = take_array()) {
      // Without an array callback the array's top-left cell is passed on, or an empty Value for an
      // empty array.
      if (on_array) on_array(*a);
      else on_value(a->empty() ? Value() : a->at(0, 0));
    }
  }
  // A body that ended with an exception has it rethrown here, after its last value was delivered.
  rethrow_if_failed();
  return true;
}

// ---- Awaitables --------------------------------------------------------------

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  // cancel() in the destructor guarantees this never runs for a dead frame.
  timer_id = EventLoop::global().post_after(d, [this, h] {
    // Zeroed before resuming, so the destructor does not cancel a timer that has already fired.
    timer_id = 0;
    h.resume();
  });
}

SleepAwaiter::~SleepAwaiter() {
  // A frame destroyed mid-sleep cancels its timer, so the lambda never resumes it.
  if (timer_id) EventLoop::global().cancel(timer_id);
}

void offload_impl(std::function<void()> work, std::function<void()> resume_on_loop) {
  EventLoop& loop = EventLoop::global();
  // Counted as outside work, so run_until waits for the pool job instead of returning from an idle
  // loop.
  loop.work_started();
  loop.offload([&loop, work = std::move(work), resume = std::move(resume_on_loop)]() mutable {
    work();
    loop.post([&loop, resume = std::move(resume)] {
      // The count drops on the loop thread before the body resumes.
      loop.work_finished();
      resume();
    });
  });
}

void OffloadAwaiter<void>::await_suspend(std::coroutine_handle<> h) {
  // fn is moved into the pool job and error copied, so the job keeps no reference to the awaiter;
  // an exception from fn is stored through err.
  auto fn_ = std::move(fn);
  auto err = error;
  offload_impl(
      [fn_, err]() mutable {
        try {
          fn_();
        } catch (...) {
          *err = std::current_exception();
        }
      },
      token.resumer(h));
}

}  // namespace bx
