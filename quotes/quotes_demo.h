// The quote demonstration: subscribe a printing callback to "lastPrice" of
// some symbols (by default sh000001, sz399001, sz399006, bj899050), print
// every pushed last price as "symbol field value timestamp" for a while,
// unsubscribe the first two symbols, then print "DONE!".
//
// `duration` bounds the whole run, connecting included: the quotes are
// printed until `duration` after the start. When the subscriptions have not
// all got a connection by then (the service unreachable or refusing), it
// writes "quotes: no connection to ADDRESS within N s (last error: ...)" to
// `err` and returns 1 without "DONE!".
//
// Runs on `loop` (its thread; its clock times the run). Returns 0, or 1
// after writing the failure of a subscribe/unsubscribe to `err`.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/run/event_loop.h"

#include "quotes/sina_quote.h"

namespace bx::quotes {

// The symbols the demonstration subscribes when given none.
std::vector<std::string> default_demo_symbols();

boost::asio::awaitable<int> quotes_demo(EventLoop& loop, QuoteOptions options,
                                        std::vector<std::string> symbols, std::chrono::milliseconds duration,
                                        std::ostream& out, std::ostream& err);

}  // namespace bx::quotes
