/*
 * Tests Channel by relaying its items through a Stream body driven on the global loop: items
 * pushed from another thread, an end by close() or fail() after queued items, a stream closed
 * while its body waits, and Asio coroutines whose results, errors and channel pushes reach a
 * stream body. drive() collects each yielded value as text, so each test compares a list of
 * strings.
 */
#include "host/run/channel.h"
#include "host/net/asio_await.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/run/event_loop.h"
#include "host/run/stream.h"

namespace bx::net {
namespace {

using std::chrono::milliseconds;

// Yields every item of `ch`, then "end" (or "error: <message>").
Stream relay(Channel<std::string> ch) {
  // Stays "end" unless next() throws ChannelError; then item stays empty, the loop breaks and the
  // error text becomes the last value.
  std::string end = "end";
  for (;;) {
    std::optional<std::string> item;
    try {
      item = co_await ch.next();
    } catch (const ChannelError& e) {
      end = "error: " + std::string(e.what());
    }
    if (!item) break;
    co_yield Value(*item);
  }
  co_yield Value(end);
}

std::vector<std::string> drive(Stream& s) {
  std::vector<std::string> seen;
  s.drive([&](const Value& v) { seen.push_back(py_str(v)); });
  return seen;
}

TEST(Channel, ItemsFromAnotherThreadReachTheBodyInOrder) {
  Channel<std::string> ch;
  EventLoop& loop = EventLoop::global();
  // Counts the producer thread as outside work, so run_until keeps waiting while the thread sleeps
  // between pushes instead of returning on an idle loop.
  loop.work_started();  // the producer thread posts back
  std::thread producer([out = ch.producer(), &loop]() mutable {
    for (int i = 1; i <= 3; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
      out.push("piece " + std::to_string(i));
    }
    out.close();
    // push() returns early once closed is set, so the expected list still ends with "end".
    out.push("after the end");  // ignored
    // The posted handler wakes a loop blocked in run_one_for under the work guard, and drops the
    // count on the loop thread.
    loop.post([&loop] { loop.work_finished(); });
  });
  Stream s = relay(ch);
  EXPECT_EQ(drive(s), (std::vector<std::string>{"piece 1", "piece 2", "piece 3", "end"}));
  producer.join();
}

TEST(Channel, ItemsQueuedBeforeAFailureComeFirst) {
  const struct {
    const char* name;
    std::function<void(Channel<std::string>&)> end;
    std::vector<std::string> expect;
  } cases[] = {
      {"close", [](Channel<std::string>& c) { c.close(); }, {"a", "b", "end"}},
      {"fail with a status", [](Channel<std::string>& c) { c.fail(Status::IOError("peer went away")); },
       {"a", "b", "error: peer went away"}},
      {"first end wins",
       [](Channel<std::string>& c) {
         // fail() after close() finds closed already true and returns, so the result is "end", not
         // the error.
         c.close();
         c.fail(Status::IOError("too late"));
       },
       {"a", "b", "end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel<std::string> ch;
    Stream s = relay(ch);
    Channel<std::string> out = ch.producer();
    // The handler runs inside drive's run_until, after the body already waits in next(): the first
    // push posts its resumption, and "b" and the end are queued before the body runs again.
    EventLoop::global().post([out, end = c.end]() mutable {
      out.push("a");
      out.push("b");
      end(out);
    });
    EXPECT_EQ(drive(s), c.expect);
  }
}

TEST(Channel, ClosingTheStreamWhileItWaitsIsSeenByTheProducer) {
  EventLoop& loop = EventLoop::global();
  Channel<std::string> out;
  {
    Channel<std::string> ch;
    out = ch.producer();
    Stream s = relay(ch);
    bool ready = false;
    // pull() resumes the body until it suspends in next(); ready would only be set by a yield or
    // by the body finishing.
    s.pull([&] { ready = true; });  // now waiting in next()
    loop.run_for(milliseconds(5));
    EXPECT_FALSE(ready);
    EXPECT_FALSE(out.consumer_gone());
    // Destroys the frame and with it relay's consumer copy of the channel; the copy ch in this
    // scope goes at the closing brace.
    s.close();
  }
  // Both consumer copies are gone; the producer copy never held the mark.
  EXPECT_TRUE(out.consumer_gone());
  // push() takes and posts the waiter the dead frame left in the channel; run_for below runs it,
  // and it must not resume the frame.
  out.push("nobody listens");  // must not resume the destroyed frame
  out.close();
  loop.run_for(milliseconds(5));
}

namespace asio = boost::asio;

// An Asio coroutine that waits 10 ms on a timer of the current executor, then returns v or throws.
asio::awaitable<int> answer_later(int v, bool fail) {
  asio::steady_timer t(co_await asio::this_coro::executor, milliseconds(10));
  co_await t.async_wait(asio::use_awaitable);
  if (fail) throw std::runtime_error("the Asio side failed");
  co_return v;
}

// Pushes three items 5 ms apart from an Asio coroutine, then closes the channel.
asio::awaitable<void> feed(Channel<std::string> out) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (int i = 1; i <= 3; ++i) {
    t.expires_after(milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
    out.push("quote " + std::to_string(i));
  }
  out.close();
}

Stream asio_body() {
  auto job = [] { return answer_later(42, false); };
  // v arrives as 42 and is yielded as a double, which drive prints as "42.0".
  const int v = co_await await_asio(job);
  co_yield Value(static_cast<double>(v));
  auto bad = [] { return answer_later(0, true); };
  std::string outcome = "no error";
  try {
    // The exception thrown inside the Asio coroutine surfaces here, so outcome becomes its
    // message.
    co_await await_asio(bad);
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  co_yield Value(outcome);
  Channel<std::string> ch;
  // feed runs on the same io_context as the body, which waits in next() below until feed closes
  // the channel.
  asio::co_spawn(EventLoop::global().io(), feed(ch.producer()), asio::detached);
  while (auto item = co_await ch.next()) co_yield Value(*item);
}

TEST(AwaitAsio, ResultsErrorsAndChannelsFromAsioCoroutines) {
  Stream s = asio_body();
  EXPECT_EQ(drive(s), (std::vector<std::string>{"42.0", "the Asio side failed", "quote 1", "quote 2", "quote 3"}));
}

}  // namespace
}  // namespace bx::net
