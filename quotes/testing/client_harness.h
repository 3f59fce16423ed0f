// Test harness for the quote client: an event loop run by the test thread,
// a log recorder, a recorded reconnect schedule (each wait shortened to a
// millisecond), and recording callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "host/run/event_loop.h"
#include "host/testing/ws_test_server.h"
#include "quotes/sina_quote.h"

namespace bx::quotes::testing {

using bx::testing::make_self_signed;
using bx::testing::WsTestServer;

struct Delivery {
  std::string symbol, field;
  Value value;
  std::string timestamp;
};

class ClientHarness {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr ms kLimit{120000};

  // Its own loop (real clock unless a test switches to the manual one);
  // `io` is the loop's io_context, run directly by run_until().
  EventLoop loop;
  boost::asio::io_context& io = loop.io();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::pair<log::Level, std::string>> logs;
  std::vector<ms> delays;

  // Options for a client of `uri`: quick keep-alive off unless asked.
  QuoteOptions options(const std::string& uri) {
    QuoteOptions o;
    o.uri = uri;
    o.ws.ping_interval = ms(0);
    o.ws.open_timeout = ms(3000);
    o.delay_policy = [this](ms d) {
      delays.push_back(d);
      return ms(1);
    };
    o.log = [this](log::Level level, const std::string& text) { logs.emplace_back(level, text); };
    return o;
  }

  // Runs the loop until `done()` or `limit` of wall time; returns done().
  // The limit only ends a run gone wrong: a loaded machine takes seconds.
  // Manual-clock timers do not fire here (EventLoop::run_until fires them).
  bool run_until(const std::function<bool()>& done, ms limit = kLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) io.run_one_for(ms(5));
    return done();
  }
  void run_for(ms d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) io.run_one_for(ms(2));
  }

  // Runs an operation to its end (or fails the wait after `limit`).
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> op, ms limit = kLimit) {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(op), [&result](std::exception_ptr e, T v) {
      if (e) std::rethrow_exception(e);
      result = std::move(v);
    });
    run_until([&] { return result.has_value(); }, limit);
    return result;
  }
  // Starts an operation and keeps its result for later.
  template <class T>
  std::shared_ptr<std::optional<T>> start(boost::asio::awaitable<T> op) {
    auto result = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(io, std::move(op), [result](std::exception_ptr e, T v) {
      if (e) std::rethrow_exception(e);
      *result = std::move(v);
    });
    return result;
  }

  // A synchronous callback that records what it gets.
  QuoteCallback recorder(std::vector<Delivery>& into) {
    return QuoteCallback::sync([&into](const std::string& s, const std::string& f, const Value& v,
                                       const std::string& t) { into.push_back({s, f, v, t}); });
  }

  int count_logs(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : logs) n += l.second.rfind(prefix, 0) == 0;
    return n;
  }
  // Index of the first log line at or after `from` starting with `prefix`, or -1.
  int find_log(const std::string& prefix, int from = 0) const {
    for (int i = from; i < static_cast<int>(logs.size()); ++i)
      if (logs[i].second.rfind(prefix, 0) == 0) return i;
    return -1;
  }
  std::string dump_logs() const {
    std::string s;
    for (const auto& l : logs) s += "  " + l.second + "\n";
    return s;
  }
};

// A quote row of 32 parts for `symbol` with `last` as lastPrice; the other
// numbers are 1..29 by position.
inline std::string quote_row(const std::string& symbol, double last, const std::string& time = "15:00:00",
                             const std::string& name = "名称") {
  std::string row = symbol + "=" + name;
  for (int i = 1; i <= 29; ++i) {
    row += ",";
    row += i == 3 ? py_float_repr(last) : std::to_string(i);
  }
  return row + ",2024-06-07," + time;
}

}  // namespace bx::quotes::testing
