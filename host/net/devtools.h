// A Chrome DevTools Protocol client: the endpoint's target list over HTTP and
// one session per page target over its WebSocket (host/net/websocket.h).
//
//   DevToolsEndpoint ep("http://127.0.0.1:9222");
//   auto answer = co_await fetch_async(ep.list_request());       // stream body
//   auto targets = parse_target_list(answer->body);              // the tabs
//   auto s = DevToolsSession::create(io.get_executor(), targets->at(0).ws_url);
//   co_await s->open();                                           // Asio coroutine
//   nlohmann::json doc = co_await s->call("DOM.getDocument");
//
// A session frames commands as {"id", "method", "params"} and matches each
// reply to its command by id; every command has a time limit. Events (which
// `Network.enable` turns into a flood) are read and dropped at once, so they
// never pile up. The session is "started" from a successful open() until its
// connection ends in any way (the tab closed, the browser gone, close()).
//
// Threads: the host's event loop only; call() and open() are Asio coroutines
// (stream bodies reach them through host/net/asio_await.h).
// Failures: open() throws std::runtime_error; call() throws DevToolsError for
// an error reply, a lost connection or an answer that did not come in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/status.h"
#include "host/net/http_client.h"

namespace bx::net {

class WsConnection;

// A failed command: Chrome's error reply (code and message as sent), the
// connection lost before the reply (code 0), or the time limit (code -1).
class DevToolsError : public std::runtime_error {
 public:
  DevToolsError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One message received on a session, as the reader sees it.
struct DevToolsMessage {
  enum class Kind { kReply, kEvent, kInvalid };
  Kind kind = Kind::kInvalid;
  std::int64_t id = 0;          // kReply
  nlohmann::json result;        // kReply without error: the "result" object ({} when missing)
  bool is_error = false;        // kReply: an "error" member was present
  int error_code = 0;           // its "code" (0 when missing or not a number)
  std::string error_message;    // its "message" ("" when missing), "; " + "data" when given
  std::string method;           // kEvent: the event's name
  std::string problem;          // kInvalid: why the text is not a message
};

// Classifies one text frame. Never throws: malformed JSON, a non-object, an
// id that is not an integer, a "result" that is not an object and an
// "error" that is not an object all give kInvalid with a reason.
DevToolsMessage parse_devtools_message(std::string_view text);

// A target of the endpoint's list.
struct DevToolsTarget {
  std::string id;
  std::string type;   // "page", "iframe", "service_worker", ...
  std::string title;
  std::string url;
  std::string ws_url;  // "webSocketDebuggerUrl"; empty while another client is attached
};

// Parses the answer of /json/list. Fails (InvalidArgument) on anything but a
// JSON array of objects; entries without a text "id" are skipped.
Result<std::vector<DevToolsTarget>> parse_target_list(std::string_view body);

// The page targets of `targets`, in listed order.
std::vector<DevToolsTarget> page_targets(const std::vector<DevToolsTarget>& targets);

// The HTTP side of an endpoint address ("http://127.0.0.1:9222", a trailing
// slash allowed).
class DevToolsEndpoint {
 public:
  explicit DevToolsEndpoint(std::string base);
  const std::string& base() const { return base_; }
  HttpRequest version_request() const;  // GET /json/version
  HttpRequest list_request() const;     // GET /json/list
  // Time limits fitting a local endpoint: 5 s to connect, 10 s in all.
  static HttpOptions options();

 private:
  std::string base_;
};

struct DevToolsOptions {
  std::chrono::milliseconds command_timeout{30000};
  std::chrono::milliseconds open_timeout{10000};
  std::size_t max_message_size = 64u << 20;  // an outer HTML or a document can be large
};

class DevToolsSession : public std::enable_shared_from_this<DevToolsSession> {
 public:
  static std::shared_ptr<DevToolsSession> create(boost::asio::any_io_executor ex, std::string ws_url,
                                                 DevToolsOptions options = {});
  ~DevToolsSession();

  // Connects and starts the reader. REQUIRES: called once.
  boost::asio::awaitable<void> open();
  // Sends `method` with `params` (an object) and returns the reply's result.
  // Pass named values (g++ 12 and temporaries in co_await, host/run/stream.h):
  //   nlohmann::json params = ...; co_await s->call("DOM.getOuterHTML", params);
  boost::asio::awaitable<nlohmann::json> call(std::string_view method, const nlohmann::json& params);
  // The same without parameters.
  boost::asio::awaitable<nlohmann::json> call(std::string_view method);
  // "started" while the connection runs, "stopped" before open() and after it ended.
  bool started() const { return started_; }
  std::string status() const { return started_ ? "started" : "stopped"; }
  // Ends the connection (the reader then fails every pending command).
  // Idempotent; returns at once.
  void close();
  // Events received and dropped so far.
  std::uint64_t events_dropped() const { return events_dropped_; }
  const std::string& ws_url() const { return ws_url_; }

 private:
  struct Pending;
  DevToolsSession(boost::asio::any_io_executor ex, std::string ws_url, DevToolsOptions options);
  boost::asio::awaitable<void> read_loop();
  void deliver(std::string_view text);
  void fail_all(const std::string& why);

  boost::asio::any_io_executor ex_;
  std::string ws_url_;
  DevToolsOptions options_;
  std::shared_ptr<WsConnection> ws_;
  bool started_ = false;
  bool opened_ = false;
  std::string end_reason_;
  std::int64_t next_id_ = 0;
  std::uint64_t events_dropped_ = 0;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
};

}  // namespace bx::net
