// Mail (`bt_Mail`): one HTML mail with file attachments, sent over SMTP with
// implicit TLS, as a progress stream of status texts.
//
// The account (sender, password, server, port) comes from the settings
// mail.sender, mail.password, mail.smtp_server and mail.smtp_port (465 by
// default); the password is never logged or shown. Certificates: the system
// store plus the setting net.ca_file.
//
// Message: multipart/mixed with the headers From "{name}<{sender}>" (name =
// the address before its "@"; a name outside ASCII is one RFC 2047 word
// followed by a blank), To (the non-blank recipients, each
// "{name}<{entry}>", joined by ","), Subject (RFC 2047 when not ASCII); an
// HTML part, then one application/octet-stream part per file, named by the
// path's last component (RFC 2231 when not plain ASCII). Refused before
// anything is sent: a subject holding a line break, an address holding a
// control character (line break, tab, NUL), "<", ">" or "," (it would forge
// headers, SMTP parameters or extra addresses), an attachment that is not
// a regular file (a folder, a device such as /dev/zero, a pipe: never
// opened in a way that waits), attachments above kMaxAttachmentBytes in all.
// Addresses outside ASCII need a server offering SMTPUTF8.
//
// Time: each wait on the server gives up after `step_timeout`, the whole
// mail after `timeout` (setting mail.timeout, seconds); closing the stream
// (a stopped calculation) ends the running step at once.
//
// Loop thread for the stream; build_mail() and the rest anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bx {
class Stream;
}

namespace bx::tools {

struct MailAccount {
  std::string sender;
  std::string password;
  std::string smtp_server;
  int smtp_port = 465;
  std::string ca_file;  // extra authorities (net.ca_file)
  std::chrono::seconds step_timeout{30};
  std::chrono::seconds timeout{300};  // the whole mail, from connecting to QUIT
};

// The most bytes all attachments of one mail may hold together.
inline constexpr std::size_t kMaxAttachmentBytes = std::size_t{50} << 20;

struct MailContent {
  std::string subject;
  std::string body;  // HTML
  std::vector<std::string> recipients;
  std::vector<std::string> filenames;
};

// The statuses of the stream.
inline constexpr char kMailSent[] = "邮件已发送";
inline constexpr char kMailFailed[] = "邮件发送出错";

// Python's text form of a list of texts: "['a', 'b']", "[]".
std::string py_list_text(const std::vector<std::string>& items);

// The serialised message. Throws std::invalid_argument for a line break in
// the subject or an address refused (see above), std::runtime_error naming
// a file that cannot be attached ("[Errno 2] No such file or directory:
// 'x.pdf'", "[Errno 21] Is a directory: 'docs'", "不是普通文件，不能作为附件:
// '/dev/zero'", "附件总大小超过 50 MB: 'big.zip'"). `boundary` empty: a random
// one.
std::string build_mail(const MailAccount& account, const MailContent& content, const std::string& boundary = "");

// The envelope recipients: the entries that are not blank, trimmed.
std::vector<std::string> envelope_recipients(const std::vector<std::string>& recipients);

// The progress stream: "正在发送邮件到['a@x.cn']", then (the message built
// on the loop: its errors reach the host) "连接邮件服务器", "登录",
// "发送邮件" while the connection, login and send run on the worker pool,
// then "邮件已发送" (also when only QUIT failed after the server accepted the
// mail), or "邮件发送出错" with "邮件无法发送: <why>" in the log (info).
// Closing the stream early cancels the running step; its connection is
// closed as that step returns.
Stream mail_stream(MailAccount account, MailContent content);

// Runs the stream to its end in the calling thread, logging every status;
// "邮件已发送（同步）" on success. Throws what the stream threw (logged with
// "邮件发送过程中发生异常: "), or std::runtime_error("邮件发送出错，请检查配置或网络").
// REQUIRES: not on the event loop's thread.
void send_mail_sync(const MailAccount& account, const MailContent& content);

}  // namespace bx::tools
