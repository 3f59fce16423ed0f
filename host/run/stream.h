// Progress streams: the asynchronous worksheet functions of the tool modules.
//
// A Stream is a C++20 coroutine that `co_yield`s cell values (status texts,
// spinner frames, then the growing or final result). It is pull-driven:
// nothing runs until the host asks for the next value, and every yielded value
// replaces the calling cell's value. Inside the body:
//
//   co_yield Value("正在下载");                  // hand a value to the cell
//   co_yield CellArray::column(rows);            // or an array spilled from it
//   co_await sleep_for(std::chrono::milliseconds(100));  // through the loop's clock
//   auto r = co_await offload([] { return slow_blocking_work(); });  // worker pool
//   auto p = co_await run_process(argv);  // child process, argv only (no shell)
//
// All resumptions happen on the host's event loop thread (host/run/event_loop.h),
// so the body never races with the host. The host may close a stream early
// (destroying it): the coroutine frame is destroyed at its current suspension
// point, pending timers are cancelled, and work already handed to the pool
// finishes and is discarded.
//
// Errors: an exception escaping the body ends the stream; the host writes it
// to the cell as an error value (like a returned CallError).
//
// g++ 12 pitfalls inside coroutine bodies (checked on Debian's 12.2):
//  - A lambda with captures that own something (a std::string, a shared_ptr)
//    or a braced aggregate (`Foo{...}`) created INSIDE a co_await expression is
//    destroyed twice. Name the lambda first:
//        auto job = [path] { return read_file(path); };
//        auto text = co_await offload(job);
//    offload() and run_process() refuse such temporaries at compile time;
//    lambdas capturing only references, pointers or numbers may stay inline.
//    Never co_await a braced awaiter (`co_await SleepAwaiter{d}`): use
//    sleep_for(), offload() and run_process(). co_yield is not affected.
//  - A conditional whose branches make temporary strings
//    (`co_yield Value(ok ? std::string("完成") : status.message())`) frees
//    memory twice, in co_yield too: name the result first.
//  - A braced list of string literals (`run_process({"yt-dlp", url})`) fails
//    to compile ("array used as initializer"); build the vector first.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"

namespace bx {

class EventLoop;

// One value a stream yielded: a single value or an array (see next_value()).
struct StreamItem {
  std::optional<Value> value;
  std::optional<CellArray> array;
};

class Stream {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    std::optional<Value> current;
    std::optional<CellArray> current_array;  // set instead of `current` by an array yield
    std::exception_ptr error;
    bool done = false;
    // Called (on the loop thread, from a posted handler, never from inside
    // the body) when the body yields, ends or fails.
    std::function<void()> on_ready;
    // False once the frame is destroyed; posted callbacks check it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    promise_type() = default;
    promise_type(const promise_type&) = delete;
    ~promise_type() { *alive = false; }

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
      current_array.reset();
      return {};
    }
    YieldAwaiter yield_value(CellArray a) {
      current.reset();
      current_array = std::move(a);
      return {};
    }
    YieldAwaiter yield_value(StreamItem item) {
      current = std::move(item.value);
      current_array = std::move(item.array);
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
  Stream(Stream&& o) noexcept : h_(std::exchange(o.h_, {})), network_(o.network_) {}
  Stream& operator=(Stream&& o) noexcept {
    if (this != &o) { reset(); h_ = std::exchange(o.h_, {}); network_ = o.network_; }
    return *this;
  }
  Stream(const Stream&) = delete;
  ~Stream() { reset(); }

  // Resumes the body until its next yield or its end; `ready` is called on the
  // loop thread when that happens (possibly after timers, pool work or child
  // processes). REQUIRES: no pull pending, !finished().
  void pull(std::function<void()> ready);
  bool finished() const { return !h_ || h_.promise().done; }
  // The value of the last yield, handed over once (nullopt before the first,
  // after the end, or when already taken).
  std::optional<Value> take();
  // The array of the last yield when it yielded an array, handed over once.
  std::optional<CellArray> take_array();
  // Rethrows the body's exception, if it failed.
  void rethrow_if_failed() const;
  // Ends the stream early; safe at any suspension point.
  void close() { reset(); }

  // Whether the stream talks to the network: a recalculation runs at most
  // `net.max_streams` of those at once (host/run/stream_runner.h). The binding
  // marks the streams of functions declared `network`.
  bool network() const { return network_; }
  void set_network(bool network) { network_ = network; }

  // Drives the stream to its end on the global event loop, calling
  // `on_value` for every yielded value in order, and `on_array` for every
  // yielded array (without it, `on_value` gets the array's top-left value).
  // Returns false when `should_stop` turned true first (the stream is closed
  // then). Rethrows the body's error.
  bool drive(const std::function<void(const Value&)>& on_value,
             const std::function<bool()>& should_stop = {},
             const std::function<void(const CellArray&)>& on_array = {});

 private:
  void reset() {
    if (h_) { h_.destroy(); h_ = {}; }
  }
  Handle h_;
  bool network_ = false;
};

// ---- Awaitables for stream bodies --------------------------------------
// Each awaitable lives in the coroutine frame while the body waits on it; when
// the host closes the stream there, the awaitable's destruction disarms the
// pending resumption (a timer is cancelled, a pool result or child exit is
// dropped), so nothing ever resumes a destroyed frame.

// Arms a resumption callback that does nothing once its owner is destroyed.
// Copies start unarmed (awaiters may be copied before they suspend).
class ResumeToken {
 public:
  ResumeToken() = default;
  ResumeToken(const ResumeToken&) {}
  ResumeToken& operator=(const ResumeToken&) { return *this; }
  ~ResumeToken() {
    if (alive_) *alive_ = false;
  }
  // The liveness flag of the current arming (a fresh one per call).
  std::shared_ptr<const bool> arm() {
    if (alive_) *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    return alive_;
  }
  // A callback that resumes `h` while this token (and so the frame) lives.
  std::function<void()> resumer(std::coroutine_handle<> h) {
    return [a = arm(), h] {
      if (*a) h.resume();
    };
  }

 private:
  std::shared_ptr<bool> alive_;
};

// Awaits the next value of `sub`, a stream that one step of a body runs and
// whose values the body passes on:
//   Stream opening = open_first_tab(w);
//   while (auto v = co_await next_value(opening)) co_yield std::move(*v);
// nullopt once `sub` has ended; an error of `sub` is rethrown in the awaiting
// body. `sub` must outlive the await (a local of the awaiting body does).
struct NextValueAwaiter {
  Stream& sub;
  ResumeToken token;
  bool await_ready() const noexcept { return sub.finished(); }
  void await_suspend(std::coroutine_handle<> h);
  std::optional<StreamItem> await_resume();
};
inline NextValueAwaiter next_value(Stream& sub) { return NextValueAwaiter{sub, {}}; }

// Suspends for `d` of the event loop's clock (a manual clock in tests makes
// this instant).
struct SleepAwaiter {
  std::chrono::milliseconds d;
  std::uint64_t timer_id = 0;  // pending timer, cancelled if the frame dies first
  bool await_ready() const noexcept { return d.count() <= 0; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}
  ~SleepAwaiter();
};
inline SleepAwaiter sleep_for(std::chrono::milliseconds d) { return SleepAwaiter{d}; }

// Runs `fn` on the worker pool and resumes on the loop with its result (or
// its exception rethrown).
template <class T>
struct OffloadAwaiter {
  std::function<T()> fn;
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
  ResumeToken token;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  T await_resume() {
    if (*error) std::rethrow_exception(*error);
    return std::move(**result);
  }
};
template <>
struct OffloadAwaiter<void> {
  std::function<void()> fn;
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
  ResumeToken token;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() {
    if (*error) std::rethrow_exception(*error);
  }
};
// Runs `work` on the global loop's worker pool, then `resume_on_loop` on the
// loop thread; the loop counts it as pending work meanwhile.
void offload_impl(std::function<void()> work, std::function<void()> resume_on_loop);

template <class T>
void OffloadAwaiter<T>::await_suspend(std::coroutine_handle<> h) {
  auto fn_ = std::move(fn);
  auto res = result;
  auto err = error;
  offload_impl([fn_, res, err]() mutable {
        try { res->emplace(fn_()); } catch (...) { *err = std::current_exception(); }
      },
      token.resumer(h));
}
// True when a callable argument may be written inline in a co_await
// expression (see the g++ 12 note at the top).
template <class F>
inline constexpr bool kSafeInCoAwait =
    std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>;

template <class F>
auto offload(F&& fn) -> OffloadAwaiter<decltype(fn())> {
  static_assert(kSafeInCoAwait<F>,
                "g++ 12 destroys this temporary lambda twice inside co_await: "
                "name it first (auto job = [...] {...}; co_await offload(job);)");
  using T = decltype(fn());
  return OffloadAwaiter<T>{std::function<T()>(std::forward<F>(fn))};
}

}  // namespace bx
