// A loopback WebSocket server for the WebSocket client's tests and those of
// its users: ws:// or wss:// (self-signed certificate made here), on
// 127.0.0.1, running on a thread of its own. It records each opening request
// and the messages it receives, and can push messages, echo, close politely
// (also right after the handshake), drop connections, stop answering pings,
// refuse handshakes, and stop and start again on the same port.
//
// Every member may be called from any thread (work is posted to the server's
// thread and waited for).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bx::testing {

// A self-signed certificate for `host` (DNS name or IP address) and its key,
// in PEM. Throws std::runtime_error when OpenSSL fails.
struct SelfSigned {
  std::string cert_pem;
  std::string key_pem;
};
SelfSigned make_self_signed(const std::string& host);

struct ServerRequest {
  std::string target;
  std::string origin;
  std::string user_agent;
  std::vector<std::pair<std::string, std::string>> headers;  // every request header
};

struct ServerMessage {
  std::string data;
  bool binary = false;
};

class WsTestServer {
 public:
  enum class Mode {
    kNormal,  // accept, read (so pings get pongs), push what is asked
    kRefuse,  // answer the upgrade with HTTP 403
    kNoPong,  // accept but never read: pings stay unanswered
    kEcho,    // as kNormal, and send every message back as it came
    kHangUp,  // accept, then close at once (close frame 1000)
  };

  // tls: serve wss:// with `cert` (made for 127.0.0.1 and localhost when empty).
  explicit WsTestServer(bool tls = false, SelfSigned cert = {});
  ~WsTestServer();

  unsigned short port() const;
  // "ws://127.0.0.1:PORT/wskt?list=" (wss:// for TLS; `host` replaces the IP).
  std::string uri(const std::string& host = "127.0.0.1") const;
  const SelfSigned& cert() const;

  void set_mode(Mode mode);
  // Messages sent to each new connection right after its handshake.
  void set_greeting(std::vector<std::string> messages);

  // Pushes a text message to every open connection; returns how many got it
  // queued.
  int send_all(const std::string& text);
  int send_binary_all(const std::string& bytes);
  // Streams messages to the first open connection: `next` runs on the
  // server's thread just before each write and returns false when done
  // (benchmarks: timestamps taken at write time, no backlog in memory).
  // Returns false when no connection is open.
  bool send_stream(std::function<bool(std::string&)> next);
  // Close frame with `code` to every open connection.
  void close_all(int code = 1000);
  // Closes every TCP connection without a close frame.
  void drop_all();
  // Stops listening and drops every connection; start() listens again on
  // the same port.
  void stop();
  void start();

  int open_connections() const;
  int handshakes() const;                  // accepted WebSocket handshakes so far
  // Opening requests that ended without a handshake: refused, or the peer
  // gone during it. handshakes() + unanswered() == requests().size() once no
  // request is still being answered.
  int unanswered() const;
  int tcp_accepts() const;                 // TCP connections accepted so far
  std::vector<ServerRequest> requests() const;  // opening requests, in order
  int pings_received() const;
  std::vector<ServerMessage> received() const;  // messages from clients, in order

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace bx::testing
