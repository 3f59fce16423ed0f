// The quote demonstration.
#include "quotes/quotes_demo.h"

#include <memory>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bx::quotes {

namespace net = boost::asio;

std::vector<std::string> default_demo_symbols() { return {"sh000001", "sz399001", "sz399006", "bj899050"}; }

net::awaitable<int> quotes_demo(net::any_io_executor ex, QuoteOptions options, std::vector<std::string> symbols,
                                std::chrono::milliseconds duration, std::ostream& out, std::ostream& err) {
  if (symbols.empty()) symbols = default_demo_symbols();
  SinaQuote bm(ex, std::move(options));
  // The demonstration's output ends with "DONE!": deliveries still in flight
  // when it is printed are not shown.
  auto finished = std::make_shared<bool>(false);
  auto callback = QuoteCallback::async(
      [&out, finished](std::string symbol, std::string field, Value value,
                       std::string timestamp) -> net::awaitable<void> {
        if (!*finished) out << symbol << ' ' << field << ' ' << py_str(value) << ' ' << timestamp << '\n' << std::flush;
        co_return;
      });
  int rc = 0;
  for (const std::string& s : symbols) {
    Status st = co_await bm.subscribe(s, "lastPrice", callback);
    if (!st.ok()) {
      err << "subscribe " << s << ": " << st.message() << '\n';
      rc = 1;
      break;
    }
  }
  if (rc == 0) {
    net::steady_timer wait(ex, duration);
    boost::system::error_code ec;
    co_await wait.async_wait(net::redirect_error(net::use_awaitable, ec));
    for (std::size_t i = 0; i < symbols.size() && i < 2; ++i) {
      Status st = co_await bm.unsubscribe(symbols[i], "lastPrice", callback);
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
  co_await bm.close();
  co_return rc;
}

}  // namespace bx::quotes
