// A small SMTP client over implicit TLS (SMTPS, "TLS from the first byte"),
// for the mail tool. Blocking: each call runs on the calling thread (the
// mail stream runs them on the worker pool).
//
// The server certificate is checked against the system's authorities plus
// an extra PEM bundle (`ca_file`), and must match the host name. Every wait
// (connecting, the TLS handshake, each read or write) gives up after
// `step_timeout` without progress, and the whole connection after
// `deadline`, however slowly a server drips its answers. An SmtpCancel
// handed in ends any wait at once from another thread. Login: AUTH PLAIN
// when the server offers it, else AUTH LOGIN. Message lines are sent with
// CRLF endings and dot-stuffed.
//
// Addresses are refused before they are sent when they hold a control
// character (line breaks and tabs included), "<" or ">": they would end the
// command early and add parameters or commands. An address outside ASCII is
// sent with SMTPUTF8 when the server offers it, else refused.
//
// Errors are std::runtime_error with the server's answer, as
// "(535, '5.7.8 Authentication credentials invalid')", or the network/TLS
// reason. The password never appears in an error text, plain or in the
// encoded forms the login sends (a server may echo them): every occurrence
// is written "***". The connection is closed by the destructor whatever
// happened.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bx::tools {

// Ends the waits of the SmtpClient calls given it, from any thread. Once
// cancelled, it stays cancelled.
class SmtpCancel {
 public:
  SmtpCancel();
  ~SmtpCancel();
  SmtpCancel(const SmtpCancel&) = delete;
  SmtpCancel& operator=(const SmtpCancel&) = delete;
  void cancel();
  int fd() const { return fd_; }  // readable once cancelled

 private:
  int fd_ = -1;
};

struct SmtpOptions {
  std::chrono::seconds step_timeout{30};
  // The whole connection ends by then (the default: never).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::shared_ptr<SmtpCancel> cancel;  // may be null
  std::string ca_file;                 // extra authorities (PEM); "" none
};

class SmtpClient {
 public:
  // Connects, completes the TLS handshake and reads the greeting, then EHLO.
  SmtpClient(const std::string& host, int port, const SmtpOptions& options);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  void login(const std::string& user, const std::string& password);
  // MAIL FROM, one RCPT TO per recipient, DATA with `message` (any line
  // endings; sent as CRLF, dot-stuffed). Addresses are checked (see above)
  // before the first command.
  void send(const std::string& from, const std::vector<std::string>& recipients, const std::string& message);
  // QUIT; the connection is closed afterwards either way.
  void quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One line of a server reply: "250-text" (more lines follow) or "250 text"
// (the last). False for a line that is not one: no three-digit code, or a
// fourth character other than " " or "-".
struct SmtpReplyLine {
  int code = 0;
  std::string text;
  bool more = false;
};
bool parse_smtp_reply_line(std::string_view line, SmtpReplyLine& out);

// A reply may hold at most this many lines and bytes; a server sending more
// is refused ("the server sent an over-long answer").
inline constexpr std::size_t kMaxReplyLines = 1000;
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

// Why `address` cannot stand in MAIL FROM or RCPT TO ("" when it can): a
// control character, "<" or ">", or nothing at all.
std::string smtp_address_problem(const std::string& address);

// `message` with CRLF line endings and every line starting with "." doubled,
// ending with CRLF (the DATA body without the final ".").
std::string smtp_data(const std::string& message);

}  // namespace bx::tools
