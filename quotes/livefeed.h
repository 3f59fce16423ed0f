// livefeed: live market quotes for the host. Offers the push-quote client
// SinaQuote (quotes/sina_quote.h), its settings, and the `brivex quotes`
// demonstration.
//
// Settings (host/settings.h; each also as an environment variable, e.g.
// BRIVEX_QUOTES_URL):
//   quotes.url      address prefix ending in "/wskt?list=" (wss:// or ws://)
//   quotes.origin   "Origin" header of the opening request
//   quotes.ca_file  extra trusted CA certificates (PEM) for wss://
//   quotes.debug    "1"/"true": log every row and parsed record at debug level
//
// Threads: the host thread, which runs the host's event loop.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quotes/quotes_demo.h"
#include "quotes/sina_quote.h"

namespace bx {
class Settings;
}

namespace bx::quotes {

// Client options from the settings, logging to the host log.
QuoteOptions quote_options_from_settings(const Settings& settings);

// `brivex quotes SYMBOL... [--seconds N]`: runs the demonstration on the
// host's event loop with the global settings for `seconds` in all (10 by
// default in the CLI; connecting included) and the given symbols (the
// default four when empty), writing the quote lines and "DONE!" to `out`,
// errors to stderr. Returns the exit code: 0 on success, 1 when no
// connection came within the time or a request failed, 130 on Ctrl-C.
int run_quotes_demo(std::vector<std::string> symbols, double seconds, std::ostream& out);

// The `brivex quotes` entry: arguments "SYMBOL... [--seconds N]" (also
// "--seconds=N"); 2 with a usage line on stderr for bad arguments.
int run_quotes_entry(const std::vector<std::string>& args);

}  // namespace bx::quotes
