// The DevTools session against a loopback WebSocket server playing the
// browser: replies matched by id whatever their order, events dropped, error
// replies, the time limit, and a connection lost under a waiting command.
#include "host/net/devtools.h"

#include <gtest/gtest.h>

#include <utility>  // before Asio's coroutine headers (Boost 1.74)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "host/run/event_loop.h"
#include "host/testing/ws_test_server.h"

namespace bx::net {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using testing::WsTestServer;
using ms = std::chrono::milliseconds;

// The parameters live in the coroutine's own frame (a capturing lambda
// coroutine would read its captures after the lambda is gone).
asio::awaitable<json> call_with_x(std::shared_ptr<DevToolsSession> s, std::string method) {
  json params = json::object();
  params["x"] = 1;
  co_return co_await s->call(method, params);
}

class DevToolsSessionTest : public ::testing::Test {
 protected:
  EventLoop loop;
  WsTestServer server;

  // The limit only ends a run gone wrong: a loaded machine takes seconds.
  void run_until(const std::function<bool()>& ready, ms limit = ms(120000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < end) {
      if (loop.io().stopped()) loop.io().restart();
      loop.io().run_one_for(ms(5));
    }
  }
  std::shared_ptr<DevToolsSession> open(DevToolsOptions o = {}) {
    auto s = DevToolsSession::create(loop.io().get_executor(), server.uri() + "x", o);
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(loop.io(), s->open(), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    run_until([&] { return done; });
    if (error) std::rethrow_exception(error);
    run_until([&] { return server.open_connections() == 1; });
    return s;
  }
  // A command started on the loop; its outcome once it is done.
  struct Call {
    bool done = false;
    json result;
    std::optional<DevToolsError> error;
  };
  std::shared_ptr<Call> start(std::shared_ptr<DevToolsSession> s, const std::string& method) {
    auto c = std::make_shared<Call>();
    asio::co_spawn(loop.io(), call_with_x(s, method), [c](std::exception_ptr e, json v) {
      c->done = true;
      if (!e) {
        c->result = std::move(v);
        return;
      }
      try {
        std::rethrow_exception(e);
      } catch (const DevToolsError& d) {
        c->error.emplace(d);
      } catch (const std::exception& other) {
        c->error.emplace(-99, other.what());
      }
    });
    return c;
  }
  void wait_sent(std::size_t n) {
    run_until([&] { return server.received().size() >= n; });
  }
};

// A peer's JSON nested 100000 levels deep is refused, never built (writing
// such a value out again would recurse once per level and overflow the stack).
TEST(DevToolsJsonTest, DeepNestingFromAPeerIsRefused) {
  const int deep = 100000;
  const std::string nest = std::string(deep, '[') + std::string(deep, ']');
  const std::string url = R"({"id":1,"result":{"root":{"documentURL":)" + nest + "}}}";
  DevToolsMessage m = parse_devtools_message(url);
  EXPECT_EQ(m.problem, "not JSON");
  EXPECT_FALSE(parse_target_list("[" + nest + "]").ok());
  // Ordinary nesting still reads.
  m = parse_devtools_message(R"({"id":2,"result":{"a":[[[[{"b":[1]}]]]]}})");
  EXPECT_EQ(m.problem, "");
  EXPECT_EQ(m.result["a"][0][0][0][0]["b"][0], 1);
}

TEST_F(DevToolsSessionTest, RepliesFindTheirCommandsAndEventsAreDropped) {
  auto s = open();
  EXPECT_EQ(s->status(), "started");
  auto first = start(s, "DOM.getDocument");
  auto second = start(s, "DOM.performSearch");
  wait_sent(2);
  auto sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].data), json::parse(R"({"id":1,"method":"DOM.getDocument","params":{"x":1}})"));
  for (int i = 0; i < 50; ++i) server.send_all(R"({"method":"Network.dataReceived","params":{"n":1}})");
  server.send_all("not json");
  server.send_all(R"({"id":2,"result":{"resultCount":3}})");
  server.send_all(R"({"id":1,"error":{"code":-32000,"message":"Could not find node"}})");
  server.send_all(R"({"id":77,"result":{}})");  // nobody waits for it
  run_until([&] { return first->done && second->done; });
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(second->error);
  EXPECT_EQ(second->result, json::parse(R"({"resultCount":3})"));
  ASSERT_TRUE(first->error);
  EXPECT_EQ(first->error->code(), -32000);
  EXPECT_STREQ(first->error->what(), "Could not find node");
  EXPECT_EQ(s->events_dropped(), 50u);
  EXPECT_EQ(s->status(), "started");
}

TEST_F(DevToolsSessionTest, ACommandWithoutReplyRunsOutOfTime) {
  DevToolsOptions o;
  o.command_timeout = ms(200);
  auto s = open(o);
  auto c = start(s, "Runtime.evaluate");
  run_until([&] { return c->done; });
  ASSERT_TRUE(c->error);
  EXPECT_EQ(c->error->code(), -1);
  EXPECT_STREQ(c->error->what(), "Runtime.evaluate: no reply within 200 ms");
  EXPECT_EQ(s->status(), "started");
}

TEST_F(DevToolsSessionTest, ALostConnectionFailsWaitingAndLaterCommands) {
  auto s = open();
  auto c = start(s, "DOM.getDocument");
  wait_sent(1);
  server.drop_all();
  run_until([&] { return c->done; });
  ASSERT_TRUE(c->error);
  EXPECT_EQ(c->error->code(), 0);
  EXPECT_EQ(std::string(c->error->what()).rfind("DevTools connection lost: ", 0), 0u);
  EXPECT_EQ(s->status(), "stopped");
  auto later = start(s, "DOM.enable");
  run_until([&] { return later->done; });
  ASSERT_TRUE(later->error);
  EXPECT_EQ(later->error->code(), 0);
}

TEST_F(DevToolsSessionTest, ClosingEndsTheSession) {
  auto s = open();
  s->close();
  run_until([&] { return !s->started(); });
  EXPECT_EQ(s->status(), "stopped");
}

}  // namespace
}  // namespace bx::net
