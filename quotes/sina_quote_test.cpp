// The quote client against real loopback WebSocket servers (ws:// and
// wss://): subscriptions and renewals, fan-out and cache, reconnects and the
// faults a push service can show.
#include "quotes/sina_quote.h"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <fstream>

#include "quotes/testing/client_harness.h"
#include "host/testing/ws_test_server.h"

namespace bx::quotes {
namespace {

using testing::ClientHarness;
using testing::Delivery;
using testing::quote_row;
using testing::WsTestServer;
using ms = std::chrono::milliseconds;
namespace net = boost::asio;

class QuoteClientTest : public ::testing::Test, public ClientHarness {
 protected:
  // Delivered values of one (symbol, field).
  static std::vector<Value> values_of(const std::vector<Delivery>& d, const std::string& symbol,
                                      const std::string& field) {
    std::vector<Value> out;
    for (const auto& x : d)
      if (x.symbol == symbol && x.field == field) out.push_back(x.value);
    return out;
  }
  // Waits until the server holds exactly `n` open connections.
  bool server_open(WsTestServer& srv, int n) {
    return run_until([&] { return srv.open_connections() == n; });
  }
  // Waits until the server side of the client's one connection is open (the
  // client may finish its handshake before the server thread notes it) and
  // no other request is still being answered, so that what the test pushes
  // next reaches the client. (A request the client gave up during its
  // handshake, in a reconnect, ends unanswered.)
  void settle(WsTestServer& srv) {
    ASSERT_TRUE(run_until([&] {
      return srv.open_connections() == 1 &&
             srv.handshakes() + srv.unanswered() == static_cast<int>(srv.requests().size());
    })) << "open " << srv.open_connections() << " handshakes " << srv.handshakes() << " unanswered "
        << srv.unanswered() << " requests " << srv.requests().size();
  }
};

TEST_F(QuoteClientTest, SubscribeConnectsOnceAndRenewsForNewSymbols) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  auto cb = recorder(got);

  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", cb))->ok());
  EXPECT_TRUE(client.connected());
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].target, "/wskt?list=sh000001");
  EXPECT_EQ(srv.requests()[0].origin, "https://finance.sina.com.cn");
  EXPECT_EQ(srv.requests()[0].user_agent, kQuoteUserAgent);

  // A new symbol renews the connection with both symbols, in order.
  ASSERT_TRUE(run(client.subscribe("sz399001", "lastPrice", cb))->ok());
  ASSERT_EQ(srv.requests().size(), 2u);
  EXPECT_EQ(srv.requests()[1].target, "/wskt?list=sh000001,sz399001");
  EXPECT_EQ(client.connected_list(), "sh000001,sz399001");
  EXPECT_TRUE(server_open(srv, 1)) << "the old connection was left open";

  // Another callback or field of a known symbol changes no connection.
  ASSERT_TRUE(run(client.subscribe("sh000001", "high", recorder(got)))->ok());
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(got)))->ok());
  EXPECT_EQ(srv.handshakes(), 2);
  EXPECT_EQ(client.symbols(), (std::vector<std::string>{"sh000001", "sz399001"}));
  EXPECT_EQ(client.fields("sh000001"), (std::vector<std::string>{"lastPrice", "high"}));
  EXPECT_EQ(count_logs("Connecting to " + srv.uri()), 2);
  EXPECT_EQ(find_log("Connecting to " + srv.uri() + "sh000001,sz399001"), 1) << dump_logs();
}

TEST_F(QuoteClientTest, EveryFieldOfEveryRowReachesItsSubscribers) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> all;
  std::vector<Delivery> last_a, last_b;
  // One subscriber per key of sh000001, one more on lastPrice, one on sz399001.
  for (const auto& key : kQuoteKeys) ASSERT_TRUE(run(client.subscribe("sh000001", key, recorder(all)))->ok());
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(last_a)))->ok());
  ASSERT_TRUE(run(client.subscribe("sz399001", "lastPrice", recorder(last_b)))->ok());
  ASSERT_TRUE(run(client.subscribe("sz399001", "noSuchKey", recorder(last_b)))->ok());

  settle(srv);
  srv.send_all(quote_row("sh000001", 3050.5, "15:00:01") + "\n" + quote_row("sz399001", 9800.25) + "\n" +
               quote_row("sh000001", 3051.0, "15:00:02"));
  ASSERT_TRUE(run_until([&] { return all.size() == 2 * kQuoteKeyCount; })) << all.size();

  // Record order, then the second row; texts for the text keys.
  for (std::size_t k = 0; k < kQuoteKeyCount; ++k) {
    SCOPED_TRACE(kQuoteKeys[k]);
    EXPECT_EQ(all[k].field, kQuoteKeys[k]);
    EXPECT_EQ(all[k].timestamp, "2024-06-07-15:00:01");
    bool text = k == kKeySymbol || k == kKeyName || k == kKeyDate || k == kKeyTime;
    EXPECT_EQ(all[k].value.is_text(), text);
  }
  EXPECT_EQ(all[kKeyName].value, Value("名称"));
  EXPECT_EQ(values_of(all, "sh000001", "lastPrice"), (std::vector<Value>{Value(3050.5), Value(3051.0)}));
  EXPECT_EQ(values_of(last_a, "sh000001", "lastPrice"), (std::vector<Value>{Value(3050.5), Value(3051.0)}));
  ASSERT_TRUE(run_until([&] { return last_b.size() == 1; }));
  EXPECT_EQ(last_b[0].value, Value(9800.25));

  // The cache keeps the latest row; a new subscriber gets it at once, once,
  // and the earlier subscribers are not called again.
  auto cached = client.latest("sh000001", "lastPrice");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->first, Value(3051.0));
  EXPECT_EQ(cached->second, "2024-06-07-15:00:02");
  std::vector<Delivery> late;
  std::size_t before = all.size();
  ASSERT_TRUE(run(client.subscribe("sh000001", "volume", recorder(late)))->ok());
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].value, Value(8.0));
  EXPECT_EQ(all.size(), before);
}

TEST_F(QuoteClientTest, RegistrationsCountAndUnsubscribeUndoesThem) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  auto cb = recorder(got);
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", cb))->ok());
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", cb))->ok());
  settle(srv);
  srv.send_all(quote_row("sh000001", 1.5));
  ASSERT_TRUE(run_until([&] { return got.size() == 2; }));

  ASSERT_TRUE(run(client.unsubscribe("sh000001", "lastPrice", cb))->ok());
  EXPECT_EQ(client.callback_count("sh000001", "lastPrice"), 1u);
  // A second row after it shows the first was delivered once.
  srv.send_all(quote_row("sh000001", 2.5));
  srv.send_all(quote_row("sh000001", 3.5));
  ASSERT_TRUE(run_until([&] { return got.size() >= 4; }));
  EXPECT_EQ(values_of(got, "sh000001", "lastPrice"), (std::vector<Value>{Value(1.5), Value(1.5), Value(2.5), Value(3.5)}));

  // The last callback of the client: the symbol and its cache go, the
  // connection closes, and no reconnect follows.
  ASSERT_TRUE(run(client.unsubscribe("sh000001", "lastPrice", cb))->ok());
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.has_receive_task());
  EXPECT_FALSE(client.running());
  EXPECT_FALSE(client.latest("sh000001", "lastPrice"));
  EXPECT_TRUE(server_open(srv, 0));

  // Subscribing again connects anew and delivers nothing at once; the
  // closed connection was never renewed.
  std::vector<Delivery> again;
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(again)))->ok());
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(run_until([&] { return srv.handshakes() == 2; }));
  EXPECT_EQ(count_logs("Attempting reconnect..."), 0);
  EXPECT_EQ(srv.tcp_accepts(), 2);
}

TEST_F(QuoteClientTest, UnsubscribeRefusesWhatIsNotRegistered) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  auto cb = recorder(got);
  auto other = recorder(got);
  client.bulk_subscribe({"sz000002"});
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", cb))->ok());
  struct Case {
    std::string name, symbol, field;
    QuoteCallback callback;
    Status::Code code;
  } cases[] = {
      {"unknown symbol", "sz399006", "lastPrice", cb, Status::Code::kNotFound},
      {"unknown field", "sh000001", "high", cb, Status::Code::kNotFound},
      {"callback not registered", "sh000001", "lastPrice", other, Status::Code::kInvalidArgument},
      {"bulk-registered field has no callback", "sz000002", "lastPrice", cb, Status::Code::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = run(client.unsubscribe(c.symbol, c.field, c.callback));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code(), c.code);
  }
  EXPECT_EQ(client.symbols(), (std::vector<std::string>{"sz000002", "sh000001"}));
  EXPECT_EQ(client.fields("sz000002"), std::vector<std::string>{"lastPrice"});
  EXPECT_EQ(client.callback_count("sh000001", "lastPrice"), 1u);
  // The lock was released each time.
  EXPECT_TRUE(run(client.unsubscribe("sh000001", "lastPrice", cb))->ok());
}

TEST_F(QuoteClientTest, BulkSubscribeJoinsTheNextConnect) {
  struct Case {
    std::string name;
    std::vector<std::string> bulk;
    std::string subscribe;
    std::string list;
  } cases[] = {
      {"new symbol after bulk", {"A", "B"}, "C", "A,B,C"},
      {"known symbol after bulk", {"A", "B"}, "A", "A,B"},
      {"bulk twice keeps order", {"B", "A", "B"}, "C", "B,A,C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer srv;
    SinaQuote client(loop, options(srv.uri()));
    client.bulk_subscribe(c.bulk);
    EXPECT_FALSE(client.running());
    std::vector<Delivery> got;
    ASSERT_TRUE(run(client.subscribe(c.subscribe, "lastPrice", recorder(got)))->ok());
    // One connection, the subscribe's: the bulk list made none of its own.
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0].target, "/wskt?list=" + c.list);
    EXPECT_EQ(srv.tcp_accepts(), 1);
  }
}

TEST_F(QuoteClientTest, UnreachableServiceRetriesOnScheduleAndCanBeStopped) {
  unsigned short port;
  {
    WsTestServer probe;  // a port that nobody listens on afterwards
    port = probe.port();
  }
  std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/wskt?list=";
  SinaQuote client(loop, options(uri));
  std::vector<Delivery> got;
  auto cb = recorder(got);
  auto sub = start(client.subscribe("sh000001", "lastPrice", cb));
  ASSERT_TRUE(run_until([&] { return delays.size() >= 8; })) << dump_logs();
  EXPECT_FALSE(sub->has_value()) << "subscribe returned without a connection";
  std::vector<ms> expected = {ms(1000), ms(2000), ms(4000), ms(8000), ms(16000), ms(18000), ms(18000), ms(18000)};
  EXPECT_EQ(std::vector<ms>(delays.begin(), delays.begin() + 8), expected);
  // Each attempt: "Connecting to" then "Connection failed: ".
  for (int i = 0, at = 0; i < 8; ++i) {
    at = find_log("Connecting to " + uri + "sh000001", at);
    ASSERT_GE(at, 0);
    ASSERT_EQ(logs[at + 1].second.rfind("Connection failed: ", 0), 0u) << dump_logs();
    EXPECT_EQ(logs[at + 1].first, log::Level::kError);
    at += 2;
  }
  // unsubscribe is not stuck behind the retrying subscribe, and it ends the retries.
  auto st = run(client.unsubscribe("sh000001", "lastPrice", cb));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->ok());
  ASSERT_TRUE(run_until([&] { return sub->has_value(); }));
  // Nothing is left to try again.
  EXPECT_FALSE(client.has_receive_task());
  EXPECT_FALSE(client.running());
}

TEST_F(QuoteClientTest, CloseEndsRetriesAndPendingSubscribes) {
  unsigned short port;
  {
    WsTestServer probe;
    port = probe.port();
  }
  SinaQuote client(loop, options("ws://127.0.0.1:" + std::to_string(port) + "/wskt?list="));
  std::vector<Delivery> got;
  auto sub = start(client.subscribe("sh000001", "lastPrice", recorder(got)));
  ASSERT_TRUE(run_until([&] { return delays.size() >= 2; }));
  ASSERT_TRUE(run(
      [&]() -> net::awaitable<bool> {
        co_await client.close();
        co_return true;
      }()));
  ASSERT_TRUE(run_until([&] { return sub->has_value(); }));
  EXPECT_EQ((*sub)->code(), Status::Code::kCancelled);
  EXPECT_FALSE(client.has_receive_task());
  EXPECT_EQ(run(client.subscribe("sz399001", "lastPrice", recorder(got)))->code(), Status::Code::kCancelled);
}

// How the service can end or spoil a connection, and what the client logs.
TEST_F(QuoteClientTest, ReconnectsAfterTheServiceEndsTheConnection) {
  struct Case {
    std::string name;
    std::function<void(WsTestServer&)> fault;
    std::string logged;
  } cases[] = {
      {"close frame", [](WsTestServer& s) { s.close_all(1001); },
       std::string(kConnectionClosedTag) + " Connection closed: 1001"},
      {"abrupt drop", [](WsTestServer& s) { s.drop_all(); },
       std::string(kConnectionClosedTag) + " Connection closed: 1006"},
      {"invalid UTF-8 text", [](WsTestServer& s) { s.send_all(std::string("\xff\xfe", 2)); },
       std::string(kConnectionClosedTag) + " Connection closed: 1007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    delays.clear();
    WsTestServer srv;
    SinaQuote client(loop, options(srv.uri()));
    std::vector<Delivery> got;
    ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(got)))->ok());
    ASSERT_TRUE(run(client.subscribe("sz399001", "lastPrice", recorder(got)))->ok());
    settle(srv);
    c.fault(srv);
    ASSERT_TRUE(run_until([&] { return srv.handshakes() == 3 && client.connected(); })) << dump_logs();
    int closed = find_log(c.logged);
    ASSERT_GE(closed, 0) << dump_logs();
    EXPECT_EQ(logs[closed].first, log::Level::kInfo);
    int again = find_log("Attempting reconnect...", closed);
    ASSERT_EQ(again, closed + 1) << dump_logs();
    EXPECT_EQ(find_log("Connecting to " + srv.uri() + "sh000001,sz399001", again), again + 1) << dump_logs();
    // The reconnect waited the first step of the schedule, which moved on
    // since the lost connection had not stayed up for long.
    EXPECT_EQ(delays, std::vector<ms>{ms(1000)});
    EXPECT_EQ(client.reconnect_delay(), ms(2000));
    settle(srv);
    // Delivery goes on over the new connection.
    srv.send_all(quote_row("sz399001", 7.25));
    ASSERT_TRUE(run_until([&] { return !got.empty(); }));
    EXPECT_EQ(got.back().value, Value(7.25));
  }
}

// A service that accepts every connection and hangs up at once gets no more
// attempts than the back-off schedule allows (it once got tens of thousands
// a minute); a connection that stayed up restarts the schedule at 1 s. The
// waits run on the loop's manual clock.
TEST_F(QuoteClientTest, HangingUpServiceIsRetriedOnTheSchedule) {
  WsTestServer srv;
  srv.set_mode(WsTestServer::Mode::kHangUp);
  loop.use_manual_clock(true);
  const auto t0 = loop.now();
  auto seconds = [&] { return std::chrono::duration<double>(loop.now() - t0).count(); };
  std::vector<double> attempts, losses;  // when "Connecting to" and "Attempting reconnect..." were logged
  auto o = options(srv.uri());
  o.delay_policy = nullptr;  // the real waits, on the manual clock
  o.log = [&, inner = o.log](log::Level level, const std::string& text) {
    if (text.rfind("Connecting to ", 0) == 0) attempts.push_back(seconds());
    if (text == "Attempting reconnect...") losses.push_back(seconds());
    inner(level, text);
  };
  SinaQuote client(loop, o);
  std::vector<Delivery> got;
  auto sub = start(client.subscribe("sh000001", "lastPrice", recorder(got)));
  const auto wall_end = std::chrono::steady_clock::now() + kLimit;  // a run gone wrong
  auto run_loop_until = [&](const std::function<bool()>& done) {
    loop.run_until([&] { return done() || std::chrono::steady_clock::now() > wall_end; });
    return done();
  };
  ASSERT_TRUE(run_loop_until([&] { return seconds() >= 70; })) << attempts.size() << " attempts";
  EXPECT_EQ(attempts, (std::vector<double>{0, 1, 3, 7, 15, 31, 49, 67})) << dump_logs();
  EXPECT_TRUE(sub->has_value() && (*sub)->ok());
  ASSERT_TRUE(run_loop_until([&] { return srv.tcp_accepts() == 8; }));
  EXPECT_EQ(srv.handshakes(), 8);

  // The next connection (at 85 s) stays up for 20 s, then the service ends it.
  srv.set_mode(WsTestServer::Mode::kNormal);
  ASSERT_TRUE(run_loop_until([&] { return attempts.size() == 9 && client.connected(); }));
  EXPECT_EQ(attempts.back(), 85);
  settle(srv);
  bool waited = false;
  loop.post_after(ms(20000), [&] { waited = true; });
  ASSERT_TRUE(run_loop_until([&] { return waited; }));
  srv.close_all(1001);
  ASSERT_TRUE(run_loop_until([&] { return attempts.size() == 10; })) << dump_logs();
  ASSERT_FALSE(losses.empty());
  EXPECT_EQ(attempts.back() - losses.back(), 1);
  EXPECT_EQ(client.reconnect_delay(), ms(2000));
  loop.use_manual_clock(false);
}

TEST_F(QuoteClientTest, GarbageAndPartialRowsKeepTheConnection) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(got)))->ok());
  ASSERT_TRUE(run(client.subscribe("sz399001", "lastPrice", recorder(got)))->ok());
  std::string good_a = quote_row("sh000001", 1.5), good_b = quote_row("sz399001", 2.5);
  std::string bad_number = quote_row("sh000001", 9.0);
  bad_number.replace(bad_number.find(",9.0,"), 5, ",,");  // empty lastPrice
  settle(srv);
  srv.send_all("garbage without commas");
  srv.send_binary_all(std::string("\x00\x01\x02,,,\xff", 7));
  srv.send_all(good_a.substr(0, good_a.size() / 2));          // a partial row: skipped
  srv.send_all(good_a + "\n" + bad_number + "\n" + good_b);   // the bad row alone is skipped
  srv.send_all("no_equals_sign" + good_b.substr(good_b.find(',')) + "\n\n" + good_a);
  ASSERT_TRUE(run_until([&] { return got.size() == 3; })) << dump_logs();
  EXPECT_EQ(got[0].value, Value(1.5));
  EXPECT_EQ(got[1].value, Value(2.5));
  EXPECT_EQ(got[2].value, Value(1.5));
  EXPECT_EQ(count_logs("Skipping malformed row"), 2) << dump_logs();
  EXPECT_EQ(count_logs("Error in message loop"), 0);
  EXPECT_EQ(srv.tcp_accepts(), 2);  // the subscribe renewal only
  EXPECT_TRUE(client.connected());
}

TEST_F(QuoteClientTest, RefusedHandshakeIsRetriedUntilAccepted) {
  WsTestServer srv;
  srv.set_mode(WsTestServer::Mode::kRefuse);
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  auto sub = start(client.subscribe("sh000001", "lastPrice", recorder(got)));
  ASSERT_TRUE(run_until([&] { return delays.size() >= 3; })) << dump_logs();
  EXPECT_GE(find_log("Connection failed: server rejected WebSocket connection: HTTP 403"), 0) << dump_logs();
  EXPECT_EQ(delays[0], ms(1000));
  EXPECT_EQ(delays[2], ms(4000));
  srv.set_mode(WsTestServer::Mode::kNormal);
  ASSERT_TRUE(run_until([&] { return sub->has_value(); }));
  EXPECT_TRUE((*sub)->ok());
  EXPECT_TRUE(client.connected());
}

TEST_F(QuoteClientTest, ServiceRestartOnTheSamePort) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(got)))->ok());
  settle(srv);
  srv.stop();
  ASSERT_TRUE(run_until([&] { return delays.size() >= 3; })) << dump_logs();
  EXPECT_EQ(delays, (std::vector<ms>{ms(1000), ms(2000), ms(4000)}));
  EXPECT_FALSE(client.connected());
  srv.start();
  ASSERT_TRUE(run_until([&] { return client.connected(); })) << dump_logs();
  EXPECT_EQ(client.fields("sh000001"), std::vector<std::string>{"lastPrice"});
  settle(srv);
  srv.send_all(quote_row("sh000001", 4.5));
  ASSERT_TRUE(run_until([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0].value, Value(4.5));
  EXPECT_EQ(srv.open_connections(), 1);
}

TEST_F(QuoteClientTest, UnansweredPingsEndTheConnection) {
  WsTestServer srv;
  srv.set_mode(WsTestServer::Mode::kNoPong);
  auto o = options(srv.uri());
  o.ws.ping_interval = ms(30);
  o.ws.ping_timeout = ms(40);
  o.ws.close_timeout = ms(30);
  SinaQuote client(loop, o);
  std::vector<Delivery> got;
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(got)))->ok());
  ASSERT_TRUE(run_until([&] { return srv.handshakes() >= 2; })) << dump_logs();
  EXPECT_GE(find_log(std::string(kConnectionClosedTag) + " Connection closed: 1011"), 0) << dump_logs();
  EXPECT_GE(find_log("Attempting reconnect..."), 0);
}

TEST_F(QuoteClientTest, AnsweredPingsKeepTheConnection) {
  WsTestServer srv;
  auto o = options(srv.uri());
  o.ws.ping_interval = ms(10);
  o.ws.ping_timeout = ms(10000);  // far more than a loaded machine takes to answer
  SinaQuote client(loop, o);
  std::vector<Delivery> got;
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", recorder(got)))->ok());
  ASSERT_TRUE(run_until([&] { return srv.pings_received() >= 5; }));
  EXPECT_EQ(srv.tcp_accepts(), 1);
  EXPECT_EQ(count_logs("Attempting reconnect..."), 0) << dump_logs();
}

TEST_F(QuoteClientTest, FailingCallbacksDisturbNoOtherSubscriber) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  auto throws_sync = QuoteCallback::sync([](auto&&...) { throw std::runtime_error("sync boom"); });
  auto throws_async = QuoteCallback::async([](std::string, std::string, Value, std::string) -> net::awaitable<void> {
    throw std::runtime_error("async boom");
    co_return;
  });
  auto throws_at_call = QuoteCallback::async([](std::string, std::string, Value, std::string) -> net::awaitable<void> {
    throw std::runtime_error("call boom");  // not a coroutine: throws before any task exists
  });
  for (const auto& key : kQuoteKeys) {
    ASSERT_TRUE(run(client.subscribe("sh000001", key, throws_sync))->ok());
    ASSERT_TRUE(run(client.subscribe("sh000001", key, throws_async))->ok());
    ASSERT_TRUE(run(client.subscribe("sh000001", key, throws_at_call))->ok());
    ASSERT_TRUE(run(client.subscribe("sh000001", key, recorder(got)))->ok());
  }
  settle(srv);
  srv.send_all(quote_row("sh000001", 1.0) + "\n" + quote_row("sh000001", 2.0));
  ASSERT_TRUE(run_until([&] { return got.size() == 2 * kQuoteKeyCount; })) << dump_logs();
  // One warning per failing callback, the rest at debug level.
  int warnings = 0;
  for (const auto& l : logs) warnings += l.first == log::Level::kWarning && l.second.rfind("Callback failed", 0) == 0;
  EXPECT_EQ(warnings, 3) << dump_logs();
  EXPECT_GE(find_log("Callback failed for sh000001 symbol: sync boom"), 0) << dump_logs();
  EXPECT_GE(find_log("Callback failed for sh000001 symbol: async boom"), 0) << dump_logs();
  EXPECT_GE(find_log("Callback failed for sh000001 symbol: call boom"), 0) << dump_logs();
  EXPECT_EQ(srv.tcp_accepts(), 1);
  EXPECT_EQ(count_logs("Error in message loop"), 0);
}

TEST_F(QuoteClientTest, SlowCallbackHoldsTheNextRecordButNotItsPeers) {
  WsTestServer srv;
  auto o = options(srv.uri());
  // Pings keep going; the slow callback holds the reader (and the pong
  // behind it) for twice their time limit, which a connection that is
  // working must survive. The limit is far above what a loaded machine
  // takes to answer a ping when nothing holds the reader.
  o.ws.ping_interval = ms(10);
  o.ws.ping_timeout = ms(500);
  SinaQuote client(loop, o);
  std::vector<std::string> events;
  auto slow = QuoteCallback::async(
      [&](std::string s, std::string f, Value v, std::string) -> net::awaitable<void> {
        events.push_back("slow start " + py_str(v));
        net::steady_timer t(co_await net::this_coro::executor, ms(1000));
        co_await t.async_wait(net::use_awaitable);
        events.push_back("slow end " + py_str(v));
      });
  auto quick = QuoteCallback::async([&](std::string, std::string, Value v, std::string) -> net::awaitable<void> {
    events.push_back("quick " + py_str(v));
    co_return;
  });
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", slow))->ok());
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", quick))->ok());
  settle(srv);
  srv.send_all(quote_row("sh000001", 1.0) + "\n" + quote_row("sh000001", 2.0));
  ASSERT_TRUE(run_until([&] { return events.size() == 6; })) << events.size();
  EXPECT_EQ(events, (std::vector<std::string>{"slow start 1.0", "quick 1.0", "slow end 1.0", "slow start 2.0",
                                              "quick 2.0", "slow end 2.0"}));
  EXPECT_EQ(srv.tcp_accepts(), 1) << dump_logs();
  EXPECT_EQ(count_logs("Attempting reconnect..."), 0);
}

TEST_F(QuoteClientTest, OverlappingSubscribesAndReconnectsLeaveOneConnection) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  auto cb = recorder(got);
  std::vector<std::shared_ptr<std::optional<Status>>> pending;
  for (int i = 0; i < 6; ++i) pending.push_back(start(client.subscribe("s" + std::to_string(i), "lastPrice", cb)));
  // The drop meets a connection the subscribes opened.
  ASSERT_TRUE(run_until([&] { return srv.tcp_accepts() >= 1; }));
  srv.drop_all();
  for (int i = 6; i < 12; ++i) {
    pending.push_back(start(client.subscribe("s" + std::to_string(i), "lastPrice", cb)));
    if (i == 8) srv.close_all(1000);
  }
  ASSERT_TRUE(run_until([&] {
    for (auto& p : pending)
      if (!p->has_value()) return false;
    return true;
  })) << dump_logs();
  for (auto& p : pending) EXPECT_TRUE((*p)->ok());
  settle(srv);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.connected_list(), "s0,s1,s2,s3,s4,s5,s6,s7,s8,s9,s10,s11");
  // A second row behind the first: each arrives once (a second receive
  // task would deliver them again), over the one connection.
  srv.send_all(quote_row("s11", 3.0));
  srv.send_all(quote_row("s11", 4.0));
  ASSERT_TRUE(run_until([&] { return got.size() >= 2; }));
  EXPECT_EQ(values_of(got, "s11", "lastPrice"), (std::vector<Value>{Value(3.0), Value(4.0)}))
      << "a second receive task delivered the row again";
  EXPECT_EQ(srv.open_connections(), 1) << dump_logs();
}

TEST_F(QuoteClientTest, SymbolTextCannotAlterTheRequest) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<Delivery> got;
  ASSERT_TRUE(run(client.subscribe("a b\r\nX-Evil: 1", "lastPrice", recorder(got)))->ok());
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].target, "/wskt?list=a%20b%0D%0AX-Evil:%201");
}

// ---- process_message on a connected client: the fan-out order ----

TEST_F(QuoteClientTest, RecordsAreCachedWholeAndDeliveredInOrder) {
  WsTestServer srv;
  SinaQuote client(loop, options(srv.uri()));
  std::vector<std::string> events;
  auto watch = [&](const std::string& tag) {
    return QuoteCallback::async([&, tag](std::string s, std::string f, Value v, std::string) -> net::awaitable<void> {
      // Every key of the record is cached before any callback runs.
      auto high = client.latest(s, "askPrice5");
      events.push_back(tag + " " + f + "=" + py_str(v) + " cachedAsk5=" + (high ? py_str(high->first) : "none"));
      net::steady_timer t(co_await net::this_coro::executor, ms(tag == "A" ? 20 : 1));
      co_await t.async_wait(net::use_awaitable);
      events.push_back(tag + " done");
    });
  };
  ASSERT_TRUE(run(client.subscribe("sh000001", "lastPrice", watch("A")))->ok());
  ASSERT_TRUE(run(client.subscribe("sh000001", "open", watch("B")))->ok());
  std::vector<Delivery> unsubscribed;
  client.bulk_subscribe({"sz399001"});
  run(
      [&]() -> net::awaitable<bool> {
        co_await client.process_message(quote_row("sh000001", 1.0) + "\n" + quote_row("sh000001", 2.0) + "\n" +
                                        quote_row("sz000002", 5.0));
        co_return true;
      }());
  EXPECT_EQ(events, (std::vector<std::string>{"B open=1.0 cachedAsk5=29.0", "A lastPrice=1.0 cachedAsk5=29.0",
                                              "B done", "A done", "B open=1.0 cachedAsk5=29.0",
                                              "A lastPrice=2.0 cachedAsk5=29.0", "B done", "A done"}));
  // Rows of a symbol nobody subscribed are cached all the same.
  auto cached = client.latest("sz000002", "lastPrice");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->first, Value(5.0));
}

TEST_F(QuoteClientTest, DebugLinesShowRowsAndRecords) {
  WsTestServer srv;
  auto o = options(srv.uri());
  o.debug_rows = true;
  SinaQuote client(loop, o);
  run(
      [&]() -> net::awaitable<bool> {
        co_await client.process_message("\n short,row\n");
        co_await client.process_message(quote_row("sh000001", 1.0));
        co_return true;
      }());
  ASSERT_EQ(logs.size(), 3u) << dump_logs();
  EXPECT_EQ(logs[0].second, "datas: []");
  EXPECT_EQ(logs[1].second, "row: " + quote_row("sh000001", 1.0));
  EXPECT_EQ(logs[2].second.rfind("datas: [{'symbol': 'sh000001', 'name': '名称', 'open': 1.0,", 0), 0u)
      << logs[2].second;
  for (const auto& l : logs) EXPECT_EQ(l.first, log::Level::kDebug);
}

// ---- TLS ----

std::string write_temp(const std::string& text) {
  char name[] = "/tmp/livefeed_ca_XXXXXX";
  int fd = mkstemp(name);
  std::FILE* f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return name;
}

TEST_F(QuoteClientTest, TlsChecksCertificateAndHostName) {
  struct Case {
    std::string name;
    std::string cert_host;  // the server certificate names this host
    std::string url_host;   // the client connects to this host
    bool trust;             // the client trusts the certificate
    bool connects;
    std::string failure;
  } cases[] = {
      {"trusted, IP matches", "127.0.0.1", "127.0.0.1", true, true, ""},
      {"trusted, name matches", "localhost", "localhost", true, true, ""},
      {"trusted, other host", "quotes.example", "127.0.0.1", true, false, "certificate verify failed"},
      {"untrusted", "127.0.0.1", "127.0.0.1", false, false, "certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    delays.clear();
    WsTestServer srv(true, testing::make_self_signed(c.cert_host));
    std::string ca = write_temp(srv.cert().cert_pem);
    auto o = options(srv.uri(c.url_host));
    if (c.trust) o.ws.ca_file = ca;
    SinaQuote client(loop, o);
    std::vector<Delivery> got;
    auto sub = start(client.subscribe("sh000001", "lastPrice", recorder(got)));
    if (c.connects) {
      ASSERT_TRUE(run_until([&] { return sub->has_value(); })) << dump_logs();
      settle(srv);
      srv.send_all(quote_row("sh000001", 6.5));
      ASSERT_TRUE(run_until([&] { return got.size() == 1; }));
      EXPECT_EQ(got[0].value, Value(6.5));
    } else {
      ASSERT_TRUE(run_until([&] { return !delays.empty(); })) << dump_logs();
      EXPECT_FALSE(sub->has_value());
      int at = find_log("Connection failed: ");
      ASSERT_GE(at, 0);
      EXPECT_NE(logs[at].second.find(c.failure), std::string::npos) << logs[at].second;
      EXPECT_EQ(srv.handshakes(), 0);
    }
    std::remove(ca.c_str());
  }
}

}  // namespace
}  // namespace bx::quotes
