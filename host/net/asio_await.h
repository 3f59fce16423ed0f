// Awaiting Asio coroutines from a stream body.
//
// Stream bodies (host/run/stream.h) are the host's one kind of coroutine (see
// host/run/channel.h). Modules written with Asio's own coroutines (the quote
// client) are reached from a stream body in one of two ways:
//
//   // one result: the Asio coroutine runs on the host's loop, the body waits
//   auto job = [&client] { return client.fetch_snapshot(); };  // -> asio::awaitable<T>
//   T snapshot = co_await net::await_asio(job);
//
//   // many results: the Asio coroutine pushes into a Channel the body reads
//   Channel<Quote> ch;
//   asio::co_spawn(EventLoop::global().io(), feed(ch.producer()), asio::detached);
//   while (auto q = co_await ch.next()) co_yield Value(q->text());
//
// await_asio() starts the Asio coroutine on EventLoop::global().io() and
// resumes the body from a posted handler with its result, or rethrows its
// exception in the body. Boost 1.74's coroutines cannot be cancelled from
// outside: when the stream is closed while it waits, the Asio coroutine runs
// on to its end and its result is dropped. Loop thread only.
#pragma once

#include <utility>  // before Asio's coroutine headers: Boost 1.74 needs it (std::exchange)

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "host/run/event_loop.h"
#include "host/run/stream.h"

namespace bx::net {

template <class T>
struct AsioAwaiter {
  std::function<boost::asio::awaitable<T>()> make;
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
  ResumeToken token;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    EventLoop& loop = EventLoop::global();
    auto resume = token.resumer(h);
    boost::asio::co_spawn(loop.io(), make(),
                          [&loop, res = result, err = error, resume](std::exception_ptr e, T v) {
                            if (e) *err = e;
                            else res->emplace(std::move(v));
                            loop.post(resume);
                          });
  }
  T await_resume() {
    if (*error) std::rethrow_exception(*error);
    return std::move(**result);
  }
};

template <>
struct AsioAwaiter<void> {
  std::function<boost::asio::awaitable<void>()> make;
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
  ResumeToken token;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    EventLoop& loop = EventLoop::global();
    auto resume = token.resumer(h);
    boost::asio::co_spawn(loop.io(), make(), [&loop, err = error, resume](std::exception_ptr e) {
      *err = e;
      loop.post(resume);
    });
  }
  void await_resume() {
    if (*error) std::rethrow_exception(*error);
  }
};

// `make` returns the Asio coroutine (boost::asio::awaitable<T>) to run. Name
// a capturing lambda before the co_await (g++ 12, see host/run/stream.h).
template <class F>
auto await_asio(F&& make) -> AsioAwaiter<typename decltype(make())::value_type> {
  static_assert(kSafeInCoAwait<F>,
                "g++ 12 destroys this temporary lambda twice inside co_await: "
                "name it first (auto job = [...] {...}; co_await await_asio(job);)");
  using T = typename decltype(make())::value_type;
  AsioAwaiter<T> a;
  a.make = std::forward<F>(make);
  return a;
}

}  // namespace bx::net
