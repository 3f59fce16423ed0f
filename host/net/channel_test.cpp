/*
 * Tests Channel<std::string> as seen from a stream body. relay() pulls items with co_await next()
 * and yields each one, then a final "end", or "error: " plus the failure's text when next() throws
 * ChannelError; drive() runs a stream to its end and collects what it yielded. The cases cover a
 * producer on another thread, items queued before a close or a failure, a second end after the
 * first, and a stream closed while its body is still waiting for an item.
 */
#include "host/net/channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/event_loop.h"
#include "host/stream.h"

namespace bx::net {
namespace {

using std::chrono::milliseconds;

// Yields every item of `ch`, then "end" (or "error: <message>").
Stream relay(Channel<std::string> ch) {
  // Stays "end" unless next() throws, in which case the item also stays empty and the loop ends.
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
  // Runs the stream until its body finishes, turning each yielded value into its text.
  s.drive([&](const Value& v) { seen.push_back(py_str(v)); });
  return seen;
}

TEST(Channel, ItemsFromAnotherThreadReachTheBodyInOrder) {
  Channel<std::string> ch;
  EventLoop& loop = EventLoop::global();
  // Keeps the loop from running out of work while the producer thread is still sleeping; the
  // producer's last act posts the matching work_finished() onto the loop.
  loop.work_started();  // the producer thread posts back
  std::thread producer([out = ch.producer(), &loop]() mutable {
    for (int i = 1; i <= 3; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
      out.push("piece " + std::to_string(i));
    }
    out.close();
    // A push after close() is dropped, so the expected values end with "end".
    out.push("after the end");  // ignored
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
         // Only the first end counts: the failure after close() is dropped and the body still sees
         // "end".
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
    // The pushes run as a posted task on the loop, so they happen while drive() is waiting for
    // items.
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
    // The body starts and suspends inside next(); with nothing pushed, the callback has not run.
    s.pull([&] { ready = true; });  // now waiting in next()
    loop.run_for(milliseconds(5));
    EXPECT_FALSE(ready);
    EXPECT_FALSE(out.consumer_gone());
    // Closing the stream destroys the suspended body, and the producer side then reports
    // consumer_gone().
    s.close();
  }
  EXPECT_TRUE(out.consumer_gone());
  // With the consumer gone, this push must be dropped rather than resume the body.
  out.push("nobody listens");  // must not resume the destroyed frame
  out.close();
  loop.run_for(milliseconds(5));
}

}  // namespace
}  // namespace bx::net
