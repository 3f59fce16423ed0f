#include "update/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace bx::renewal::testing {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes without an entry get the generic phrase "Status".
    default: return "Status";
  }
}

void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has closed return an error instead of raising
    // SIGPIPE; the loop then stops sending.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once listen_fd_ and port_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // Setting stop_ under mu_ means a worker inside wait_for cannot miss the notify between
    // checking its predicate and sleeping.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // The acceptor is joined first, so no new worker is added to workers_ while they are being
  // joined.
  acceptor_.join();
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
  return requests_;
}

LoopbackServer::Response LoopbackServer::lookup(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every target is recorded, routed or not, before its answer is chosen.
  requests_.push_back(path);
  auto it = routes_.find(path);
  if (it != routes_.end()) return it->second;
  Response r;
  r.status = 404;
  r.body = R"({"message":"404 Not Found"})";
  return r;
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms poll limit bounds how long the loop takes to notice stop_.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  std::string request;
  char buf[4096];
  // Reads only up to the blank line ending the head, capped at 64 KiB; request bodies are never
  // read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (stop_ || ::poll(&p, 1, 20) < 0) break;
    if (!(p.revents & POLLIN)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  const auto sp1 = request.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : request.find(' ', sp1 + 1);
  // Without two spaces there is no request target, so the connection closes with no answer.
  if (sp2 == std::string::npos) {
    ::close(fd);
    return;
  }
  const Response r = lookup(request.substr(sp1 + 1, sp2 - sp1 - 1));
  if (r.delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mu_);
    // wait_for returns true only when stop_ became set, and the answer is then dropped.
    if (stop_cv_.wait_for(lock, r.delay, [this] { return stop_.load(); })) {
      lock.unlock();
      ::close(fd);
      return;
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  head += "Content-Type: " + r.content_type + "\r\n";
  // A declared_length larger than the body makes the client see a truncated answer when the
  // connection closes.
  head += "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += "Connection: close\r\n\r\n";
  send_all(fd, head + r.body);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace bx::renewal::testing
