// livefeed's registration and its host wiring (settings, log, event loop).
#include "quotes/livefeed.h"

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "host/entry_args.h"
#include "host/run/event_loop.h"
#include "host/log.h"
#include "host/calc/registry.h"
#include "host/settings.h"

namespace bx::quotes {

// Each option falls back to the default already in QuoteOptions when the setting is absent, except
// ca_file, which falls back to empty.
QuoteOptions quote_options_from_settings(const Settings& settings) {
  QuoteOptions o;
  o.uri = settings.get_or("quotes.url", o.uri);
  o.ws.origin = settings.get_or("quotes.origin", o.ws.origin);
  o.ws.ca_file = settings.get_or("quotes.ca_file", "");
  std::string debug = settings.get_or("quotes.debug", "");
  // Only "1", "true", "True" or "yes" turn row logging on; any other text, the empty default
  // included, leaves it off.
  o.debug_rows = debug == "1" || debug == "true" || debug == "True" || debug == "yes";
  o.log = [](log::Level level, const std::string& text) { log::write(level, text); };
  return o;
}

int run_quotes_demo(std::vector<std::string> symbols, double seconds, std::ostream& out) {
  EventLoop& loop = EventLoop::global();
  auto ex = loop.io().get_executor();
  bool done = false;
  int rc = 1;
  // The conversion truncates: 2.5 s gives 2500 ms. The entry caps seconds at 1e9, so the product
  // fits in long long.
  auto duration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  boost::asio::co_spawn(
      ex, quotes_demo(loop, quote_options_from_settings(Settings::global()), std::move(symbols), duration, out, std::cerr),
      [&](std::exception_ptr e, int result) {
        done = true;
        // An exception from the demo coroutine counts as failure code 1; otherwise the demo's own
        // exit code is kept.
        rc = e ? 1 : result;
      });
  // Ctrl-C ends the demonstration (also while it retries an unreachable
  // service); the client goes with the loop at exit.
  boost::asio::signal_set interrupt(loop.io(), SIGINT, SIGTERM);
  interrupt.async_wait([&](const boost::system::error_code& ec, int) {
    // A cancelled wait (see the cancel below) arrives here with an error and must not set 130.
    if (ec) return;
    done = true;
    rc = 130;
  });
  // Returns once the demo finishes or a signal arrives, whichever handler sets done first; that
  // handler's rc is returned.
  loop.run_until([&] { return done; });
  boost::system::error_code ignored;
  interrupt.cancel(ignored);
  return rc;
}

constexpr char kQuotesUsage[] = "[SYMBOL...] [--seconds N]";

int run_quotes_entry(const std::vector<std::string>& args) {
  EntryArgs a;
  if (auto done = start_entry("quotes", kQuotesUsage, nullptr, args, {{"--seconds", true, false, "a number"}}, &a))
    return *done;
  std::vector<std::string> symbols = a.positional;
  double seconds = 10;
  if (auto value = a.value("--seconds")) {
    std::optional<double> s = parse_py_float(*value);
    // The negated comparison also rejects NaN, so "nan" and "-1" both end with usage code 2.
    if (!s || !(*s >= 0) || *s > 1e9)
      return entry_usage_error("quotes", "--seconds needs a number of seconds, not '" + *value + "'", kQuotesUsage);
    seconds = *s;
  }
  return run_quotes_demo(std::move(symbols), seconds, std::cout);
}

}  // namespace bx::quotes

BRIVEX_MODULE(livefeed) {
  // The client is used from code (SinaQuote); the module adds no worksheet
  // function, only the `brivex quotes` demonstration.
  registry.add_entry({"quotes", "print live quotes", bx::quotes::run_quotes_entry, bx::quotes::kQuotesUsage, [] {
                        // Option help shown under the usage line.
                        return std::string(
                            "  SYMBOL...     symbols to subscribe to (default: sh000001 sz399001 sz399006 bj899050)\n"
                            "  --seconds N   stop after N seconds (default: 10)\n");
                      }});
}
