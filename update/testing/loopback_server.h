// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers per request
// path, optionally slow or cut short, and a record of the requested paths.
//
// Owns one listening thread and one thread per connection; the destructor
// stops and joins them (a slow answer is abandoned at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bx::renewal::testing {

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
  // Request targets received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  Response lookup(const std::string& path);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace bx::renewal::testing
