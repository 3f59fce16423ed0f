// Progress streams: the asynchronous worksheet functions of the tool modules.
//
// A Stream is a C++20 coroutine that `co_yield`s cell values (status texts,
// spinner frames, then the growing or final result). It is pull-driven:
// nothing runs until the host asks for the next value, and every yielded value
// replaces the calling cell's value. Inside the body:
//
//   co_yield Value("正在下载");                  // hand a value to the cell
//   co_await sleep_for(std::chrono::milliseconds(100));  // through the loop's clock
//   auto r = co_await offload([] { return slow_blocking_work(); });  // worker pool
//   auto p = co_await run_process({"yt-dlp", url});  // child process, argv only
//
// All resumptions happen on the host's event loop thread (host/event_loop.h),
// so the body never races with the host. The host may close a stream early
// (destroying it): the coroutine frame is destroyed at its current suspension
// point, pending timers are cancelled, and work already handed to the pool
// finishes and is discarded.
//
// Errors: an exception escaping the body ends the stream; the host writes it
// to the cell as an error value (like a returned CallError).
#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace bx {

class EventLoop;

class Stream {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    std::optional<Value> current;
    std::exception_ptr error;
    bool done = false;
    // Called (on the loop thread) when the body yields, ends or fails.
    std::function<void()> on_ready;

    Stream get_return_object() { return Stream(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(Handle h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    struct YieldAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(Handle h) noexcept;
      void await_resume() noexcept {}
    };
    YieldAwaiter yield_value(Value v) {
      current = std::move(v);
      return {};
    }
    void return_void() { done = true; }
    void unhandled_exception() {
      error = std::current_exception();
      done = true;
    }
  };

  Stream() = default;
  explicit Stream(Handle h) : h_(h) {}
  Stream(Stream&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Stream& operator=(Stream&& o) noexcept {
    if (this != &o) { reset(); h_ = std::exchange(o.h_, {}); }
    return *this;
  }
  Stream(const Stream&) = delete;
  ~Stream() { reset(); }

  // Resumes the body until its next yield or its end; `ready` is called on the
  // loop thread when that happens (possibly after timers, pool work or child
  // processes). REQUIRES: no pull pending, !finished().
  void pull(std::function<void()> ready);
  bool finished() const { return !h_ || h_.promise().done; }
  // The value of the last yield (nullopt before the first or after the end).
  std::optional<Value> take();
  // Rethrows the body's exception, if it failed.
  void rethrow_if_failed() const;
  // Ends the stream early; safe at any suspension point.
  void close() { reset(); }

  // Drives the stream to its end on the global event loop, calling
  // `on_value` for every yielded value in order. Returns false when
  // `should_stop` turned true first (the stream is closed then). Rethrows
  // the body's error.
  bool drive(const std::function<void(const Value&)>& on_value,
             const std::function<bool()>& should_stop = {});

 private:
  void reset() {
    if (h_) { h_.destroy(); h_ = {}; }
  }
  Handle h_;
};

// ---- Awaitables for stream bodies --------------------------------------

// Suspends for `d` of the event loop's clock (a manual clock in tests makes
// this instant).
struct SleepAwaiter {
  std::chrono::milliseconds d;
  bool await_ready() const noexcept { return d.count() <= 0; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}
};
inline SleepAwaiter sleep_for(std::chrono::milliseconds d) { return SleepAwaiter{d}; }

// Runs `fn` on the worker pool and resumes on the loop with its result (or
// its exception rethrown).
template <class T>
struct OffloadAwaiter {
  std::function<T()> fn;
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  T await_resume() {
    if (*error) std::rethrow_exception(*error);
    return std::move(**result);
  }
};
// Implemented for void via a bool placeholder.
void offload_impl(std::function<void()> work, std::function<void()> resume_on_loop);

template <class T>
void OffloadAwaiter<T>::await_suspend(std::coroutine_handle<> h) {
  auto fn_ = std::move(fn);
  auto res = result;
  auto err = error;
  offload_impl([fn_, res, err]() mutable {
        try { res->emplace(fn_()); } catch (...) { *err = std::current_exception(); }
      },
      [h]() { h.resume(); });
}
template <class F>
auto offload(F fn) -> OffloadAwaiter<decltype(fn())> {
  return OffloadAwaiter<decltype(fn())>{std::function<decltype(fn())()>(std::move(fn))};
}

// A finished child process.
struct ProcessResult {
  int exit_code = -1;       // -1 when it could not start or was killed
  std::string out;          // standard output
  std::string err;          // standard error
  std::string start_error;  // why it could not start, empty when it started
};
// Starts argv[0] found on PATH with the given arguments (no shell) and
// resumes when it exits. `on_output` (optional) gets each chunk of standard
// output on the loop thread as it arrives.
struct ProcessAwaiter {
  std::vector<std::string> argv;
  std::function<void(const std::string&)> on_output;
  std::shared_ptr<ProcessResult> result = std::make_shared<ProcessResult>();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  ProcessResult await_resume() { return std::move(*result); }
};
inline ProcessAwaiter run_process(std::vector<std::string> argv,
                                  std::function<void(const std::string&)> on_output = {}) {
  return ProcessAwaiter{std::move(argv), std::move(on_output)};
}

}  // namespace bx
