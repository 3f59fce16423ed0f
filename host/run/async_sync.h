// Small coroutine synchronisation helpers for one Asio event loop thread:
// AsyncMutex (a non-re-entrant asynchronous lock, handed over to waiters in
// arrival order) and Signal (wake every coroutine waiting for a change).
//
// REQUIRES: every call comes from the one thread that runs the executor;
// nothing here is thread-safe. Both are built on steady_timer waits that a
// cancel() ends, since Asio 1.74 has no channels or cancellation slots.
#pragma once

#include <chrono>
#include <list>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bx {

// Wakes every waiter at notify_all(). A waiter re-checks its condition after
// each wake: `while (!ready()) co_await signal.wait();`.
class Signal {
 public:
  explicit Signal(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  boost::asio::awaitable<void> wait() {
    auto timer = std::make_shared<boost::asio::steady_timer>(ex_, boost::asio::steady_timer::time_point::max());
    waiters_.push_back(timer);
    boost::system::error_code ec;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    waiters_.remove(timer);  // no-op after notify_all(), which empties the list
  }

  void notify_all() {
    List waiters;
    waiters.swap(waiters_);
    for (auto& t : waiters) t->cancel();
  }

 private:
  using List = std::list<std::shared_ptr<boost::asio::steady_timer>>;
  boost::asio::any_io_executor ex_;
  List waiters_;
};

// An asynchronous mutex. lock() resumes once the caller owns it; unlock()
// hands it to the longest waiter. Not re-entrant: a holder that locks again
// waits forever.
class AsyncMutex {
 public:
  explicit AsyncMutex(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  boost::asio::awaitable<Guard> lock() {
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    auto w = std::make_shared<Waiter>(ex_);
    queue_.push_back(w);
    boost::system::error_code ec;
    while (!w->granted) co_await w->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return Guard(this);
  }

  bool locked() const { return locked_; }

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex)
        : timer(ex, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
    bool granted = false;
  };
  void unlock() {
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    auto w = queue_.front();
    queue_.pop_front();
    w->granted = true;  // ownership passes on; locked_ stays true
    w->timer.cancel();
  }

  boost::asio::any_io_executor ex_;
  bool locked_ = false;
  std::list<std::shared_ptr<Waiter>> queue_;
};

}  // namespace bx
