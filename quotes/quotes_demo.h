// The quote demonstration: subscribe a printing callback to "lastPrice" of
// some symbols (by default sh000001, sz399001, sz399006, bj899050), print
// every pushed last price as "symbol field value timestamp" for a while,
// unsubscribe the first two symbols, then print "DONE!".
//
// Runs on the caller's executor (one thread). Returns 0, or 1 after writing
// the failure of a subscribe/unsubscribe to `err`. With the service
// unreachable, the first subscribe keeps retrying (the client's log says
// so) and the demonstration does not get past it.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quotes/sina_quote.h"

namespace bx::quotes {

// The symbols the demonstration subscribes when given none.
std::vector<std::string> default_demo_symbols();

boost::asio::awaitable<int> quotes_demo(boost::asio::any_io_executor ex, QuoteOptions options,
                                        std::vector<std::string> symbols, std::chrono::milliseconds duration,
                                        std::ostream& out, std::ostream& err);

}  // namespace bx::quotes
