#include "host/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bx::testing {
namespace {

// Any other code still sends its number, with a generic phrase.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// False when the peer is gone.
bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE ending the
    // test.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // Strips leading blanks and tabs and trailing ones plus CR; " text/plain\r" gives "text/plain".
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string LoopbackServer::Request::header(const std::string& name) const {
  // Name match ignores case; the first header found wins, "" when none.
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick; getsockname reads the choice back.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so a worker between checking its predicate and waiting cannot miss the wake.
    stop_ = true;
  }
  stop_cv_.notify_all();
  acceptor_.join();
  // The acceptor is joined first, so workers_ no longer grows.
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
}

void LoopbackServer::route(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(response);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.target);
  return out;
}

std::vector<LoopbackServer::Request> LoopbackServer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

LoopbackServer::Response LoopbackServer::lookup(const Request& request) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every parsed request is recorded, routed or not; the target includes any query, so "/a?x=1"
  // never matches a "/a" route.
  requests_.push_back(request);
  auto it = routes_.find(request.target);
  if (it != routes_.end()) return it->second;
  Response r;
  r.status = 404;
  r.body = R"({"message":"404 Not Found"})";
  return r;
}

void LoopbackServer::release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // released_ is shared: after n releases every gated answer may send its first n+1 chunks.
    ++released_;
  }
  stop_cv_.notify_all();
}

bool LoopbackServer::wait_until(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns false only when stopping; after kHoldLimit the answer goes on whether or not ready
  // holds.
  stop_cv_.wait_for(lock, kHoldLimit, [&] { return stop_.load() || ready(); });
  return !stop_;
}

bool LoopbackServer::pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stop_;
  std::unique_lock<std::mutex> lock(mu_);
  return !stop_cv_.wait_for(lock, d, [this] { return stop_.load(); });
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms poll bounds how late the loop sees stop_.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  std::string data;
  char buf[4096];
  // One recv per call; polls in 20 ms slices until data, hangup, error or stop.
  auto read_more = [&] {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) < 0) return false;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  // A head without a blank line within 64 KiB ends reading and is rejected below.
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536)
    if (!read_more()) break;
  const auto head_end = data.find("\r\n\r\n");
  // "GET /path HTTP/1.1"
  const auto sp1 = data.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : data.find(' ', sp1 + 1);
  // A malformed request is closed without reply and never recorded.
  if (head_end == std::string::npos || sp2 == std::string::npos || sp2 > head_end) {
    ::close(fd);
    return;
  }
  Request req;
  req.method = data.substr(0, sp1);
  req.target = data.substr(sp1 + 1, sp2 - sp1 - 1);
  // Skips the request line; lines without a colon are ignored.
  std::size_t pos = data.find("\r\n") + 2;
  while (pos < head_end) {
    const auto eol = data.find("\r\n", pos);
    const std::string line = data.substr(pos, eol - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    pos = eol + 2;
  }
  const std::string length = req.header("Content-Length");
  const std::size_t want = length.empty() ? 0 : std::stoul(length);
  // Reads until the declared body has arrived or the peer fails; the substr then keeps what came.
  while (data.size() - (head_end + 4) < want)
    if (!read_more()) break;
  req.body = data.substr(head_end + 4, want);

  const Response r = lookup(req);
  // Counted while it is answered, up to its answer's last piece.
  struct Answering {
    std::atomic<int>& now;
    bool counted = true;
    // most_at_once_ only ratchets up: with three workers inside it becomes 3 and stays 3 after
    // they finish.
    Answering(std::atomic<int>& n, std::atomic<int>& most) : now(n) {
      const int mine = ++now;
      for (int seen = most.load(); mine > seen && !most.compare_exchange_weak(seen, mine);) {
      }
    }
    void end() {
      if (counted) --now;
      counted = false;
    }
    ~Answering() { end(); }
  } answering(at_once_, most_at_once_);
  {
    // Taking mu_ before notifying ensures a waiter that just saw a smaller count is already
    // waiting and gets woken.
    std::lock_guard<std::mutex> lock(mu_);  // a request more for those held until they are together
  }
  stop_cv_.notify_all();
  // Holds the answer until r.together answers have been in flight at once; stopping closes without
  // reply.
  if ((r.together > 0 && !wait_until([&] { return most_at_once_.load() >= r.together; })) || !pause(r.delay)) {
    ::close(fd);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  head += "Content-Type: " + r.content_type + "\r\n";
  if (r.chunks.empty()) {
    // declared_length lets the header state a length other than the body's.
    head += "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += "Connection: close\r\n\r\n";
  bool ok = true;
  if (r.chunks.empty()) {
    // The count ends just before the last piece goes out.
    answering.end();
    ok = send_all(fd, head + r.body);
  } else {
    ok = send_all(fd, head);
    int gate = 0;  // releases this answer has used
    for (const auto& c : r.chunks) {
      // The first chunk is never gated; each later one waits for one more release than this answer
      // has used.
      if (r.gated && &c != &r.chunks.front() && !wait_until([&] { return released_ > gate; })) ok = false;
      if (r.gated && &c != &r.chunks.front()) ++gate;
      if (!ok || !pause(r.chunk_pause)) {
        ok = false;
        break;
      }
      char size[32];
      // Chunk sizes are hex: 26 bytes gives "1a\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", c.size());
      if (&c == &r.chunks.back()) answering.end();
      ok = send_all(fd, size + c + "\r\n");
    }
    ok = ok && send_all(fd, "0\r\n\r\n");
  }
  // Each answer ends in exactly one of the two counters.
  ++(ok ? sent_ : broken_);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace bx::testing
