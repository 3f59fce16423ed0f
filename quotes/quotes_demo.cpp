// The quote demonstration.
#include "quotes/quotes_demo.h"

#include <memory>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bx::quotes {

namespace asio = boost::asio;

std::vector<std::string> default_demo_symbols() { return {"sh000001", "sz399001", "sz399006", "bj899050"}; }

namespace {

// "1", "0.5", "90": seconds as the user gave them.
std::string seconds_text(std::chrono::milliseconds d) {
  std::ostringstream s;
  // For example, 1500 ms prints as "1.5" and 90000 ms prints as "90".
  s << static_cast<double>(d.count()) / 1000.0;
  return s.str();
}

}  // namespace

asio::awaitable<int> quotes_demo(EventLoop& loop, QuoteOptions options, std::vector<std::string> symbols,
                                 std::chrono::milliseconds duration, std::ostream& out, std::ostream& err) {
  if (symbols.empty()) symbols = default_demo_symbols();
  auto ex = loop.io().get_executor();

  // The last failed attempt, for the message when no connection comes.
  auto last_failure = std::make_shared<std::string>();
  // Keeps the text after the 19-character "Connection failed: " prefix and still passes every
  // message on to the caller's logger.
  options.log = [inner = std::move(options.log), last_failure](log::Level level, const std::string& text) {
    if (text.rfind("Connection failed: ", 0) == 0) *last_failure = text.substr(19);
    if (inner) inner(level, text);
  };
  std::string uri = options.uri;
  auto client = std::make_shared<SinaQuote>(loop, std::move(options));

  // The run ends `duration` after the start, whatever it is doing then.
  struct Deadline {
    explicit Deadline(const asio::any_io_executor& e) : wake(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    bool passed = false;
    bool connecting = true;  // the subscriptions are still being made
  };
  auto deadline = std::make_shared<Deadline>(ex);
  // The timer holds the client only weakly. It closes the client only while subscriptions are
  // still being made, which ends a subscribe that is stuck waiting for the service.
  std::uint64_t deadline_timer = loop.post_after(duration, [deadline, weak = std::weak_ptr<SinaQuote>(client), ex] {
    deadline->passed = true;
    deadline->wake.cancel();
    // Ends a subscribe still waiting for the service.
    auto c = weak.lock();
    if (c && deadline->connecting) asio::co_spawn(ex, [c]() -> asio::awaitable<void> { co_await c->close(); }, asio::detached);
  });

  // The demonstration's output ends with "DONE!": deliveries still in flight
  // when it is printed are not shown.
  auto finished = std::make_shared<bool>(false);
  auto callback = QuoteCallback::async(
      [&out, finished](std::string symbol, std::string field, Value value,
                       std::string timestamp) -> asio::awaitable<void> {
        if (!*finished) out << symbol << ' ' << field << ' ' << py_str(value) << ' ' << timestamp << '\n' << std::flush;
        co_return;
      });
  int rc = 0;
  for (const std::string& s : symbols) {
    Status st = co_await client->subscribe(s, "lastPrice", callback);
    // A subscribe that fails after the deadline is reported as no connection within the run time,
    // together with the last connection error that was logged.
    if (deadline->passed && !st.ok()) {
      std::string list;
      for (const auto& x : client->symbols()) list += (list.empty() ? "" : ",") + x;
      err << "quotes: no connection to " << uri << list << " within " << seconds_text(duration) << " s";
      if (!last_failure->empty()) err << " (last error: " << *last_failure << ")";
      err << '\n';
      rc = 1;
      break;
    }
    if (!st.ok()) {
      err << "subscribe " << s << ": " << st.message() << '\n';
      rc = 1;
      break;
    }
  }
  // From here on, the deadline only wakes the waiter below and no longer closes the client.
  deadline->connecting = false;
  if (rc == 0) {
    boost::system::error_code ec;
    while (!deadline->passed) co_await deadline->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Only the first two symbols (or fewer) are unsubscribed before the run ends.
    for (std::size_t i = 0; i < symbols.size() && i < 2; ++i) {
      Status st = co_await client->unsubscribe(symbols[i], "lastPrice", callback);
      if (!st.ok()) {
        err << "unsubscribe " << symbols[i] << ": " << st.message() << '\n';
        rc = 1;
        break;
      }
    }
    if (rc == 0) {
      *finished = true;
      out << "DONE!\n" << std::flush;
    }
  }
  // Cancels the timer in case the run ended early, so the callback cannot fire after the client is
  // closed.
  loop.cancel(deadline_timer);
  co_await client->close();
  co_return rc;
}

}  // namespace bx::quotes
