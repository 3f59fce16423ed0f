/*
 * Speaks SMTP over TLS from the first byte on a non-blocking socket. The constructor connects with
 * connect_tcp, runs the handshake, reads the 220 greeting and sends EHLO, keeping the upper-cased
 * extension lines that login and send consult. Every socket wait, whether connecting or inside
 * tls(), goes through one Waiter, which bounds it by the per-step limit, the overall deadline and
 * the cancel eventfd. Impl::command writes a line and reads a possibly multi-line reply through
 * read_line's buffer. It fails on an unexpected code, with the reply text passed through the
 * secrets mask that login fills, so login must run before send for send's errors to be masked.
 */
#include "tools/smtp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "host/log.h"

namespace bx::tools {

namespace {

// Every error in this file leaves as std::runtime_error, the type the constructor's handshake
// catch relies on.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Takes only the oldest queued OpenSSL error, then empties the queue so a later call sees none; ""
// when the queue was already empty.
std::string ssl_error_text() {
  unsigned long e = ERR_get_error();
  if (!e) return "";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

std::string base64(const std::string& in) {
  // EVP_EncodeBlock writes 4 bytes per started 3 input bytes plus a NUL: 5 input bytes need
  // 4*((5+2)/3)+1 = 9, and the resize to the returned 8 drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The time limits and the cancel handle of one connection: every wait for
// the socket goes through wait().
struct Waiter {
  std::chrono::seconds step;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<SmtpCancel> cancel;

  // Waits until `fd` is ready for `events`; throws on the step's time limit,
  // the deadline or a cancel.
  void wait(int fd, short events, const char* doing) const {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) fail(std::string("the mail took too long (deadline reached while ") + doing + ")");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Records whether the deadline, not the step, sets this poll's limit: with 10 s left and a 30
    // s step, the poll waits 10 s and a timeout is reported as the deadline.
    const bool by_deadline = left < step;
    const auto limit = std::min<std::chrono::milliseconds>(left, step);
    // With no cancel handle the second entry gets fd -1, which poll ignores.
    pollfd p[2] = {{fd, events, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
    int r;
    do {
      // Retried after signals with the same full limit; a limit under one millisecond still polls
      // 1 ms, because 0 would return at once.
      r = ::poll(p, 2, static_cast<int>(std::max<std::int64_t>(1, limit.count())));
    } while (r < 0 && errno == EINTR);
    if (r < 0) fail(std::string(doing) + ": " + std::strerror(errno));
    // A cancel wins even when the socket became ready in the same poll; nothing reads the eventfd,
    // so every later wait fails too.
    if (p[1].revents) fail("cancelled");
    if (r == 0) {
      if (by_deadline) fail(std::string("the mail took too long (deadline reached while ") + doing + ")");
      fail(std::string("timed out ") + doing);
    }
  }
};

// A TCP connection to host:port, non-blocking.
int connect_tcp(const std::string& host, int port, const Waiter& waiter) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) fail("[Errno " + std::to_string(rc) + "] " + gai_strerror(rc) + ": '" + host + "'");
  // Frees the address list on every exit, including the throws below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(res, ::freeaddrinfo);
  std::string last = "no address for " + host;
  // Addresses are tried in resolver order, and the first that connects is returned.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) continue;
    int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    // A connect that completed at once (r == 0) skips the wait.
    if (r != 0 && errno == EINPROGRESS) {
      try {
        // A timeout or cancel ends the whole connect, not just this address: the socket is closed
        // and the error rethrown.
        waiter.wait(s, POLLOUT, ("connecting to " + host + ":" + std::to_string(port)).c_str());
      } catch (...) {
        ::close(s);
        throw;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err ? -1 : 0;
      errno = err;
    }
    if (r != 0) {
      last = "[Errno " + std::to_string(errno) + "] " + std::strerror(errno);
      ::close(s);
      continue;
    }
    return s;
  }
  // Reached when no address connected; if no socket could even be created, last still says "no
  // address for" the host.
  fail(last);
}

// Every occurrence of each of `secrets` in `text` written "***".
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    // Empty secrets are skipped above because they would match everywhere; stepping past the
    // inserted "***" keeps a secret made of asterisks from matching it again.
    for (std::size_t p = 0; (p = text.find(secret, p)) != std::string::npos;) {
      text.replace(p, secret.size(), "***");
      p += 3;
    }
  }
  return text;
}

bool plain_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // texts after the code
  std::string text() const {
    std::string t;
    // Lines are joined by "\n" with none before the first: {"a","b"} gives "a\nb".
    for (std::size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
    return t;
  }
};

}  // namespace

struct SmtpClient::Impl {
  // ssl is declared after ctx, so it is destroyed first.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{nullptr, SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  int fd = -1;
  Waiter waiter;
  std::string host;
  // Bytes received but not yet returned as a line; they may already hold the start of the next
  // reply.
  std::string inbuf;
  std::vector<std::string> extensions;  // EHLO lines, upper case
  // The password and the forms the login sends it in, longest first: masked
  // in every error text.
  std::vector<std::string> secrets;

  // Frees ssl before closing the socket it runs on.
  ~Impl() {
    if (ssl) SSL_shutdown(ssl.get());  // one try: the socket never blocks
    ssl.reset();
    if (fd >= 0) ::close(fd);
  }

  // Used for server replies, which may echo credentials; local errors call fail directly.
  [[noreturn]] void fail_masked(const std::string& what) const { fail(masked(what, secrets)); }

  // Runs one TLS operation to completion, waiting whenever it needs the
  // socket. Returns its positive result.
  template <typename Op>
  int tls(Op op, const char* doing) {
    while (true) {
      // Clearing the error queue and errno before each try keeps SSL_get_error and the errno test
      // from reading stale values. WANT_READ and WANT_WRITE mean the socket is not ready, so the
      // same call is repeated after a wait. SYSCALL with errno 0 is an EOF without close_notify
      // and is reported like a clean close.
      ERR_clear_error();
      errno = 0;
      const int r = op();
      if (r > 0) return r;
      const int e = SSL_get_error(ssl.get(), r);
      if (e == SSL_ERROR_WANT_READ) {
        waiter.wait(fd, POLLIN, doing);
      } else if (e == SSL_ERROR_WANT_WRITE) {
        waiter.wait(fd, POLLOUT, doing);
      } else if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
        fail(std::string("Connection unexpectedly closed while ") + doing);
      } else if (e == SSL_ERROR_SYSCALL) {
        fail(std::string(doing) + ": " + std::strerror(errno));
      } else {
        const std::string why = ssl_error_text();
        fail(std::string(doing) + ": " + (why.empty() ? "TLS error" : why));
      }
    }
  }

  void write_all(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - off, 1 << 20));
      // off advances only after tls returns, so an SSL_write retried after a wait gets the same
      // pointer and length.
      off += static_cast<std::size_t>(tls([&] { return SSL_write(ssl.get(), data.data() + off, chunk); }, "sending"));
    }
  }

  std::string read_line() {
    while (true) {
      // Only CRLF ends a line; a bare LF stays inside it.
      auto nl = inbuf.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = inbuf.substr(0, nl);
        inbuf.erase(0, nl + 2);
        return line;
      }
      // Once more than 1 MiB has gathered without a CRLF, reading stops, which bounds inbuf.
      if (inbuf.size() > 1 << 20) fail("the server sent an over-long line");
      char buf[4096];
      // tls returns only positive counts, so n is never zero or negative here.
      const int n = tls([&] { return SSL_read(ssl.get(), buf, sizeof buf); }, "reading the server's answer");
      inbuf.append(buf, static_cast<std::size_t>(n));
    }
  }

  Reply read_reply() {
    Reply r;
    std::size_t bytes = 0;
    while (true) {
      std::string line = read_line();
      SmtpReplyLine parsed;
      if (!parse_smtp_reply_line(line, parsed)) fail("the server sent a malformed answer");
      bytes += line.size();
      // The line limit counts lines already kept, so the 1001st line fails; the byte total
      // includes the current line.
      if (r.lines.size() >= kMaxReplyLines || bytes > kMaxReplyBytes) fail("the server sent an over-long answer");
      r.code = parsed.code;
      r.lines.push_back(std::move(parsed.text));
      // A line without "-" after the code ends the reply; the kept code is that last line's.
      if (!parsed.more) return r;
    }
  }

  // Sends `command` (without CRLF) and checks the reply's code.
  Reply command(const std::string& command, int expect, int also = 0) {
    write_all(command + "\r\n");
    Reply r = read_reply();
    if (r.code != expect && (also == 0 || r.code != also)) fail_masked(describe(r));
    return r;
  }

  bool offers(const std::string& extension) const {
    for (const auto& e : extensions)
      if (e == extension || e.rfind(extension + " ", 0) == 0) return true;
    return false;
  }

  static std::string describe(const Reply& r) { return "(" + std::to_string(r.code) + ", '" + r.text() + "')"; }
};

// The counter starts at 0, so fd() becomes readable only once cancel() adds to it.
SmtpCancel::SmtpCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) fail(std::string("eventfd: ") + std::strerror(errno));
}

SmtpCancel::~SmtpCancel() { ::close(fd_); }

void SmtpCancel::cancel() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

SmtpClient::SmtpClient(const std::string& host, int port, const SmtpOptions& options) : impl_(new Impl) {
  Impl& m = *impl_;
  m.host = host;
  m.waiter = Waiter{options.step_timeout, options.deadline, options.cancel};
  m.ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!m.ctx) fail("TLS context: " + ssl_error_text());
  // Refuses protocol versions older than TLS 1.2.
  SSL_CTX_set_min_proto_version(m.ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(m.ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(m.ctx.get());
  // An empty ca_file adds nothing; an unreadable one fails before any connection is made.
  if (!options.ca_file.empty() && SSL_CTX_load_verify_locations(m.ctx.get(), options.ca_file.c_str(), nullptr) != 1)
    fail("cannot read the certificate authorities in " + options.ca_file + ": " + ssl_error_text());
  // The connect shares the Waiter, so it counts against the same deadline as later reads.
  m.fd = connect_tcp(host, port, m.waiter);
  m.ssl.reset(SSL_new(m.ctx.get()));
  SSL_set_fd(m.ssl.get(), m.fd);
  SSL_set_tlsext_host_name(m.ssl.get(), host.c_str());
  // Host names and IP addresses are both checked against the certificate.
  X509_VERIFY_PARAM* param = SSL_get0_param(m.ssl.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // set1_ip_asc succeeds only when host parses as an IP address, which is then matched; otherwise
  // host becomes the name to match.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) SSL_set1_host(m.ssl.get(), host.c_str());
  try {
    m.tls([&] { return SSL_connect(m.ssl.get()); }, "in the TLS handshake");
  } catch (const std::runtime_error&) {
    // The verify result separates a rejected certificate from a network failure; any other error
    // is rethrown unchanged.
    long v = SSL_get_verify_result(m.ssl.get());
    if (v != X509_V_OK)
      fail(std::string("[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: ") +
           X509_verify_cert_error_string(v));
    throw;
  }
  Reply greeting = m.read_reply();
  if (greeting.code != 220) fail(Impl::describe(greeting));
  char name[256] = "localhost";
  ::gethostname(name, sizeof name - 1);
  Reply ehlo = m.command(std::string("EHLO ") + name, 250);
  // The first EHLO line is the server's greeting text, so extensions start with the second.
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string e = ehlo.lines[i];
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m.extensions.push_back(e);
  }
}

SmtpClient::~SmtpClient() = default;

void SmtpClient::login(const std::string& user, const std::string& password) {
  Impl& m = *impl_;
  std::string auth;
  for (const auto& e : m.extensions)
    if (e.rfind("AUTH", 0) == 0) auth = " " + e + " ";
  if (auth.empty()) fail("SMTP AUTH extension not supported by server.");
  // The AUTH PLAIN payload is NUL, user, NUL, password, base64-encoded.
  const std::string plain = base64(std::string(1, '\0') + user + std::string(1, '\0') + password);
  m.secrets = {plain, base64(password), password};
  // Longest first, because masked applies secrets in order: a password found inside one of its
  // encodings would otherwise be masked first, leaving the encoding unmatched.
  std::sort(m.secrets.begin(), m.secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& s : m.secrets) log::redact(s);
  // PLAIN is preferred whenever it is offered. LOGIN takes three exchanges, each answered 334
  // until the password gets 235.
  if (auth.find(" PLAIN ") != std::string::npos) {
    m.command("AUTH PLAIN " + plain, 235);
  } else if (auth.find(" LOGIN ") != std::string::npos) {
    m.command("AUTH LOGIN", 334);
    m.command(base64(user), 334);
    m.command(base64(password), 235);
  } else {
    fail("No suitable authentication method found.");
  }
}

void SmtpClient::send(const std::string& from, const std::vector<std::string>& recipients, const std::string& message) {
  Impl& m = *impl_;
  // Every address is checked before the first command, so a bad one sends nothing.
  if (recipients.empty()) fail("no recipients");
  bool ascii = true;
  auto check = [&](const std::string& address) {
    const std::string why = smtp_address_problem(address);
    if (!why.empty()) fail(why);
    // One non-ASCII address anywhere makes the whole transaction SMTPUTF8.
    ascii = ascii && plain_ascii(address);
  };
  check(from);
  for (const auto& to : recipients) check(to);
  std::string mail_from = "MAIL FROM:<" + from + ">";
  if (!ascii) {
    if (!m.offers("SMTPUTF8"))
      fail("服务器不支持 SMTPUTF8，不能发送含非 ASCII 字符的地址");
    mail_from += " SMTPUTF8";
  }
  m.command(mail_from, 250);
  for (const auto& to : recipients) m.command("RCPT TO:<" + to + ">", 250, 251);
  m.command("DATA", 354);
  m.write_all(smtp_data(message));
  // smtp_data always ends with CRLF, so "." starts a line and ends the data; only this line gets
  // the 250 reply.
  m.command(".", 250);
}

void SmtpClient::quit() {
  Impl& m = *impl_;
  m.command("QUIT", 221);
}

std::string smtp_address_problem(const std::string& address) {
  if (address.empty()) return "an empty address";
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7F)
      return "a control character in the address " + nlohmann::json(address).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (c == '<' || c == '>')
      return "\"<\" or \">\" in the address " + nlohmann::json(address).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
  return "";
}

bool parse_smtp_reply_line(std::string_view line, SmtpReplyLine& out) {
  if (line.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  // A bare "250" is a valid last line with empty text.
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return false;
  out.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  out.more = line.size() > 3 && line[3] == '-';
  // "250-SIZE 100" gives code 250, more true and text "SIZE 100".
  out.text = line.size() > 4 ? std::string(line.substr(4)) : std::string();
  return true;
}

std::string smtp_data(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 40 + 4);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    // A leading "." is doubled so the server does not read it as the end of data: ".x" becomes
    // "..x".
    if (line_start && c == '.') out += '.';
    if (c == '\r' || c == '\n') {
      // CRLF, lone CR and lone LF each become one CRLF: "a\r\n\nb" gives "a\r\n\r\nb\r\n".
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    out += c;
    line_start = false;
  }
  // Adds a final CRLF unless the message already ended with a line break; an empty message gives
  // just CRLF.
  if (!line_start || out.empty()) out += "\r\n";
  return out;
}

}  // namespace bx::tools
