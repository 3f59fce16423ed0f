// livefeed's registration and its host wiring (settings, log, event loop).
#include "quotes/livefeed.h"

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "host/event_loop.h"
#include "host/log.h"
#include "host/registry.h"
#include "host/settings.h"

namespace bx::quotes {

QuoteOptions quote_options_from_settings(const Settings& settings) {
  QuoteOptions o;
  o.uri = settings.get_or("quotes.url", o.uri);
  o.ws.origin = settings.get_or("quotes.origin", o.ws.origin);
  o.ws.ca_file = settings.get_or("quotes.ca_file", "");
  std::string debug = settings.get_or("quotes.debug", "");
  o.debug_rows = debug == "1" || debug == "true" || debug == "True";
  o.log = [](log::Level level, const std::string& text) { log::write(level, text); };
  return o;
}

int run_quotes_demo(std::vector<std::string> symbols, double seconds, std::ostream& out) {
  EventLoop& loop = EventLoop::global();
  auto ex = loop.io().get_executor();
  bool done = false;
  int rc = 1;
  auto duration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  boost::asio::co_spawn(
      ex, quotes_demo(ex, quote_options_from_settings(Settings::global()), std::move(symbols), duration, out, std::cerr),
      [&](std::exception_ptr e, int result) {
        done = true;
        rc = e ? 1 : result;
      });
  loop.run_until([&] { return done; });
  return rc;
}

}  // namespace bx::quotes

BRIVEX_MODULE(livefeed) {
  // The client is used from code (SinaQuote, `brivex quotes`); the module
  // adds no worksheet function.
  (void)registry;
}
