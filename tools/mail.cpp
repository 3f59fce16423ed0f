#include "tools/mail.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host/log.h"
#include "host/net/url.h"
#include "host/run/stream.h"
#include "tools/smtp_client.h"

namespace bx::tools {

namespace {

// Base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(const std::string& in) {
  std::string out;
  for (std::size_t off = 0; off < in.size(); off += 57) {
    const std::size_t n = std::min<std::size_t>(57, in.size() - off);
    char buf[80];
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf), reinterpret_cast<const unsigned char*>(in.data() + off),
                              static_cast<int>(n));
    out.append(buf, static_cast<std::size_t>(len));
    out += "\r\n";
  }
  return out;
}

std::string base64_word(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool plain_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// RFC 2047 encoded words of at most 45 bytes of UTF-8 each (whole
// characters), folded onto continuation lines.
std::string encode_header_text(const std::string& text) {
  if (plain_ascii(text) && text.size() <= 900) return text;
  std::string out;
  std::size_t off = 0;
  while (off < text.size()) {
    std::size_t end = std::min(text.size(), off + 45);
    while (end < text.size() && end > off && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + base64_word(text.substr(off, end - off)) + "?=";
    off = end;
  }
  return out;
}

// The part of an address before its first "@" (the whole address without one).
std::string display_name(const std::string& address) { return address.substr(0, address.find('@')); }

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The last component of a path written with "\" or "/".
std::string last_component(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string without_ltr_embedding(std::string s) {
  static const std::string mark = "\xE2\x80\xAA";  // U+202A
  for (std::size_t p; (p = s.find(mark)) != std::string::npos;) s.erase(p, mark.size());
  return s;
}

[[noreturn]] void throw_errno(int e, const std::string& path) {
  throw std::runtime_error("[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'");
}

// The bytes of a regular file. Anything else (a folder, a device, a pipe)
// is refused before it is opened, and the file is opened without waiting
// (a pipe swapped in meanwhile is refused by the second look). `budget`:
// the bytes the attachments may still take; reduced by this file's size.
std::string read_attachment(const std::string& entry, std::size_t& budget) {
  const std::string path = without_ltr_embedding(entry);
  auto check = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("不是普通文件，不能作为附件: '" + path + "'");
    if (static_cast<std::uint64_t>(st.st_size) > budget)
      throw std::runtime_error("附件总大小超过 " + std::to_string(kMaxAttachmentBytes >> 20) + " MB: '" + path + "'");
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_errno(errno, path);
  check(st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw_errno(errno, path);
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  if (::fstat(fd, &st) != 0) throw_errno(errno, path);
  check(st);
  // A file still growing is read up to its budget.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (bytes.size() >= budget) break;
      bytes.resize(std::min(budget, bytes.size() + 65536));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno, path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  budget -= got;
  return bytes;
}

// The display name as a header writes it: as it is when plain ASCII, else
// one RFC 2047 word (without the blanks around it) and a blank before "<".
std::string header_name(const std::string& name) {
  if (plain_ascii(name)) return name;
  return encode_header_text(trim(name)) + " ";
}

// "{name}<{address}>", the name being the part before the first "@".
std::string header_address(const std::string& address) {
  return header_name(display_name(address)) + "<" + address + ">";
}

// Why an address cannot go into the headers or the envelope ("" when it
// can): a control character (line breaks, tabs, NUL) would forge headers or
// commands, "<", ">" would close the address early and add parameters, a
// comma would add addresses.
bool unsafe_address(const std::string& address) {
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',') return true;
  return false;
}

// The filename parameter: quoted when plain ASCII without quotes or
// backslashes, else RFC 2231 (utf-8, percent-encoded).
std::string filename_parameter(const std::string& name) {
  if (plain_ascii(name) && name.find_first_of("\"\\") == std::string::npos) return "filename=\"" + name + "\"";
  return "filename*=utf-8''" + net::percent_encode(name, "!#$&+^`|");
}

std::string random_boundary() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the MIME boundary");
  std::string digits;
  for (unsigned char b : bytes) digits += std::to_string(b % 100 + 100).substr(1);
  return "===============" + digits + "==";
}

// Folds a comma-separated header value after commas to keep lines short.
std::string fold_list(const std::string& name, const std::vector<std::string>& items) {
  std::string out;
  std::size_t line = name.size() + 2;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) {
      out += ',';
      ++line;
      if (line + items[i].size() > 76) {
        out += "\r\n ";
        line = 1;
      }
    }
    out += items[i];
    line += items[i].size();
  }
  return out;
}

// Cancels the connection's waits when the stream's frame goes away.
class CancelOnClose {
 public:
  explicit CancelOnClose(std::shared_ptr<SmtpCancel> cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnClose() { cancel_->cancel(); }
  CancelOnClose(const CancelOnClose&) = delete;
  CancelOnClose& operator=(const CancelOnClose&) = delete;

 private:
  std::shared_ptr<SmtpCancel> cancel_;
};

}  // namespace

std::string py_list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    const std::string& s = items[i];
    const char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    out += q;
    for (unsigned char c : s) {
      if (c == '\\' || c == static_cast<unsigned char>(q)) {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += q;
  }
  return out + "]";
}

std::vector<std::string> envelope_recipients(const std::vector<std::string>& recipients) {
  std::vector<std::string> out;
  for (const auto& r : recipients)
    if (!trim(r).empty()) out.push_back(trim(r));
  return out;
}

std::string build_mail(const MailAccount& account, const MailContent& content, const std::string& boundary_in) {
  if (content.subject.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("邮件主题不能包含换行符");
  if (unsafe_address(account.sender))
    throw std::invalid_argument("发件人地址不能包含换行符、制表符等控制字符或 < > ,: " + py_list_text({account.sender}));
  std::vector<std::string> to;
  for (const auto& r : content.recipients) {
    if (unsafe_address(r))
      throw std::invalid_argument("收件人地址不能包含换行符、制表符等控制字符或 < > ,: " + py_list_text({r}));
    if (!trim(r).empty()) to.push_back(header_address(r));
  }
  // Attachments are read first: a missing file fails before anything else.
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t budget = kMaxAttachmentBytes;
  for (const auto& f : content.filenames) files.emplace_back(last_component(f), read_attachment(f, budget));

  const std::string boundary = boundary_in.empty() ? random_boundary() : boundary_in;
  std::string m;
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "From: " + header_address(account.sender) + "\r\n";
  m += "To: " + fold_list("To", to) + "\r\n";
  m += "Subject: " + encode_header_text(content.subject) + "\r\n";
  m += "\r\n";
  m += "--" + boundary + "\r\n";
  m += "Content-Type: text/html; charset=\"utf-8\"\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  m += base64_lines(content.body);
  for (const auto& [name, bytes] : files) {
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: application/octet-stream\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment; " + filename_parameter(name) + "\r\n\r\n";
    m += base64_lines(bytes);
  }
  m += "\r\n--" + boundary + "--\r\n";
  return m;
}

Stream mail_stream(MailAccount account, MailContent content) {
  std::string first = "正在发送邮件到" + py_list_text(content.recipients);
  co_yield Value(first);
  // Built on the loop; a bad attachment or header ends the stream here.
  const std::string message = build_mail(account, content);
  const std::vector<std::string> rcpts = envelope_recipients(content.recipients);
  auto conn = std::make_shared<std::unique_ptr<SmtpClient>>();
  // Closing the stream (a stopped calculation) ends the step running on the
  // pool at once.
  auto cancel = std::make_shared<SmtpCancel>();
  CancelOnClose cancel_on_close(cancel);
  std::string failure;
  try {
    co_yield Value("连接邮件服务器");
    SmtpOptions options;
    options.step_timeout = account.step_timeout;
    options.deadline = std::chrono::steady_clock::now() + account.timeout;
    options.cancel = cancel;
    options.ca_file = account.ca_file;
    auto connect = [conn, account, options] {
      *conn = std::make_unique<SmtpClient>(account.smtp_server, account.smtp_port, options);
    };
    co_await offload(connect);
    co_yield Value("登录");
    auto login = [conn, account] { (*conn)->login(account.sender, account.password); };
    co_await offload(login);
    co_yield Value("发送邮件");
    auto send = [conn, account, rcpts, message] { (*conn)->send(account.sender, rcpts, message); };
    co_await offload(send);
    // The server accepted the mail: a failing QUIT changes nothing for it.
    auto quit = [conn]() -> std::string {
      std::string why;
      try {
        (*conn)->quit();
      } catch (const std::exception& e) {
        why = e.what();
      }
      conn->reset();
      return why;
    };
    std::string quit_error = co_await offload(quit);
    if (!quit_error.empty()) log::info("邮件已发送，断开连接时出错: " + quit_error);
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "unknown error";
  }
  conn->reset();
  if (!failure.empty()) {
    log::info("邮件无法发送: " + failure);
    co_yield Value(kMailFailed);
  } else {
    co_yield Value(kMailSent);
  }
}

void send_mail_sync(const MailAccount& account, const MailContent& content) {
  std::string last;
  try {
    Stream s = mail_stream(account, content);
    s.drive([&](const Value& v) {
      last = py_str(v);
      log::info(last);
    });
  } catch (const std::exception& e) {
    log::info(std::string("邮件发送过程中发生异常: ") + e.what());
    throw;
  }
  if (last != kMailSent) throw std::runtime_error("邮件发送出错，请检查配置或网络");
  log::info("邮件已发送（同步）");
}

}  // namespace bx::tools
