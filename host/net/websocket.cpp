// Client WebSocket connection over Beast: plain TCP or TLS (OpenSSL).
// Beast is compiled here only.
#include "host/net/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "host/run/async_sync.h"

namespace bx::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::optional<WsAddress> parse_ws_address(std::string_view url, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<WsAddress> {
    if (error) *error = why;
    return std::nullopt;
  };
  WsAddress a;
  if (url.substr(0, 5) == "ws://") {
    url.remove_prefix(5);
  } else if (url.substr(0, 6) == "wss://") {
    a.tls = true;
    url.remove_prefix(6);
  } else {
    return fail("not a ws:// or wss:// address");
  }
  // The authority ends at the first '/' or '?', and `rest` keeps that character: "host?x=1" gives
  // authority "host" and rest "?x=1".
  std::size_t path = url.find_first_of("/?");
  std::string_view authority = url.substr(0, path);
  std::string_view rest = path == std::string_view::npos ? std::string_view() : url.substr(path);
  // Any '@' in the authority is refused rather than stripped.
  if (authority.find('@') != std::string_view::npos) return fail("user information in the address is not supported");
  std::string_view host = authority, port;
  // Bracketed IPv6 literal: the brackets are removed from `host`, and only ":port" may follow the
  // ']'. For "[::1]:8080", `close` is 4, so host is "::1" and port is "8080".
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("bad port");
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("no host in the address");
  if (!port.empty()) {
    // Digits only and at most five of them, so stoi cannot overflow; the value must then be
    // 1..65535. "65536" passes the length check but fails the range check, and "0" is refused.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos || std::stoi(std::string(port)) > 65535 ||
        std::stoi(std::string(port)) == 0)
      return fail("bad port");
  }
  a.host = std::string(host);
  a.port = port.empty() ? (a.tls ? "443" : "80") : std::string(port);
  // The target is "/" when nothing follows the authority, "/" plus the query when only a query
  // follows ("?x=1" becomes "/?x=1"), and otherwise the path as given.
  a.target = rest.empty() ? "/" : rest[0] == '?' ? "/" + std::string(rest) : std::string(rest);
  return a;
}

namespace {

// Close code for a failed read.
int close_code_for(const error_code& ec, int received_code) {
  // A close frame from the peer passes its own code through.
  if (ec == websocket::error::closed) return received_code;
  if (ec == websocket::error::message_too_big) return 1009;
  if (ec == websocket::error::bad_frame_payload) return 1007;
  // Any other error from Beast's websocket category counts as a protocol error (1002). Network and
  // TLS errors become 1006.
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) return 1002;
  return 1006;
}

// Errors that are expected while a connection closes; control() leaves them out of the log.
bool benign_close_error(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::operation_aborted || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
         ec == asio::ssl::error::stream_truncated || ec == beast::error::timeout;
}

// Client context that refuses SSL 2/3 and TLS 1.0/1.1, trusts the system's default certificates
// plus `ca_file` when set (added to the defaults, not in place of them), and requires the peer's
// certificate to verify.
std::shared_ptr<ssl::context> make_tls_context(const WsSettings& s) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx->set_default_verify_paths();
  if (!s.ca_file.empty()) ctx->load_verify_file(s.ca_file);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// `kTls` picks the stream stack at compile time: TLS over TCP, or plain TCP.
template <bool kTls>
class Connection final : public WsConnection, public std::enable_shared_from_this<Connection<kTls>> {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Ws = websocket::stream<Next>;

 public:
  // The resolver, timers, signal and lock are all bound to the one executor, so every handler runs
  // on the loop thread and the plain bool flags below are shared without locking.
  Connection(asio::any_io_executor ex, WsAddress address, WsSettings settings, LogFn log)
      : ex_(ex),
        address_(std::move(address)),
        settings_(std::move(settings)),
        log_(std::move(log)),
        resolver_(ex),
        deadline_(ex),
        ctl_timer_(ex),
        close_watchdog_(ex),
        control_ended_(ex),
        send_lock_(ex) {}

  asio::awaitable<void> open() override {
    // `self` keeps the object alive across suspensions and inside the deadline handler.
    auto self = this->shared_from_this();
    if constexpr (kTls) {
      // `tls_` owns the context, which the stream refers to, so it must outlive `ws_`.
      tls_ = make_tls_context(settings_);
      ws_.emplace(ex_, *tls_);
    } else {
      ws_.emplace(ex_);
    }
    // One time limit covers resolve, connect and both handshakes. On expiry the handler sets
    // `timed_out_` and drops the socket, so the pending await fails and the catch below reports a
    // timeout.
    deadline_.expires_after(settings_.open_timeout);
    deadline_.async_wait([self](error_code ec) {
      // `!opened_` keeps a handler that was already queued when the deadline was cancelled from
      // dropping an opened connection.
      if (!ec && !self->opened_) {
        self->timed_out_ = true;
        self->drop();
      }
    });
    websocket::response_type response;
    try {
      // request_close() before open() starts; the catch-all below cleans up and rethrows.
      if (close_requested_) throw std::runtime_error("connection attempt cancelled");
      auto endpoints = co_await resolver_.async_resolve(address_.host, address_.port, asio::use_awaitable);
      co_await beast::get_lowest_layer(*ws_).async_connect(endpoints, asio::use_awaitable);
      // Disables Nagle's algorithm, so small frames leave at once.
      beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true));
      if constexpr (kTls) {
        SSL* native = ws_->next_layer().native_handle();
        error_code ec;
        auto ip = asio::ip::make_address(address_.host, ec);
        // `host` is a name, not an IP literal: SNI is sent and the certificate must carry that
        // name. An IP literal is instead matched against the certificate's IP addresses, and no
        // SNI is sent.
        if (ec) {
          // Server name for virtual hosts, and the name the certificate must carry.
          SSL_set_tlsext_host_name(native, address_.host.c_str());
          SSL_set1_host(native, address_.host.c_str());
        } else {
          X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), address_.host.c_str());
        }
        co_await ws_->next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
      }
      // The decorator adds headers to the upgrade request. It captures copies, so it does not
      // depend on `settings_`, and a later header of the same name replaces an earlier one because
      // set() overwrites.
      ws_->set_option(websocket::stream_base::decorator(
          [origin = settings_.origin, agent = settings_.user_agent,
           headers = settings_.headers](websocket::request_type& req) {
            if (!origin.empty()) req.set(beast::http::field::origin, origin);
            if (!agent.empty()) req.set(beast::http::field::user_agent, agent);
            for (const auto& [name, value] : headers) req.set(name, value);
          }));
      // A larger message fails the read with message_too_big, which close_code_for turns into
      // 1009.
      ws_->read_message_max(settings_.max_message_size);
      // Beast calls this for control frames it meets during a read. A pong sets `pong_seen_` and
      // wakes control() by cancelling its timer. Pongs are therefore only seen while a read is
      // pending, which is why set_processing() exists.
      ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) {
          pong_seen_ = true;
          ctl_timer_.cancel();
        }
      });
      // IPv6 literals are bracketed again, and the port is appended only when it is not the
      // scheme's default: host "::1" with port 8080 gives "[::1]:8080".
      std::string host_header = address_.host.find(':') != std::string::npos ? "[" + address_.host + "]" : address_.host;
      if (address_.port != (kTls ? "443" : "80")) host_header += ":" + address_.port;
      // `response` is filled even on a refusal, so the catch can report its HTTP status.
      co_await ws_->async_handshake(response, host_header, address_.target, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      // Cleanup comes first, then the reason. The timeout and cancellation flags are checked
      // before the error code because their drop surfaces as an ordinary socket error.
      deadline_.cancel();
      drop();
      if (timed_out_) throw std::runtime_error("timed out during opening handshake");
      if (close_requested_) throw std::runtime_error("connection attempt cancelled");
      if (e.code() == websocket::error::upgrade_declined)
        throw std::runtime_error("server rejected WebSocket connection: HTTP " + std::to_string(response.result_int()));
      throw std::runtime_error(e.code().message());
    } catch (...) {
      deadline_.cancel();
      drop();
      throw;
    }
    // Success path: the deadline is stopped before `opened_` is set, and the handler's `!opened_`
    // check covers a firing already queued.
    deadline_.cancel();
    opened_ = true;
    // A request_close() that arrived after the handshake had already completed still fails the
    // open.
    if (close_requested_) {
      drop();
      throw std::runtime_error("connection attempt cancelled");
    }
    // Set before the spawn, so a shutdown() called right after open() waits for control(). The
    // completion handler ignores any exception.
    control_running_ = true;
    asio::co_spawn(ex_, control(self), [](std::exception_ptr) {});
  }

  asio::awaitable<WsMessage> read() override {
    // Clearing the buffer ends the previous message's `data`; this is why a message lasts only
    // until the next read.
    buffer_.consume(buffer_.size());
    error_code ec;
    co_await ws_->async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      auto data = buffer_.data();
      co_return WsMessage{std::string_view(static_cast<const char*>(data.data()), data.size()), ws_->got_binary()};
    }
    throw closed_error(ec);
  }

  asio::awaitable<void> send(std::string data, bool binary) override {
    auto self = this->shared_from_this();
    // `turn` holds the lock until this coroutine returns, and waiters get it in call order, so the
    // frames of different sends never interleave.
    auto turn = co_await send_lock_.lock();
    // Checked after the lock is taken, so sends queued behind a close fail without touching the
    // socket.
    if (stopping()) throw ConnectionClosed(1006, "code 1006: the connection is closing");
    error_code ec;
    // The binary flag is stream state and is set under the lock, so it applies to this write only.
    ws_->binary(binary);
    co_await ws_->async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw closed_error(ec);
  }

  asio::awaitable<void> shutdown() override {
    auto self = this->shared_from_this();
    // request_close() wakes control(), which runs the close handshake; the loop re-checks the flag
    // after each wake. If open() never succeeded, `control_running_` is false and nothing is
    // awaited.
    request_close();
    while (control_running_) co_await control_ended_.wait();
    drop();
  }

  // Repeated calls do nothing. Before the open completes the socket is dropped and the open fails;
  // afterwards cancelling the timer wakes control(), which sees stopping() and leaves its loop for
  // the close handshake.
  void request_close() override {
    if (close_requested_) return;
    close_requested_ = true;
    if (!opened_) {
      drop();
    } else {
      ctl_timer_.cancel();
    }
  }

  // No close handshake: control() sees `dropped_` and skips async_close.
  void abort() override {
    close_requested_ = true;
    ctl_timer_.cancel();
    drop();
  }

  bool close_requested() const override { return close_requested_; }

  // When the reader resumes while control() waits for it, the timer cancel wakes control() to
  // restart the pong time limit.
  void set_processing(bool busy) override {
    processing_ = busy;
    if (!busy && waiting_for_reader_) ctl_timer_.cancel();
  }

 private:
  // Runs once. Closing the lowest-layer socket makes every pending operation on `ws_` complete
  // with an error, and the resolver cancel covers the resolve stage.
  void drop() {
    if (dropped_) return;
    dropped_ = true;
    resolver_.cancel();
    if (ws_) {
      error_code ec;
      beast::get_lowest_layer(*ws_).socket().close(ec);
    }
  }

  // The wait's error is ignored: a cancel only means that something changed, and callers re-check
  // the state after every wake.
  asio::awaitable<void> wait_until(asio::steady_timer::time_point tp) {
    ctl_timer_.expires_at(tp);
    error_code ec;
    co_await ctl_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  bool stopping() const { return close_requested_ || dropped_; }

  ConnectionClosed closed_error(const error_code& ec) const {
    // Checked first because the drop after a missed pong shows up as a network error, which would
    // otherwise be reported as 1006.
    if (keepalive_failed_) return ConnectionClosed(1011, "keepalive ping timeout");
    int code = close_code_for(ec, ws_->reason().code);
    return ConnectionClosed(code, "code " + std::to_string(code) + ": " + ec.message());
  }

  // Keep-alive pings and the close handshake (Beast lets them run beside one
  // message write).
  asio::awaitable<void> control(std::shared_ptr<Connection> self) {
    using Clock = asio::steady_timer::clock_type;
    const bool pings = settings_.ping_interval.count() > 0;
    // With pings off, `next_ping` is the maximum time point, so control() only sleeps until it is
    // woken to close.
    auto next_ping = pings ? Clock::now() + settings_.ping_interval : Clock::time_point::max();
    while (!stopping()) {
      co_await wait_until(next_ping);
      if (stopping()) break;
      if (Clock::now() < next_ping) continue;  // woken early by an unasked pong
      pong_seen_ = false;
      error_code ec;
      // A write may be under way at the same time; Beast allows a ping beside it.
      co_await ws_->async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;  // the reader sees the broken connection
      auto deadline = Clock::now() + settings_.ping_timeout;
      while (!pong_seen_ && !stopping()) {
        co_await wait_until(deadline);
        // An early wake (another cancel) that found no pong waits again for the same deadline.
        if (pong_seen_ || stopping() || Clock::now() < deadline) continue;
        // A busy reader cannot see the pong. Control waits without limit until
        // set_processing(false) cancels the timer, then allows a full `ping_timeout` from then on,
        // so a reader busy for 30 s still gets 10 s (the default) after it resumes.
        if (processing_) {
          // The pong may sit unread behind messages; give the reader a full
          // pong time limit once it reads again.
          waiting_for_reader_ = true;
          while (processing_ && !stopping()) co_await wait_until(Clock::time_point::max());
          waiting_for_reader_ = false;
          deadline = Clock::now() + settings_.ping_timeout;
          continue;
        }
        // Set before the drop, so the failing read reports 1011 rather than 1006.
        keepalive_failed_ = true;
        drop();
      }
      // The next ping is counted from the end of this exchange, not on a fixed schedule.
      next_ping = Clock::now() + settings_.ping_interval;
    }
    // Close handshake only when a close was requested and the socket is still up. The watchdog
    // drops the socket after `close_timeout`, so async_close returns even if the peer never
    // answers.
    if (close_requested_ && !dropped_ && ws_->is_open()) {
      close_watchdog_.expires_after(settings_.close_timeout);
      close_watchdog_.async_wait([self](error_code ec) {
        if (!ec) self->drop();
      });
      error_code ec;
      co_await ws_->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
      close_watchdog_.cancel();
      if (ec && !benign_close_error(ec) && log_) log_(log::Level::kError, "Error closing websocket: " + ec.message());
    }
    control_running_ = false;
    // Releases shutdown(), which waits on this signal.
    control_ended_.notify_all();
  }

  asio::any_io_executor ex_;
  WsAddress address_;
  WsSettings settings_;
  LogFn log_;
  std::shared_ptr<ssl::context> tls_;
  // Built in open(), because the TLS variant needs the context first.
  std::optional<Ws> ws_;
  tcp::resolver resolver_;
  beast::flat_buffer buffer_;
  asio::steady_timer deadline_;        // open time limit
  asio::steady_timer ctl_timer_;       // keep-alive schedule; cancelled to wake the control task
  asio::steady_timer close_watchdog_;  // close time limit
  Signal control_ended_;
  AsyncMutex send_lock_;  // one write at a time, in call order
  // Set only after both handshakes succeed; request_close() uses it to choose between aborting and
  // closing.
  bool opened_ = false;
  bool timed_out_ = false;
  bool close_requested_ = false;
  bool dropped_ = false;
  bool pong_seen_ = false;
  bool keepalive_failed_ = false;
  // True while the reader is busy with a message rather than reading (see set_processing).
  bool processing_ = false;
  bool waiting_for_reader_ = false;
  bool control_running_ = false;
};

}  // namespace

std::shared_ptr<WsConnection> WsConnection::create(asio::any_io_executor ex, WsAddress address, WsSettings settings,
                                                   LogFn log) {
  // `address.tls` alone picks the instantiation; the settings go in unchecked.
  if (address.tls) return std::make_shared<Connection<true>>(ex, std::move(address), std::move(settings), std::move(log));
  return std::make_shared<Connection<false>>(ex, std::move(address), std::move(settings), std::move(log));
}

}  // namespace bx::net
