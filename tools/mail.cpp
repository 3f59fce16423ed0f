#include "tools/mail.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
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

std::string read_attachment(const std::string& entry) {
  const std::string path = without_ltr_embedding(entry);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno ? errno : ENOENT;
    throw std::runtime_error("[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'");
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
  return s.str();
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
  auto has_break = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  if (has_break(content.subject)) throw std::invalid_argument("邮件主题不能包含换行符");
  if (has_break(account.sender)) throw std::invalid_argument("发件人地址不能包含换行符");
  std::vector<std::string> to;
  for (const auto& r : content.recipients) {
    if (has_break(r)) throw std::invalid_argument("收件人地址不能包含换行符: " + py_list_text({r}));
    if (!trim(r).empty()) to.push_back(display_name(r) + "<" + r + ">");
  }
  // Attachments are read first: a missing file fails before anything else.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : content.filenames) files.emplace_back(last_component(f), read_attachment(f));

  const std::string boundary = boundary_in.empty() ? random_boundary() : boundary_in;
  std::string m;
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "From: " + display_name(account.sender) + "<" + account.sender + ">\r\n";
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
  std::string failure;
  try {
    co_yield Value("连接邮件服务器");
    auto connect = [conn, account] {
      SmtpOptions o;
      o.step_timeout = account.step_timeout;
      o.ca_file = account.ca_file;
      *conn = std::make_unique<SmtpClient>(account.smtp_server, account.smtp_port, o);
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
