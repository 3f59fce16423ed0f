// The quote demonstration against a loopback push service.
#include "quotes/quotes_demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <boost/asio/detached.hpp>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quotes/testing/client_harness.h"
#include "host/testing/ws_test_server.h"

namespace bx::quotes {
namespace {

namespace net = boost::asio;
using ms = std::chrono::milliseconds;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(QuotesDemo, PrintsLastPricesOfTheSymbolsThenDone) {
  struct Case {
    std::string name;
    std::vector<std::string> symbols;
    std::vector<std::string> expected_symbols;
  } cases[] = {
      {"default symbols", {}, {"sh000001", "sz399001", "sz399006", "bj899050"}},
      {"given symbols", {"sz000001", "sz000002", "sh600000"}, {"sz000001", "sz000002", "sh600000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ClientHarness h;
    testing::WsTestServer srv;
    std::ostringstream out, err;
    bool pushing = true;
    // The service pushes every symbol (and one nobody asked for) every 10 ms.
    net::co_spawn(
        h.io,
        [&]() -> net::awaitable<void> {
          for (int tick = 0; pushing; ++tick) {
            std::string msg;
            for (const auto& s : c.expected_symbols) msg += testing::quote_row(s, 100 + tick, "t" + std::to_string(tick)) + "\n";
            msg += testing::quote_row("sz300750", 1.0);
            srv.send_all(msg);
            net::steady_timer t(h.io, ms(10));
            co_await t.async_wait(net::use_awaitable);
          }
        },
        net::detached);
    // The demonstration's time stands still (a manual clock the harness
    // does not move) until every symbol has been printed; then its 0.2 s
    // run out.
    h.loop.use_manual_clock(true);
    const auto t0 = h.loop.now();
    auto rc = h.start(quotes_demo(h.loop, h.options(srv.uri()), c.symbols, ms(200), out, err));
    auto printed = [&] {
      std::set<std::string> seen;
      for (const auto& line : lines_of(out.str())) seen.insert(line.substr(0, line.find(' ')));
      return std::all_of(c.expected_symbols.begin(), c.expected_symbols.end(),
                         [&](const std::string& s) { return seen.count(s) > 0; });
    };
    ASSERT_TRUE(h.run_until(printed)) << out.str() << err.str() << h.dump_logs();
    EXPECT_FALSE(rc->has_value());
    h.loop.run_until([&] { return rc->has_value(); });
    pushing = false;
    const auto took = h.loop.now() - t0;
    h.loop.use_manual_clock(false);
    ASSERT_TRUE(rc->has_value());
    EXPECT_EQ(**rc, 0) << err.str();
    EXPECT_EQ(took, ms(200));
    auto lines = lines_of(out.str());
    ASSERT_GE(lines.size(), 2u) << out.str();
    EXPECT_EQ(lines.back(), "DONE!");
    std::set<std::string> seen;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::string symbol, field, value, timestamp, extra;
      in >> symbol >> field >> value >> timestamp;
      EXPECT_FALSE(in >> extra) << lines[i];
      EXPECT_EQ(field, "lastPrice") << lines[i];
      EXPECT_NE(std::find(c.expected_symbols.begin(), c.expected_symbols.end(), symbol), c.expected_symbols.end())
          << lines[i];
      EXPECT_EQ(value.find(".0"), value.size() - 2) << lines[i];
      EXPECT_EQ(timestamp.rfind("2024-06-07-t", 0), 0u) << lines[i];
      seen.insert(symbol);
    }
    EXPECT_EQ(seen.size(), c.expected_symbols.size()) << out.str();
    // Each subscription renewed the connection with the longer list.
    auto requests = srv.requests();
    ASSERT_EQ(requests.size(), c.expected_symbols.size());
    std::string list;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      list += (i ? "," : "") + c.expected_symbols[i];
      EXPECT_EQ(requests[i].target, "/wskt?list=" + list);
    }
  }
}

// --seconds bounds the whole run: a service that never lets the client in
// ends the demonstration at the deadline with the address and the reason.
TEST(QuotesDemo, EndsAtTheDeadlineWithoutAConnection) {
  unsigned short closed_port;
  {
    testing::WsTestServer probe;  // a port nobody listens on afterwards
    closed_port = probe.port();
  }
  struct Case {
    std::string name;
    bool refuse;  // a listening service that refuses the upgrade; else nobody listens
    std::string reason;
  } cases[] = {
      {"unreachable", false, "(last error: Connection refused)"},
      {"refusing", true, "(last error: server rejected WebSocket connection: HTTP 403)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ClientHarness h;
    testing::WsTestServer srv;
    srv.set_mode(testing::WsTestServer::Mode::kRefuse);
    std::string uri = c.refuse ? srv.uri() : "ws://127.0.0.1:" + std::to_string(closed_port) + "/wskt?list=";
    std::ostringstream out, err;
    // On a manual clock: the first attempt fails while the time stands
    // still (the harness does not move it); then the clock goes on, retries
    // every millisecond (the harness's schedule) and reaches the deadline.
    h.loop.use_manual_clock(true);
    const auto t0 = h.loop.now();
    auto rc = h.start(quotes_demo(h.loop, h.options(uri), {"sh000001", "sz399001"}, ms(300), out, err));
    ASSERT_TRUE(h.run_until([&] { return h.count_logs("Connection failed: ") >= 1; })) << h.dump_logs();
    h.loop.run_until([&] { return rc->has_value(); });
    const auto took = h.loop.now() - t0;
    h.loop.use_manual_clock(false);
    ASSERT_TRUE(rc->has_value());
    EXPECT_EQ(**rc, 1);
    EXPECT_EQ(took, ms(300));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "quotes: no connection to " + uri + "sh000001 within 0.3 s " + c.reason + "\n");
    EXPECT_GE(h.count_logs("Connecting to "), 2) << h.dump_logs();
  }
}

}  // namespace
}  // namespace bx::quotes
