// SinaQuote: the push-quote client. One WebSocket connection carries every
// subscribed symbol (the symbols travel in the address, "...wskt?list=A,B");
// pushed rows are parsed into quote records (quote_row.h), every field's
// latest (value, timestamp) is cached, and every field of every row is handed
// to that field's callbacks.
//
// Ownership: a client owns its subscription table, its latest-value cache,
// its connection and its one receive task for as long as it lives. The
// receive task keeps the connection and renews it when a new symbol is
// subscribed. Attempts after a failed attempt or a lost connection follow
// one back-off schedule: waits of 1, 2, 4, 8, 16, 18, 18 ... seconds. A lost
// connection that had stayed open for `stable_after` restarts the schedule
// at 1 s; one that closed sooner (a service that accepts and hangs up at
// once) moves it on, so the client never connects faster than the schedule.
// A first subscription or a renewal connects at once.
//
// Threads: everything runs on the given event loop, whose clock (manual in
// tests) times the waits; call every member from the loop's thread.
// subscribe/unsubscribe of one client are serialised by its lock.
//
// Failures: subscribe/unsubscribe return a Status for refused requests; a
// lost or refused connection is logged and retried, never reported to the
// caller; a failing callback is logged and does not disturb the others.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/status.h"
#include "core/value.h"
#include "quotes/quote_row.h"
#include "host/run/event_loop.h"
#include "host/net/websocket.h"

namespace bx::quotes {

using net::ConnectionClosed;
using net::parse_ws_address;
using net::LogFn;
using net::WsAddress;
using net::WsConnection;
using net::WsSettings;

// The browser identity the quote service expects.
inline constexpr const char* kQuoteUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/110.0.0.0 Safari/537.36";

// A subscriber: called with (symbol, field, value, timestamp) for each value
// of its field. The value is a number or, for symbol/name/date/time, a text.
// An asynchronous callback runs as a task of its own; a synchronous one is
// called in place (cheaper, for subscribers that do not wait). Copies share
// one identity: unsubscribe removes a registration by identity.
class QuoteCallback {
 public:
  using Async = std::function<boost::asio::awaitable<void>(std::string symbol, std::string field, Value value,
                                                           std::string timestamp)>;
  using Sync = std::function<void(const std::string& symbol, const std::string& field, const Value& value,
                                  const std::string& timestamp)>;

  static QuoteCallback async(Async fn);
  static QuoteCallback sync(Sync fn);

  bool is_async() const { return static_cast<bool>(impl_->async); }
  const Async& async_fn() const { return impl_->async; }
  const Sync& sync_fn() const { return impl_->sync; }
  // Runs the callback to its end; its errors propagate.
  boost::asio::awaitable<void> operator()(const std::string& symbol, const std::string& field, const Value& value,
                                          const std::string& timestamp) const;
  bool operator==(const QuoteCallback& o) const { return impl_ == o.impl_; }
  const void* identity() const { return impl_.get(); }

 private:
  struct Impl {
    Async async;
    Sync sync;
  };
  explicit QuoteCallback(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

struct QuoteOptions {
  // Address prefix of the push endpoint; the symbol list is appended.
  std::string uri = "wss://hq.sinajs.cn/wskt?list=";
  // Origin, User-Agent, keep-alive (ping 30 s, pong 10 s), close (1 s) and
  // open (10 s) time limits, message size limit, extra CA file.
  WsSettings ws = default_ws_settings();
  std::chrono::milliseconds initial_reconnect_delay{1000};
  std::chrono::milliseconds max_reconnect_delay{18000};
  // A connection open at least this long counts as healthy: after its loss
  // the waits start again at `initial_reconnect_delay`.
  std::chrono::milliseconds stable_after{18000};
  // Maps each scheduled wait between attempts to the wait actually taken
  // (tests record the schedule and wait a millisecond). Empty: unchanged.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds)> delay_policy;
  // Log sink (the host log in the module); empty: no log.
  LogFn log;
  // Whether the "row: " and "datas: " debug lines are produced.
  bool debug_rows = false;

  static WsSettings default_ws_settings() {
    WsSettings s;
    s.origin = "https://finance.sina.com.cn";
    s.user_agent = kQuoteUserAgent;
    return s;
  }
};

// The tag of the info line logged when the service ends the connection.
inline constexpr const char* kConnectionClosedTag = "[bx::net::ConnectionClosed]";

class SinaQuote {
 public:
  SinaQuote(EventLoop& loop, QuoteOptions options);
  // Stops at once: drops the connection and wakes pending subscribes; the
  // receive task ends on its own at the loop's next turn.
  ~SinaQuote();
  SinaQuote(const SinaQuote&) = delete;
  SinaQuote& operator=(const SinaQuote&) = delete;

  const std::string& uri() const;

  // Enters each symbol not yet subscribed with the field "lastPrice" and no
  // callback. Opens and renews nothing: the symbols join the address at the
  // next connect.
  void bulk_subscribe(const std::vector<std::string>& symbols);

  // Registers `callback` for (symbol, field); any field name is accepted.
  // The first subscription connects; a new symbol renews an open connection.
  // Returns once the connection carrying the symbol is open (or the symbol
  // was removed meanwhile: Ok), then, if the field has a cached value,
  // awaits the callback with it (its error propagates). The lock is not held
  // while waiting for the connection, so unsubscribe and close() work while
  // the service is unreachable. Cancelled when the client is closed.
  boost::asio::awaitable<Status> subscribe(std::string symbol, std::string field, QuoteCallback callback);

  // Removes one registration of `callback` for (symbol, field); a symbol left
  // without callbacks loses its cached values; removing the last
  // subscription closes the connection and ends the receive task (waiting
  // for the callbacks of the record being delivered). NotFound for an
  // unknown symbol or field, InvalidArgument for a callback not registered
  // there; the tables are then unchanged.
  boost::asio::awaitable<Status> unsubscribe(std::string symbol, std::string field, QuoteCallback callback);

  // Stops for good: ends retries, closes the connection, ends the receive
  // task, and makes pending and later subscribes return Cancelled.
  boost::asio::awaitable<void> close();

  // Splits a pushed message into rows, caches every accepted row and hands
  // each value to its callbacks; returns when they have all ended. Rows
  // without 31 commas are skipped silently; malformed rows are logged and
  // skipped. (Run by the receive task; public for tests and benchmarks.)
  boost::asio::awaitable<void> process_message(std::string_view message);

  // ---- State, for tests and the worksheet function ----
  // The cached (value, timestamp) of a field.
  std::optional<std::pair<Value, std::string>> latest(const std::string& symbol, const std::string& field) const;
  std::vector<std::string> symbols() const;  // subscription order
  std::vector<std::string> fields(const std::string& symbol) const;
  std::size_t callback_count(const std::string& symbol, const std::string& field) const;
  bool running() const;           // wants a connection
  bool connected() const;         // a connection is open
  bool has_receive_task() const;  // the receive task exists
  std::string connected_list() const;  // the symbol list of the open connection
  std::chrono::milliseconds reconnect_delay() const;  // the next wait after a failure or loss

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace bx::quotes
