// Channel<T>: a queue a stream body awaits, fed by callbacks.
//
//   Channel<std::string> ch;
//   start_something([ch](std::string piece) mutable { ch.push(std::move(piece)); },
//                   [ch](Status s) mutable { s.ok() ? ch.close() : ch.fail(s); });
//   while (auto item = co_await ch.next()) co_yield Value(*item);
//
// One coroutine world. The host has one kind of coroutine: the progress
// stream (host/run/stream.h). Everything else that waits (curl transfers, child
// processes, Asio sockets and timers, Asio coroutines such as the quote
// client's) reaches a stream body through a completion callback that pushes
// into a Channel or resumes a stream awaitable on the event loop. A stream
// body never runs Asio's own coroutines inline and never polls a flag.
//
// Producers (push, close, fail) may run on any thread: the channel is locked,
// and a waiting body is resumed from a handler posted to the event loop, never
// from inside the producer's call (so a curl or Asio callback is never
// re-entered by the body it wakes). The consumer (next(), and destroying the
// last consumer copy) is on the loop thread.
//
// Copies share one queue (a channel is a handle). When the body's frame is
// destroyed while it waits in next(), the awaiter disarms its resumption;
// producers may keep pushing (their items are dropped with the queue) and can
// ask consumer_gone() to stop early. The queue is unbounded: producers bound
// it themselves (the HTTP client by its size cap).
#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/status.h"
#include "host/run/event_loop.h"
#include "host/run/stream.h"

namespace bx::net {

// The exception next() throws when the producer failed with a Status.
class ChannelError : public std::runtime_error {
 public:
  explicit ChannelError(Status s) : std::runtime_error(s.message()), status_(std::move(s)) {}
  const Status& status() const { return status_; }

 private:
  Status status_;
};

template <class T>
class Channel {
  struct State {
    std::mutex mu;
    std::deque<T> items;
    bool closed = false;
    std::exception_ptr error;
    std::function<void()> waiter;  // resumes the awaiting body (armed token)
    std::weak_ptr<void> consumer;  // the consumer's liveness marker
    EventLoop* loop = nullptr;
  };

 public:
  explicit Channel(EventLoop& loop = EventLoop::global()) : s_(std::make_shared<State>()) {
    s_->loop = &loop;
    s_->consumer = consumer_mark_;
  }

  // ---- producer side (any thread) ----
  // Appends an item; ignored after close() or fail().
  void push(T item) {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      if (s_->closed) return;
      s_->items.push_back(std::move(item));
      wake = std::exchange(s_->waiter, nullptr);
    }
    post(std::move(wake));
  }
  // No more items: next() yields what is queued, then nullopt. Idempotent.
  void close() { finish(nullptr); }
  // Ends the channel with an error: next() yields what is queued, then
  // throws `error` (a Status becomes a ChannelError). The first end wins.
  void fail(std::exception_ptr error) { finish(std::move(error)); }
  void fail(const Status& s) { finish(std::make_exception_ptr(ChannelError(s))); }
  // True once every consumer copy is gone (the stream was closed).
  bool consumer_gone() const { return s_->consumer.expired(); }
  bool closed() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->closed;
  }

  // ---- consumer side (loop thread) ----
  struct NextAwaiter {
    std::shared_ptr<State> s;
    ResumeToken token;
    bool await_ready() {
      std::lock_guard<std::mutex> lock(s->mu);
      return !s->items.empty() || s->closed;
    }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard<std::mutex> lock(s->mu);
      if (!s->items.empty() || s->closed) return false;  // raced with a producer
      s->waiter = token.resumer(h);
      return true;
    }
    std::optional<T> await_resume() {
      std::lock_guard<std::mutex> lock(s->mu);
      if (!s->items.empty()) {
        std::optional<T> v(std::move(s->items.front()));
        s->items.pop_front();
        return v;
      }
      if (s->error) std::rethrow_exception(s->error);
      return std::nullopt;
    }
  };
  // The next item, nullopt at the end; throws the producer's error.
  // REQUIRES: no other next() of this channel pending.
  NextAwaiter next() { return NextAwaiter{s_, {}}; }
  // Items queued now (tests, progress texts).
  std::size_t queued() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->items.size();
  }

  // A producer-only copy: it does not keep consumer_gone() false. Hand this
  // to callbacks so that closing the stream is visible to them.
  Channel producer() const {
    Channel c(s_);
    return c;
  }

 private:
  explicit Channel(std::shared_ptr<State> s) : s_(std::move(s)), consumer_mark_(nullptr) {}

  void finish(std::exception_ptr error) {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      if (s_->closed) return;
      s_->closed = true;
      s_->error = std::move(error);
      wake = std::exchange(s_->waiter, nullptr);
    }
    post(std::move(wake));
  }
  void post(std::function<void()> wake) {
    if (wake) s_->loop->post(std::move(wake));
  }

  std::shared_ptr<State> s_;
  // Shared by the consumer copies (those made from the constructor and copied
  // from it); producer() copies leave it empty.
  std::shared_ptr<int> consumer_mark_ = std::make_shared<int>(0);
};

}  // namespace bx::net
