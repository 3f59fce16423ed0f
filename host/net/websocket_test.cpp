// The WebSocket client against a loopback server: addresses, messages both
// ways (text and binary), send order, and how a connection ends.
#include "host/net/websocket.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/run/event_loop.h"
#include "host/process/spawn.h"
#include "host/testing/browser_check.h"
#include "host/testing/files.h"
#include "host/testing/ws_test_server.h"

namespace bx::net {
namespace {

using bx::testing::WsTestServer;
using ms = std::chrono::milliseconds;
namespace asio = boost::asio;

// Each row is a URL with its expected outcome; the host, port and target are compared only for
// accepted URLs.
TEST(WsAddressTest, ParsesWsAndWssAddresses) {
  struct Case {
    std::string url;
    bool ok;
    bool tls;
    std::string host, port, target;
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/1", true, false, "127.0.0.1", "9222", "/devtools/page/1"},
      {"wss://hq.example/wskt?list=a,b", true, true, "hq.example", "443", "/wskt?list=a,b"},
      {"ws://host?x=1", true, false, "host", "80", "/?x=1"},
      {"ws://[::1]:8080", true, false, "::1", "8080", "/"},
      {"http://host/", false},
      {"ws://:80/", false},
      {"ws://host:0/", false},
      {"ws://host:65536/", false},
      {"ws://host:8a/", false},
      {"ws://user@host/", false},
      {"ws://[::1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    auto a = parse_ws_address(c.url, &error);
    ASSERT_EQ(a.has_value(), c.ok) << error;
    if (!c.ok) {
      // Every rejection must give a reason.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a->tls, c.tls);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->target, c.target);
  }
}

// Each test gets its own event loop, which `run` drives by hand.
class WebSocketTest : public ::testing::Test {
 protected:
  EventLoop loop;

  std::shared_ptr<WsConnection> connect(const WsTestServer& srv, WsSettings s = {}) {
    // Pings are off, so no keep-alive traffic mixes with the messages the tests expect.
    s.ping_interval = ms(0);
    // The test address is the server's URI with "x" appended; the first test checks the target
    // this produces.
    auto a = parse_ws_address(srv.uri() + "x");
    return WsConnection::create(loop.io().get_executor(), *a, s, nullptr);
  }
  // Runs `op` on the loop to its end; rethrows its error.
  template <class T>
  T run(asio::awaitable<T> op) {
    // Held in an optional, so T need not be default-constructible.
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(loop.io(), std::move(op), [&](std::exception_ptr e, T v) {
      error = e;
      if (!e) result = std::move(v);
      done = true;
    });
    run_until([&] { return done; });
    // `done` is still false only after the 120 s limit in run_until.
    if (!done) throw std::runtime_error("timed out");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
  // The limit only ends a run gone wrong: a loaded machine takes seconds.
  void run_until(const std::function<bool()>& ready) {
    auto end = std::chrono::steady_clock::now() + ms(120000);
    while (!ready() && std::chrono::steady_clock::now() < end) {
      // run_one_for leaves the io_context stopped when it runs out of work, and it must be
      // restarted before it can run again.
      if (loop.io().stopped()) loop.io().restart();  // it stops whenever it runs out of work
      // Short slices, so `ready` is checked often.
      loop.io().run_one_for(ms(5));
    }
  }
};

TEST_F(WebSocketTest, TextAndBinaryMessagesGoBothWays) {
  WsTestServer srv;
  srv.set_mode(WsTestServer::Mode::kEcho);
  WsSettings s;
  s.origin = "https://app.example";
  s.user_agent = "probe/1";
  s.headers = {{"X-Token", "abc"}};
  auto ws = connect(srv, s);
  // The length argument keeps the embedded NUL, and 0xff/0xfe are not valid UTF-8, so these bytes
  // can only travel as binary.
  const std::string bytes("\x00\x01\xff\xfe", 4);
  auto got = run([&]() -> asio::awaitable<std::vector<std::pair<std::string, bool>>> {
    co_await ws->open();
    // Non-ASCII UTF-8 text in a text frame.
    co_await ws->send("{\"id\":1,\"method\":\"页面\"}");
    co_await ws->send(bytes, true);
    std::vector<std::pair<std::string, bool>> out;
    // The echo server replies in order, so the text comes back first and the binary second.
    for (int i = 0; i < 2; ++i) {
      WsMessage m = co_await ws->read();
      out.emplace_back(std::string(m.data), m.binary);
    }
    co_await ws->shutdown();
    co_return out;
  }());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(std::string("{\"id\":1,\"method\":\"页面\"}"), false));
  EXPECT_EQ(got[1], std::make_pair(bytes, true));
  // The server's view of the frames: the same kinds and bytes as were sent.
  auto received = srv.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[0].binary);
  EXPECT_TRUE(received[1].binary);
  EXPECT_EQ(received[1].data, bytes);
  auto req = srv.requests().at(0);
  EXPECT_EQ(req.target, "/wskt?list=x");
  EXPECT_EQ(req.origin, "https://app.example");
  EXPECT_EQ(req.user_agent, "probe/1");
  bool token = false;
  for (const auto& [k, v] : req.headers) token |= k == "X-Token" && v == "abc";
  EXPECT_TRUE(token);
}

TEST_F(WebSocketTest, SendsStartedTogetherLeaveInCallOrder) {
  WsTestServer srv;
  srv.set_mode(WsTestServer::Mode::kEcho);
  auto ws = connect(srv);
  // 40 sends of 64 KiB each, all spawned at once, so they queue on the send lock.
  constexpr int kCount = 40;
  auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    co_await ws->open();
    // Large enough that a write is still under way when the next starts.
    for (int i = 0; i < kCount; ++i)
      asio::co_spawn(loop.io(), ws->send(std::to_string(i) + std::string(64 * 1024, 'x')), asio::detached);
    std::vector<std::string> out;
    // The first two characters identify the sender's index.
    for (int i = 0; i < kCount; ++i) out.emplace_back((co_await ws->read()).data.substr(0, 2));
    co_await ws->shutdown();
    co_return out;
  }());
  // Message 7 begins "7x", so its prefix is "7x"; message 23 begins "23", so its prefix is "23".
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], std::to_string(i).substr(0, 2) + (i < 10 ? "x" : ""));
}

TEST_F(WebSocketTest, TheEndOfAConnectionIsReportedWithItsCode) {
  struct Case {
    std::string name;
    WsTestServer::Mode mode;
    std::size_t max_message;
    std::string push;
    int code;
  } cases[] = {
      {"message over the limit", WsTestServer::Mode::kNormal, 16, std::string(17, 'a'), 1009},
      {"peer closes at once", WsTestServer::Mode::kHangUp, 1 << 20, "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer srv;
    srv.set_mode(c.mode);
    // The greeting is what the server pushes after the open.
    if (!c.push.empty()) srv.set_greeting({c.push});
    WsSettings s;
    s.max_message_size = c.max_message;
    auto ws = connect(srv, s);
    auto code = run([&]() -> asio::awaitable<int> {
      co_await ws->open();
      try {
        co_await ws->read();
      } catch (const ConnectionClosed& e) {
        co_return e.code();
      }
      co_return 0;
    }());
    EXPECT_EQ(code, c.code);
    // Sending on an ended connection fails the same way, never silently.
    EXPECT_THROW(run([&]() -> asio::awaitable<int> {
                   co_await ws->send("late");
                   co_return 0;
                 }()),
                 ConnectionClosed);
    // Shutdown still runs, so the control coroutine ends before the server and the loop are
    // destroyed.
    run([&]() -> asio::awaitable<int> {
      co_await ws->shutdown();
      co_return 0;
    }());
  }
}

TEST_F(WebSocketTest, RefusedUpgradeFailsTheOpen) {
  WsTestServer srv;
  srv.set_mode(WsTestServer::Mode::kRefuse);
  auto ws = connect(srv);
  try {
    run([&]() -> asio::awaitable<int> {
      co_await ws->open();
      co_return 0;
    }());
    FAIL() << "open succeeded";
  } catch (const std::runtime_error& e) {
    // open() reports a refused upgrade with the response's HTTP status, and this server answers
    // 403.
    EXPECT_NE(std::string(e.what()).find("HTTP 403"), std::string::npos) << e.what();
  }
}

// The client speaks to a real peer of its next user: headless Chromium's
// DevTools endpoint (JSON commands as text messages).
TEST_F(WebSocketTest, TalksToChromiumDevTools) {
  const std::string chromium = bx::testing::chromium_path();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium";
  bx::testing::TempDir profile("ws_devtools");
  // `--remote-debugging-port=0` lets the browser pick its port, which it then reports in a file
  // under the profile directory.
  std::vector<std::string> argv_text = {chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                                        "--no-first-run", "--user-data-dir=" + profile.path().string(),
                                        "--remote-debugging-port=0", "about:blank"};
  SpawnOptions spawn;
  spawn.pipes = false;
  const Spawned sp = spawn_program(argv_text, spawn);
  ASSERT_TRUE(sp.ok()) << sp.error;
  const pid_t pid = sp.pid;
  // The destructor sends SIGTERM and reaps the browser on every exit path, including a failed
  // ASSERT.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  } reaper{pid};
  // Chromium writes its port and browser path here once it listens (a
  // loaded machine may take a while to start it).
  std::string port, path;
  // Up to 1800 × 50 ms = 90 s.
  for (int i = 0; i < 1800 && path.empty(); ++i) {
    std::ifstream in(profile.path() / "DevToolsActivePort");
    // Both lines are needed; a partly written file clears `path` and the loop tries again.
    if (!(std::getline(in, port) && std::getline(in, path))) path.clear();
    if (path.empty()) std::this_thread::sleep_for(ms(50));
  }
  ASSERT_FALSE(path.empty()) << "Chromium did not open its DevTools port";
  auto address = parse_ws_address("ws://127.0.0.1:" + port + path);
  ASSERT_TRUE(address);
  WsSettings settings;
  settings.ping_interval = ms(0);
  // Raises the 1 MiB default to 64 MiB (64 << 20).
  settings.max_message_size = 64 << 20;
  auto ws = WsConnection::create(loop.io().get_executor(), *address, settings, nullptr);
  auto reply = run([&]() -> asio::awaitable<std::string> {
    co_await ws->open();
    co_await ws->send(R"({"id":1,"method":"Browser.getVersion"})");
    std::string text;
    while (text.find("\"id\":1") == std::string::npos) text = std::string((co_await ws->read()).data);
    co_await ws->shutdown();
    co_return text;
  }());
  auto j = nlohmann::json::parse(reply);
  EXPECT_EQ(j["id"], 1);
  // The reply's `result` must name the product and protocol version 1.3.
  EXPECT_NE(j["result"]["product"].get<std::string>().find("Chrome"), std::string::npos) << reply;
  EXPECT_EQ(j["result"]["protocolVersion"], "1.3") << reply;
}

}  // namespace
}  // namespace bx::net
