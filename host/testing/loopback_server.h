// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers per request
// path, optionally slow, cut short or sent in chunks with pauses, and a
// record of the requests received.
//
// Owns one listening thread and one thread per connection; the destructor
// stops and joins them (a slow or paused answer is abandoned at once).
// Tests only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bx::testing {

class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Waits this long before answering anything.
    std::chrono::milliseconds delay{0};
    // Declares this Content-Length instead of the body's size (a larger value
    // makes the answer arrive truncated: the connection closes early).
    std::optional<std::size_t> declared_length;
    std::vector<std::pair<std::string, std::string>> headers;
    // When not empty, the body is these pieces in chunked transfer encoding
    // (`body` is ignored), each sent after `chunk_pause`.
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunk_pause{0};
    // Each piece after the first waits for a release() as well: the test
    // lets the next piece go once it has seen what the last one did.
    bool gated = false;
    // Holds the answer until this many requests have been answered at once
    // (most_at_once(); 0: no hold): requests made side by side are answered
    // side by side, however slowly they come; one made alone waits for the
    // others.
    int together = 0;
  };

  // One request as received.
  struct Request {
    std::string method;
    std::string target;  // "/path?query" exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;    // read by its Content-Length
    // The first header named `name` (any case), "" when missing.
    std::string header(const std::string& name) const;
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Answers requests for `path` (the request target exactly as sent, e.g.
  // "/api/v4/projects/grp%2Fproj"). Unknown paths get a 404.
  void route(const std::string& path, Response response);
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  int port() const { return port_; }
  // Request targets received so far, in order.
  std::vector<std::string> requests() const;
  // Every request received so far, in order.
  std::vector<Request> received() const;
  // Connections whose answer was fully sent, or that ended early because
  // the peer went away (a cancelled download shows here).
  int answers_sent() const { return sent_.load(); }
  int answers_broken() const { return broken_.load(); }
  // The most requests answered at once so far. A request counts from its
  // arrival until just before the last piece of its answer (the body, or its
  // last chunk) goes out, so a client that waits for one answer to end
  // before it asks again is never seen with two.
  int most_at_once() const { return most_at_once_.load(); }
  // Lets one more piece of the gated answers go. Thread-safe.
  void release();

 private:
  void accept_loop();
  void serve(int fd);
  Response lookup(const Request& request);
  // Waits `d` unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds d);
  // Waits until `ready()` (checked under the lock, woken by release() and by
  // every request that arrives) unless the server stops first; false when
  // stopping. After kHoldLimit it goes on all the same, so that a client
  // that never does what the test waits for fails its test instead of
  // hanging it.
  bool wait_until(const std::function<bool()>& ready);
  static constexpr std::chrono::seconds kHoldLimit{60};

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0}, broken_{0};
  std::atomic<int> at_once_{0}, most_at_once_{0};
  int released_ = 0;  // guarded by mu_
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace bx::testing
