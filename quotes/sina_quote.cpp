// SinaQuote: subscription table, latest-value cache, fan-out and the receive
// task that keeps the one connection.
#include "quotes/sina_quote.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/run/async_sync.h"

namespace bx::quotes {

namespace net = boost::asio;
using std::chrono::milliseconds;

// Implements the push-quote client: a table of subscribed symbols with per-field callback lists, a
// cache of each symbol's latest parsed row, and one receive task that connects with the whole
// symbol list, reads messages and fans their values out. Impl holds all shared state, and the
// flags running_, closed_, renew_, supervisor_alive_ and connected_ coordinate the callers and the
// task. The task reports changes through the state_ signal, and callers interrupt its retry waits
// through the wake_ timer. subscribe enters the symbol under lock_, then start_or_renew spawns or
// nudges the task, and the caller then waits until the open connection's list carries the symbol.
// The task repeats connect, receive and shutdown until should_stop() holds and no subscribe has
// restarted it.
QuoteCallback QuoteCallback::async(Async fn) {
  auto impl = std::make_shared<Impl>();
  impl->async = std::move(fn);
  return QuoteCallback(std::move(impl));
}

QuoteCallback QuoteCallback::sync(Sync fn) {
  auto impl = std::make_shared<Impl>();
  impl->sync = std::move(fn);
  return QuoteCallback(std::move(impl));
}

// The factories fill only one of the two functions, so a non-empty async function selects the
// awaited path and otherwise the sync one is called in place.
net::awaitable<void> QuoteCallback::operator()(const std::string& symbol, const std::string& field,
                                               const Value& value, const std::string& timestamp) const {
  if (impl_->async) {
    co_await impl_->async(symbol, field, value, timestamp);
  } else {
    impl_->sync(symbol, field, value, timestamp);
  }
}

namespace {

// With is_transparent and std::equal_to<>, entries_ can be searched with a string_view without
// building a std::string key.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// One field's registrations in order; subscribe appends without checking duplicates, and
// unsubscribe removes the first equal one.
struct FieldSubs {
  std::string field;
  std::vector<QuoteCallback> callbacks;
};

// Everything the client knows of one symbol.
struct Entry {
  // True while the symbol is in order_. Entries created by process_message for rows nobody
  // subscribed to stay false and only cache values.
  bool subscribed = false;
  std::vector<FieldSubs> fields;  // in the order first entered
  // Only field names that are quote keys get a slot; other names are stored and counted but never
  // delivered.
  std::array<int, kQuoteKeyCount> slot;  // key index -> position in `fields`, or -1
  bool cached = false;
  std::array<Value, kQuoteKeyCount> latest;
  std::string latest_ts;

  Entry() { slot.fill(-1); }
  // Positions shift on every insert or erase in fields, so the slots are rebuilt. Example: fields
  // [lastPrice, open] map to 0 and 1; after lastPrice is erased, open maps to 0.
  void reindex() {
    slot.fill(-1);
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto k = quote_key_index(fields[i].field)) slot[*k] = static_cast<int>(i);
  }
  FieldSubs* find(std::string_view field) {
    for (auto& f : fields)
      if (f.field == field) return &f;
    return nullptr;
  }
};

// kStop when the client stops, kRenew when a new symbol needs a new address, kLost when the
// service closed or broke the link; only kLost makes the next connect wait first.
enum class ReceiveEnd { kStop, kRenew, kLost };

}  // namespace

// Tasks and handlers hold shared_from_this(), so Impl outlives SinaQuote until the receive task
// and pending callback tasks end.
struct SinaQuote::Impl : std::enable_shared_from_this<SinaQuote::Impl> {
  Impl(EventLoop& loop, QuoteOptions opt)
      : loop_(loop),
        ex_(loop.io().get_executor()),
        opt_(std::move(opt)),
        lock_(ex_),
        state_(ex_),
        wake_(ex_),
        reconnect_delay_(opt_.initial_reconnect_delay) {
    // Parsed once; when it fails, every attempt fails with address_error_ and is retried on the
    // back-off schedule.
    if (auto a = parse_ws_address(opt_.uri, &address_error_)) address_ = *a;
  }

  // The symbol list as sent in the request line: bytes that cannot appear
  // in a request target (controls, blanks, '#', '%', non-ASCII) are
  // percent-encoded, so a symbol text can never add to the HTTP request.
  static std::string encode_target(std::string_view list) {
    // Each escaped byte becomes '%' and two hex digits from its high and low nibbles: a blank
    // (0x20) gives "%20" and byte 0xE4 gives "%E4". ',' passes unchanged, so the list separators
    // survive.
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(list.size());
    for (char ch : list) {
      auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c >= 0x7f || c == '#' || c == '%' || c == '"' || c == '<' || c == '>' || c == '\\' ||
          c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
    return out;
  }

  // nullopt for an unknown symbol, a symbol with no row yet, or a field that is not a quote key;
  // all fields of a row share one timestamp.
  std::optional<std::pair<Value, std::string>> cached(std::string_view symbol, std::string_view field) const {
    auto it = entries_.find(symbol);
    if (it == entries_.end() || !it->second.cached) return std::nullopt;
    auto k = quote_key_index(field);
    if (!k) return std::nullopt;
    return std::make_pair(it->second.latest[*k], it->second.latest_ts);
  }

  // ---- logging ----
  void log(log::Level level, const std::string& text) const {
    if (opt_.log) opt_.log(level, text);
  }

  // ---- tables ----
  bool is_subscribed(std::string_view symbol) const {
    auto it = entries_.find(symbol);
    return it != entries_.end() && it->second.subscribed;
  }
  // Joins order_ with commas, e.g. ["sh000001","sz399001"] gives "sh000001,sz399001"; empty when
  // nothing is subscribed, which connect treats as the signal to stop.
  std::string subscription_list() const {
    std::string s;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i) s += ',';
      s += order_[i];
    }
    return s;
  }
  // Idempotent: order_ grows only on the first entry, keeping first-subscription order. A
  // cache-only entry is reused with its cached values.
  Entry& enter_symbol(const std::string& symbol) {
    Entry& e = entries_.try_emplace(symbol).first->second;
    if (!e.subscribed) {
      e.subscribed = true;
      order_.push_back(symbol);
    }
    return e;
  }
  // Callers pass only subscribed symbols, so the symbol is present in order_; erasing the entry
  // also drops its cached values.
  void forget_symbol(const std::string& symbol) {
    entries_.erase(symbol);
    order_.erase(std::find(order_.begin(), order_.end(), symbol));
  }
  // conn_symbols_ is the snapshot of order_ that the open connection's address carried.
  bool connection_carries(std::string_view symbol) const {
    return std::find(conn_symbols_.begin(), conn_symbols_.end(), symbol) != conn_symbols_.end();
  }

  // ---- connection control (no awaits: called under the lock or not) ----
  void start_or_renew(bool is_new_symbol) {
    if (closed_) return;
    if (!running_) {
      running_ = true;
      renew_ = false;
      if (!supervisor_alive_) {
        supervisor_alive_ = true;
        // The completion handler does work only when an exception escaped the task; it clears the
        // flags so a later subscribe spawns a fresh task, and notifies so waiting subscribes
        // re-check.
        net::co_spawn(ex_, receive_task(shared_from_this()), [self = shared_from_this()](std::exception_ptr e) {
          if (!e) return;
          // Only an exhausted process gets here; the client then stops.
          self->supervisor_alive_ = false;
          self->connected_ = false;
          self->running_ = false;
          self->conn_.reset();
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            self->log(log::Level::kError, std::string("Error in running task: ") + x.what());
          } catch (...) {
          }
          self->state_.notify_all();
        });
      } else {
        wake_.cancel();
      }
      return;
    }
    if (is_new_symbol) {
      renew_ = true;
      if (conn_) conn_->request_close();
      wake_.cancel();
    }
  }

  // closed_ is never cleared again. running_ false makes should_stop() true, request_close ends a
  // pending read, cancelling wake_ ends a back-off, and the notify wakes wait_state callers.
  void stop(bool for_good) {
    if (for_good) closed_ = true;
    running_ = false;
    if (conn_) conn_->request_close();
    wake_.cancel();
    state_.notify_all();
  }

  // The predicate is re-checked after every notification, so unrelated wakes are harmless, and it
  // returns at once if it already holds.
  net::awaitable<void> wait_state(const std::function<bool()>& ready) {
    while (!ready()) co_await state_.wait();
  }

  // ---- the receive task ----
  bool should_stop() const { return closed_ || !running_; }

  // `self` keeps Impl alive across every await. After each connection the state is cleared and
  // announced, so subscribe's predicate sees the change.
  net::awaitable<void> receive_task(std::shared_ptr<Impl> self) {
    while (true) {
      bool lost = false;
      while (!should_stop()) {
        std::shared_ptr<WsConnection> conn = co_await connect(lost);
        if (!conn) break;
        const auto opened = loop_.now();
        ReceiveEnd end = co_await receive(conn);
        lost = end == ReceiveEnd::kLost && !should_stop();
        if (lost) {
          log(log::Level::kInfo, "Attempting reconnect...");
          // Only a connection that proved healthy restarts the schedule.
          if (loop_.now() - opened >= opt_.stable_after) reconnect_delay_ = opt_.initial_reconnect_delay;
        }
        co_await conn->shutdown();
        conn_.reset();
        connected_ = false;
        conn_symbols_.clear();
        state_.notify_all();
      }
      // A subscribe may have asked for a connection while this task was
      // finishing its last close; it then keeps going instead of a new task.
      if (should_stop()) break;
    }
    // No await between the last check and here: a subscribe that comes later
    // finds no receive task and starts a new one.
    supervisor_alive_ = false;
    state_.notify_all();
  }

  // Waits `reconnect_delay_` (or until stop or renewal), then moves the
  // schedule on.
  net::awaitable<void> back_off() {
    // delay_policy may shrink the wait (1 ms in tests). wake_ is armed to the far future, so only
    // a cancel ends it: the posted timer on the loop's clock, or stop/start/renew.
    milliseconds wait = opt_.delay_policy ? opt_.delay_policy(reconnect_delay_) : reconnect_delay_;
    wake_.expires_at(net::steady_timer::time_point::max());
    std::weak_ptr<Impl> weak = weak_from_this();
    std::uint64_t timer = loop_.post_after(wait, [weak] {
      if (auto self = weak.lock()) self->wake_.cancel();
    });
    boost::system::error_code ec;
    // The error code is ignored because cancellation is the normal way this wait ends.
    co_await wake_.async_wait(net::redirect_error(net::use_awaitable, ec));
    // Without this, a timer left by an early wake would later cancel wake_ during a following
    // back_off and cut it short.
    loop_.cancel(timer);
    // Doubling with a cap: 1000, 2000, 4000, 8000, 16000, then min(32000, 18000) = 18000 ms.
    reconnect_delay_ = std::min(reconnect_delay_ * 2, opt_.max_reconnect_delay);
    if (renew_) reconnect_delay_ = opt_.initial_reconnect_delay;
  }

  // Connects with the current symbols, retrying on the back-off schedule;
  // after a lost connection (`after_loss`) the first attempt waits too.
  // Returns the open connection, or null once the client stops.
  net::awaitable<std::shared_ptr<WsConnection>> connect(bool after_loss) {
    // A fresh start restarts the schedule, and after a loss a pending renewal skips the wait
    // because renewals connect at once.
    if (!after_loss) reconnect_delay_ = opt_.initial_reconnect_delay;
    if (after_loss && !should_stop() && !renew_) co_await back_off();
    while (!should_stop()) {
      std::string list = subscription_list();
      // Every symbol was unsubscribed, so running_ goes false and the receive task ends.
      if (list.empty()) {
        running_ = false;
        break;
      }
      renew_ = false;
      // Snapshot taken before the await, so conn_symbols_ matches exactly what this address
      // carried even if order_ grows during open.
      std::vector<std::string> symbols = order_;
      log(log::Level::kInfo, "Connecting to " + opt_.uri + list);
      std::string failure;
      std::shared_ptr<WsConnection> conn;
      if (!address_) {
        failure = address_error_;
      } else {
        WsAddress addr = *address_;
        addr.target += encode_target(list);
        conn = WsConnection::create(ex_, addr, opt_.ws, opt_.log);
        // Set before open so stop or renewal can request_close an attempt still in progress.
        conn_ = conn;
        try {
          co_await conn->open();
        } catch (const std::exception& e) {
          failure = e.what();
          // Keeps failure non-empty, since an empty failure means success below.
          if (failure.empty()) failure = "connection failed";
        }
      }
      if (failure.empty()) {
        // A stop or new symbol arrived during open: this connection is dropped, and the loop
        // either exits or retries at once with the longer list.
        if (should_stop() || renew_) {
          co_await conn->shutdown();
          conn_.reset();
          if (renew_) reconnect_delay_ = opt_.initial_reconnect_delay;
          continue;
        }
        connected_ = true;
        conn_symbols_ = std::move(symbols);
        state_.notify_all();
        co_return conn;
      }
      // A failure caused by the client's own request_close is not logged as a connection error.
      bool asked_to_stop = conn && conn->close_requested();
      if (conn) {
        co_await conn->shutdown();  // closing a failed attempt never throws
        conn_.reset();
      }
      if (should_stop()) break;
      if (renew_) {
        // The symbol set grew during the attempt: try at once with it.
        reconnect_delay_ = opt_.initial_reconnect_delay;
        continue;
      }
      if (!asked_to_stop) log(log::Level::kError, "Connection failed: " + failure);
      co_await back_off();
    }
    co_return nullptr;
  }

  // Stop and renewal are checked before each read and again after a failed read, because their
  // request_close makes the read fail; that is reported as kStop or kRenew, not as a loss. A
  // processing error counts as a loss.
  net::awaitable<ReceiveEnd> receive(std::shared_ptr<WsConnection> conn) {
    while (true) {
      if (should_stop()) co_return ReceiveEnd::kStop;
      if (renew_) co_return ReceiveEnd::kRenew;
      std::string_view message;
      std::string failure;
      bool closed = false;
      int code = 0;
      try {
        message = (co_await conn->read()).data;
      } catch (const ConnectionClosed& e) {
        closed = true;
        code = e.code();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (closed || !failure.empty()) {
        if (should_stop()) co_return ReceiveEnd::kStop;
        if (renew_) co_return ReceiveEnd::kRenew;
        if (closed) {
          log(log::Level::kInfo, std::string(kConnectionClosedTag) + " Connection closed: " + std::to_string(code));
        } else {
          log(log::Level::kError, "Error in message loop: " + failure);
        }
        co_return ReceiveEnd::kLost;
      }
      conn->set_processing(true);
      try {
        co_await process_message(message);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      conn->set_processing(false);
      if (!failure.empty()) {
        log(log::Level::kError, "Error in message loop: " + failure);
        co_return ReceiveEnd::kLost;
      }
    }
  }

  // ---- fan-out ----
  void report_callback_error(const QuoteCallback& cb, const std::string& symbol, const std::string& field,
                             const std::string& what) {
    // The first failure of a callback is a warning; repeats go to debug, so
    // a subscriber that fails on every value cannot flood the log.
    bool first = failed_callbacks_.insert(cb.identity()).second;
    // identity() is the shared Impl pointer, so every copy of a callback counts as the same
    // subscriber.
    log(first ? log::Level::kWarning : log::Level::kDebug,
        "Callback failed for " + symbol + " " + field + ": " + what);
  }

  // Rows failing is_quote_row are dropped silently. Each accepted record replaces its symbol's
  // whole cached array, even for unsubscribed symbols, which are cached but not delivered. Sync
  // callbacks run in key order, then that record's async ones run concurrently and are awaited
  // before the next record.
  net::awaitable<void> process_message(std::string_view message) {
    std::vector<QuoteRecord> datas;
    std::string error;
    for_each_row(message, [&](std::string_view row) {
      if (!is_quote_row(row)) return;
      if (opt_.debug_rows) log(log::Level::kDebug, "row: " + std::string(row));
      datas.emplace_back();
      if (!parse_quote_row(row, datas.back(), error)) {
        datas.pop_back();
        log(log::Level::kWarning, "Skipping malformed row (" + error + "): " + std::string(row));
      }
    });
    if (opt_.debug_rows) log(log::Level::kDebug, "datas: " + render_records(datas));

    struct Pending {
      QuoteCallback cb;
      std::size_t key;
    };
    std::vector<Pending> async_calls;
    for (QuoteRecord& rec : datas) {
      auto it = entries_.find(std::string_view(rec.symbol()));
      // Only a symbol not yet known pays for building a std::string key.
      if (it == entries_.end()) it = entries_.try_emplace(rec.symbol()).first;
      Entry& e = it->second;
      e.cached = true;
      e.latest = std::move(rec.values);
      e.latest_ts = std::move(rec.timestamp);
      if (!e.subscribed) continue;
      const std::string& symbol = e.latest[kKeySymbol].as_text();
      // Reused for every record; only calls for the current record are kept.
      async_calls.clear();
      for (std::size_t k = 0; k < kQuoteKeyCount; ++k) {
        int slot = e.slot[k];
        if (slot < 0) continue;
        for (const QuoteCallback& cb : e.fields[slot].callbacks) {
          if (cb.is_async()) {
            async_calls.push_back({cb, k});
            continue;
          }
          try {
            cb.sync_fn()(symbol, kQuoteKeys[k], e.latest[k], e.latest_ts);
          } catch (const std::exception& x) {
            report_callback_error(cb, symbol, kQuoteKeys[k], x.what());
          } catch (...) {
            report_callback_error(cb, symbol, kQuoteKeys[k], "unknown error");
          }
        }
      }
      if (!async_calls.empty()) co_await run_async_calls(async_calls, e);
    }
  }

  // Spawns every call and waits until all have ended: each completion decrements pending, and the
  // last one cancels the timer, whose wait was armed to the far future. With no calls, the loop
  // does not wait. The Async signature takes its arguments by value, so each task owns copies that
  // later cache updates do not touch.
  template <class Calls>
  net::awaitable<void> run_async_calls(const Calls& calls, const Entry& e) {
    struct Join {
      explicit Join(const net::any_io_executor& ex) : timer(ex, net::steady_timer::time_point::max()) {}
      std::size_t pending = 0;
      net::steady_timer timer;
    };
    auto join = std::make_shared<Join>(ex_);
    auto self = shared_from_this();
    const std::string& symbol = e.latest[kKeySymbol].as_text();
    for (const auto& c : calls) {
      const std::string& field = kQuoteKeys[c.key];
      std::optional<net::awaitable<void>> task;
      try {
        // Invoking the function can throw before any task exists; that call is reported, skipped
        // and not counted in pending.
        task.emplace(c.cb.async_fn()(symbol, field, e.latest[c.key], e.latest_ts));
      } catch (const std::exception& x) {
        report_callback_error(c.cb, symbol, field, x.what());
        continue;
      }
      ++join->pending;
      net::co_spawn(ex_, std::move(*task), [join, self, cb = c.cb, symbol, field](std::exception_ptr err) {
        if (err) {
          try {
            std::rethrow_exception(err);
          } catch (const std::exception& x) {
            self->report_callback_error(cb, symbol, field, x.what());
          } catch (...) {
            self->report_callback_error(cb, symbol, field, "unknown error");
          }
        }
        if (--join->pending == 0) join->timer.cancel();
      });
    }
    boost::system::error_code ec;
    while (join->pending > 0) co_await join->timer.async_wait(net::redirect_error(net::use_awaitable, ec));
  }

  EventLoop& loop_;
  net::any_io_executor ex_;
  QuoteOptions opt_;
  std::optional<WsAddress> address_;
  std::string address_error_;

  // entries_ holds subscribed and cache-only symbols, and order_ only the subscribed ones;
  // failed_callbacks_ only grows.
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries_;
  std::vector<std::string> order_;
  std::unordered_set<const void*> failed_callbacks_;

  // Serialises subscribe and unsubscribe; the receive task never takes it.
  AsyncMutex lock_;
  Signal state_;             // connection state changed
  net::steady_timer wake_;   // the receive task's retry wait
  bool running_ = false;     // wants a connection
  bool closed_ = false;      // close() or destruction
  bool renew_ = false;       // a new symbol needs a new connection
  // Set before the spawn and cleared when the task ends or its exception handler runs.
  bool supervisor_alive_ = false;
  bool connected_ = false;
  std::shared_ptr<WsConnection> conn_;  // open or being opened
  std::vector<std::string> conn_symbols_;
  // The next scheduled wait, moved by back_off and reset by a fresh start, a renewal or a healthy
  // loss.
  milliseconds reconnect_delay_;
};

SinaQuote::SinaQuote(EventLoop& loop, QuoteOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {}

// The task still holds Impl, so it sees closed_ and ends on a later turn of the loop; abort ends
// the connection without waiting.
SinaQuote::~SinaQuote() {
  impl_->stop(true);
  if (impl_->conn_) impl_->conn_->abort();
}

const std::string& SinaQuote::uri() const { return impl_->opt_.uri; }

// Takes no lock and calls no start_or_renew, so nothing connects until a later subscribe.
void SinaQuote::bulk_subscribe(const std::vector<std::string>& symbols) {
  for (const std::string& s : symbols) {
    if (impl_->is_subscribed(s)) continue;
    Entry& e = impl_->enter_symbol(s);
    e.fields.push_back({"lastPrice", {}});
    e.reindex();
  }
}

// is_new is computed before enter_symbol marks the symbol. Example: while connected with "A",
// subscribing B sets renew_, closes that connection, reconnects with "A,B", and returns once
// conn_symbols_ contains B.
net::awaitable<Status> SinaQuote::subscribe(std::string symbol, std::string field, QuoteCallback callback) {
  auto impl = impl_;
  if (impl->closed_) co_return Status::Cancelled("the quote client is closed");
  {
    auto guard = co_await impl->lock_.lock();
    bool is_new = !impl->is_subscribed(symbol);
    Entry& e = impl->enter_symbol(symbol);
    FieldSubs* f = e.find(field);
    if (!f) {
      e.fields.push_back({field, {}});
      e.reindex();
      f = &e.fields.back();
    }
    f->callbacks.push_back(callback);
    impl->start_or_renew(is_new);
  }
  // Wait, without the lock, for a connection that carries the symbol.
  co_await impl->wait_state([&] {
    // Also true on stop or removal so the caller never waits forever; !renew_ rejects a connection
    // that is about to be replaced.
    return impl->closed_ || !impl->running_ || !impl->is_subscribed(symbol) ||
           (impl->connected_ && !impl->renew_ && impl->connection_carries(symbol));
  });
  if (impl->closed_) co_return Status::Cancelled("the quote client is closed");
  auto guard = co_await impl->lock_.lock();
  // Delivered under the lock so no unsubscribe can interleave; nothing is delivered until a row
  // for the symbol has arrived.
  if (auto cached = impl->cached(symbol, field)) co_await callback(symbol, field, cached->first, cached->second);
  co_return Status::Ok();
}

net::awaitable<Status> SinaQuote::unsubscribe(std::string symbol, std::string field, QuoteCallback callback) {
  auto impl = impl_;
  auto guard = co_await impl->lock_.lock();
  auto it = impl->entries_.find(std::string_view(symbol));
  if (it == impl->entries_.end() || !it->second.subscribed) co_return Status::NotFound("'" + symbol + "'");
  Entry& e = it->second;
  FieldSubs* f = e.find(field);
  if (!f) co_return Status::NotFound("'" + field + "'");
  // Removes the first registration with the same identity; other copies of it stay registered.
  auto pos = std::find(f->callbacks.begin(), f->callbacks.end(), callback);
  if (pos == f->callbacks.end()) co_return Status::InvalidArgument("list.remove(x): x not in list");
  f->callbacks.erase(pos);
  if (f->callbacks.empty()) {
    // The index comes from the pointer's distance into fields, because erase needs an iterator.
    e.fields.erase(e.fields.begin() + (f - e.fields.data()));
    e.reindex();
  }
  if (e.fields.empty()) impl->forget_symbol(symbol);
  // A non-final stop that waits until the task is gone, or until a concurrent subscribe set
  // running_ again.
  if (impl->order_.empty()) {
    impl->stop(false);
    co_await impl->wait_state([&] { return !impl->supervisor_alive_ || impl->running_; });
  }
  co_return Status::Ok();
}

net::awaitable<void> SinaQuote::close() {
  auto impl = impl_;
  impl->stop(true);
  // Returns only after the receive task has ended.
  co_await impl->wait_state([&] { return !impl->supervisor_alive_; });
}

net::awaitable<void> SinaQuote::process_message(std::string_view message) {
  auto impl = impl_;
  co_await impl->process_message(message);
}

std::optional<std::pair<Value, std::string>> SinaQuote::latest(const std::string& symbol,
                                                               const std::string& field) const {
  return impl_->cached(symbol, field);
}

// Returns a copy of the subscription order.
std::vector<std::string> SinaQuote::symbols() const { return impl_->order_; }

std::vector<std::string> SinaQuote::fields(const std::string& symbol) const {
  std::vector<std::string> out;
  auto it = impl_->entries_.find(std::string_view(symbol));
  if (it != impl_->entries_.end())
    for (const auto& f : it->second.fields) out.push_back(f.field);
  return out;
}

std::size_t SinaQuote::callback_count(const std::string& symbol, const std::string& field) const {
  auto it = impl_->entries_.find(std::string_view(symbol));
  if (it == impl_->entries_.end()) return 0;
  for (const auto& f : it->second.fields)
    if (f.field == field) return f.callbacks.size();
  return 0;
}

bool SinaQuote::running() const { return impl_->running_; }
bool SinaQuote::connected() const { return impl_->connected_; }
bool SinaQuote::has_receive_task() const { return impl_->supervisor_alive_; }
std::string SinaQuote::connected_list() const {
  std::string s;
  for (std::size_t i = 0; i < impl_->conn_symbols_.size(); ++i) s += (i ? "," : "") + impl_->conn_symbols_[i];
  return s;
}
milliseconds SinaQuote::reconnect_delay() const { return impl_->reconnect_delay_; }

}  // namespace bx::quotes
