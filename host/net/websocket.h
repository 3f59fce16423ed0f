// A client WebSocket connection (ws:// or wss://) on an Asio executor (the
// host's event loop): open with extra request headers and an open time limit,
// read text and binary messages, send messages, keep-alive pings with a pong
// time limit, and a close handshake with a close time limit. Pings from the
// peer are answered, and messages of any size up to the limit are reassembled
// from their frames.
//
// TLS checks the peer's certificate chain against the system's trusted
// certificates (plus an optional extra CA file) and the certificate's host
// name or IP address against the address's host.
//
// Threads: one Asio executor running on one thread; every call from it.
// Failures: open() throws std::runtime_error with a one-line reason; read()
// and send() throw ConnectionClosed when the connection ends in any way;
// shutdown() never throws (it logs a failed close).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/log.h"

namespace bx::net {

struct WsAddress {
  bool tls = false;
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // "80"/"443" when the address names none
  std::string target;  // path and query, at least "/"
};

// Parses "ws://host[:port][/path][?query]" or "wss://...". nullopt (and
// `error` set) for another scheme, an empty host or a bad port.
std::optional<WsAddress> parse_ws_address(std::string_view url, std::string* error = nullptr);

struct WsSettings {
  std::string origin;      // "Origin" request header; none when empty
  std::string user_agent;  // "User-Agent" request header; none when empty
  std::vector<std::pair<std::string, std::string>> headers;  // further request headers
  std::chrono::milliseconds open_timeout{10000};
  std::chrono::milliseconds ping_interval{30000};  // zero: no keep-alive pings
  std::chrono::milliseconds ping_timeout{10000};
  std::chrono::milliseconds close_timeout{1000};
  std::size_t max_message_size = 1 << 20;
  std::string ca_file;  // extra trusted certificates (PEM); empty: system ones only
};

using LogFn = std::function<void(log::Level, const std::string&)>;

// The end of a connection: a close frame (with its code), the peer gone
// (1006), a failed keep-alive (1011) or a protocol error (1002/1007/1009).
class ConnectionClosed : public std::runtime_error {
 public:
  ConnectionClosed(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One received message. `data` stays valid until the next read().
struct WsMessage {
  std::string_view data;
  bool binary = false;
};

class WsConnection {
 public:
  static std::shared_ptr<WsConnection> create(boost::asio::any_io_executor ex, WsAddress address,
                                              WsSettings settings, LogFn log);
  virtual ~WsConnection() = default;

  // Resolves, connects, runs the TLS and WebSocket handshakes and starts the
  // keep-alive. REQUIRES: called once.
  virtual boost::asio::awaitable<void> open() = 0;
  // The next message, valid until the next read. REQUIRES: open()
  // succeeded; one read at a time.
  virtual boost::asio::awaitable<WsMessage> read() = 0;
  // Sends one message (text frames must hold UTF-8); concurrent sends go out
  // one after the other, in call order. REQUIRES: open() succeeded.
  virtual boost::asio::awaitable<void> send(std::string data, bool binary = false) = 0;
  // Ends the connection: a close handshake if it is open (dropped after the
  // close time limit), then the socket is closed and the keep-alive has
  // ended. Logs "Error closing websocket: ..." on a failed close. Idempotent.
  virtual boost::asio::awaitable<void> shutdown() = 0;
  // From outside the reader: aborts an open in progress, or starts the close
  // handshake so that a pending read() ends. Returns at once.
  virtual void request_close() = 0;
  // Drops the socket at once; pending operations end with errors.
  virtual void abort() = 0;
  // Whether request_close() or abort() was called.
  virtual bool close_requested() const = 0;
  // The reader tells whether it is busy with a message (not reading): a
  // missing pong is only held against the peer while the reader reads.
  virtual void set_processing(bool busy) = 0;
};

}  // namespace bx::net
