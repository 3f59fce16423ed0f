// Mail: the message as python3's email package reads it, and the stream
// against aiosmtpd serving implicit TLS with a throw-away certificate
// authority (login, refused password, unknown authority, wrong host name,
// a server that drops QUIT, missing attachments).
#include "tools/mail.h"
#include "tools/smtp_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/log.h"
#include "host/run/stream.h"
#include "host/testing/files.h"
#include "host/testing/process.h"

namespace bx::tools {
namespace {

using bx::testing::read_file;
using bx::testing::run_program;
using bx::testing::TempDir;
using bx::testing::write_file;

const char kPython[] = "/usr/bin/python3";

bool have_aiosmtpd() { return run_program({kPython, "-c", "import aiosmtpd"}).exit_code == 0; }

// A throw-away authority and a server certificate for "localhost".
struct Certificates {
  TempDir dir{"mail_ca"};
  Certificates() {
    auto sh = [](const std::string& script) {
      if (run_program({"/bin/sh", "-c", script}).exit_code != 0) throw std::runtime_error("openssl failed: " + script);
    };
    const std::string d = dir.path().string();
    sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 "
       "-subj '/CN=Throw-away Test CA' 2>/dev/null");
    sh("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj '/CN=localhost' "
       "2>/dev/null && printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext && "
       "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 "
       "-extfile ext 2>/dev/null");
  }
  // The authority's certificate, handed over as MailAccount::ca_file or SmtpOptions::ca_file so
  // that verification trusts the test server.
  std::string ca() const { return (dir / "ca.pem").string(); }
};

// tools/testdata/smtp_server.py, killed when the test ends.
class SmtpServer {
 public:
  // Passes the server certificate, its key, the output folder and the one account and password the
  // server accepts; drop_quit adds --drop-quit. The child's first output line must be its port: an
  // empty line maps to 0 and throws below, and a non-numeric one makes std::stoi throw.
  SmtpServer(const Certificates& certs, bool drop_quit = false) {
    std::vector<std::string> argv = {kPython,
                                     std::string(TOOLS_TESTDATA) + "/smtp_server.py",
                                     (certs.dir / "srv.pem").string(),
                                     (certs.dir / "srv.key").string(),
                                     out_.path().string(),
                                     "analyst@example.cn",
                                     "right-password"};
    if (drop_quit) argv.push_back("--drop-quit");
    server_.emplace(argv);
    if (!server_->started()) throw std::runtime_error("spawn");
    const std::string& line = server_->first_line();
    port_ = line.empty() ? 0 : std::stoi(line);
    if (!port_) throw std::runtime_error("the SMTP server did not start");
  }
  int port() const { return port_; }
  // The n-th mail the server stored, e.g. mail(1, ".json") for its envelope and mail(1, ".eml")
  // for the message itself.
  std::filesystem::path mail(int n, const std::string& ext) const {
    return out_ / ("mail-" + std::to_string(n) + ext);
  }

 private:
  TempDir out_{"mail_out"};
  std::optional<testing::ServerChild> server_;  // stopped before out_ is removed
  int port_ = 0;
};

// tools/testdata/smtp_peer.py: a hand-written peer, polite or hostile
// (echoing the login, dripping its greeting), recording every line it gets.
class SmtpPeer {
 public:
  // The same start-up as SmtpServer, with the peer's flags appended after the password (e.g.
  // --echo-auth, --drip 0.1, --smtputf8); only the port line is checked here, not started().
  SmtpPeer(const Certificates& certs, std::vector<std::string> flags = {}) {
    std::vector<std::string> argv = {kPython, std::string(TOOLS_TESTDATA) + "/smtp_peer.py",
                                     (certs.dir / "srv.pem").string(), (certs.dir / "srv.key").string(),
                                     out_.path().string(), "analyst@example.cn", "pw1"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    server_.emplace(argv);
    const std::string& line = server_->first_line();
    port_ = line.empty() ? 0 : std::stoi(line);
    if (!port_) throw std::runtime_error("the SMTP peer did not start");
  }
  int port() const { return port_; }
  // The lines the peer received, decoded.
  std::vector<std::string> transcript() const {
    std::vector<std::string> out;
    // transcript.txt holds one JSON string per line; each is parsed back to the raw line with its
    // CRLF, which is why the SMTPUTF8 check below compares against a line ending in "\r\n".
    std::istringstream in(read_file(out_ / "transcript.txt"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line).get<std::string>());
    return out;
  }
  // The n-th stored message as raw text, compared byte for byte in DotLinesArriveWhole.
  std::string mail(int n) const { return read_file(out_ / ("mail-" + std::to_string(n) + ".eml")); }

 private:
  TempDir out_{"smtp_peer"};
  std::optional<testing::ServerChild> server_;
  int port_ = 0;
};

// python3's reading of a message file: headers, the HTML text, attachments.
nlohmann::json parse_with_python(const std::filesystem::path& eml) {
  // Reads with email.policy.default, so headers come back decoded; non-text parts are decoded as
  // latin-1, one character per byte, so binary content can pass through JSON and be compared with
  // the bytes written.
  const char* script = R"(
import email, email.policy, json, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
out = {'from': str(m['From']), 'to': str(m['To']), 'subject': str(m['Subject']),
       'type': m.get_content_type(), 'parts': []}
for p in m.iter_parts():
    out['parts'].append({'type': p.get_content_type(), 'filename': p.get_filename(),
                         'content': p.get_content() if p.get_content_maintype() == 'text'
                                    else p.get_content().decode('latin-1')})
print(json.dumps(out))
)";
  // Whatever the script prints is parsed as JSON; if it prints nothing, nlohmann::json::parse
  // throws.
  auto r = run_program({kPython, "-c", script, eml.string()});
  return nlohmann::json::parse(r.out);
}

// Collects each yielded value as its py_str text. An exception ends the collection; its what()
// goes to *error when that is given, and the values yielded before it are still returned (see
// MissingAttachmentFailsAfterTheFirstStatus).
std::vector<std::string> drive(Stream s, std::string* error = nullptr) {
  std::vector<std::string> out;
  try {
    s.drive([&](const Value& v) { out.push_back(py_str(v)); });
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return out;
}

// Sends the log to brivex.log in a fresh temporary folder while it lives, and its destructor
// resets the log file to "", so text() holds only what was logged in between.
class LogFile {
 public:
  LogFile() : dir_("mail_log") { log::set_file((dir_ / "brivex.log").string()); }
  ~LogFile() { log::set_file(""); }
  std::string text() const { return read_file(dir_ / "brivex.log"); }

 private:
  TempDir dir_;
};

// Each case gives a line, whether the parser accepts it, and the code, text and continuation flag
// expected: "-" after the code sets more, a bare "220" is accepted with empty text, and fewer than
// three digits, letters, a non-digit in the code or "_" as separator are refused.
TEST(SmtpReplyLine, CodesTextsAndRefusals) {
  struct {
    const char* line;
    bool ok;
    int code;
    const char* text;
    bool more;
  } cases[] = {
      {"250-smtp.example.com", true, 250, "smtp.example.com", true},
      {"250 OK", true, 250, "OK", false},
      {"220", true, 220, "", false},
      {"535 5.7.8 Authentication credentials invalid", true, 535, "5.7.8 Authentication credentials invalid", false},
      {"25", false, 0, "", false},
      {"abc hello", false, 0, "", false},
      {"2x0 OK", false, 0, "", false},
      {"250_OK", false, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SmtpReplyLine r;
    ASSERT_EQ(parse_smtp_reply_line(c.line, r), c.ok);
    // Nothing in r is checked for a refused line.
    if (!c.ok) continue;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.more, c.more);
  }
}

// The DATA body on its own: every line starting with "." gets a second one,
// whatever the line endings, so no line of a message can end the DATA early.
TEST(SmtpDataTest, DotStuffingAndLineEndings) {
  struct {
    const char* name;
    std::string message, data;
  } cases[] = {
      {"a dot line", ".hidden\r\n", "..hidden\r\n"},
      {"the end marker inside", "a\r\n.\r\nQUIT\r\n", "a\r\n..\r\nQUIT\r\n"},
      {"after a bare LF", "a\n.b", "a\r\n..b\r\n"},
      {"after a bare CR", "a\r.b", "a\r\n..b\r\n"},
      {"dots later in a line", "a.b\r\n", "a.b\r\n"},
      {"two dots", "..\r\n", "...\r\n"},
      {"no final line break", "x", "x\r\n"},
      {"empty", "", "\r\n"},
  };
  // The cases show a bare LF or CR turning into CRLF, a final CRLF added when missing, and empty
  // input becoming a single CRLF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(smtp_data(c.message), c.data);
  }
}

// The envelope's own check, whatever the message layer let through.
TEST(SmtpAddressTest, RefusedCharacters) {
  // Non-ASCII local parts pass at this layer; line breaks, a tab, "<" or ">", an embedded NUL (the
  // 9-byte string), DEL and the empty address are all refused.
  struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"boss@example.cn", true},
      {"张三@example.cn", true},
      {"a@x.cn\rBcc: b@y.cn", false},
      {"a@x.cn\nRCPT TO:<b@y.cn>", false},
      {"x@y.org>\tNOTIFY=NEVER", false},
      {"x@y.org> NOTIFY=NEVER", false},
      {"<x@y.org", false},
      {std::string("x@y.org\0z", 9), false},
      {"a\x7f@x.cn", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // smtp_address_problem gives an empty text for an accepted address and otherwise the reason,
    // which is printed when the expectation fails.
    EXPECT_EQ(smtp_address_problem(c.address).empty(), c.ok) << smtp_address_problem(c.address);
  }
}

// py_list_text follows Python's repr: single quotes unless an item holds one (then double quotes),
// backslashes doubled, a tab as \t, non-ASCII kept as it is. envelope_recipients trims each entry
// and drops the blank ones.
TEST(MailTextTest, ListTextAndEnvelope) {
  struct {
    std::vector<std::string> items;
    std::string text;
  } cases[] = {
      {{}, "[]"},
      {{"a@x.cn", "b@y.cn"}, "['a@x.cn', 'b@y.cn']"},
      {{"O'Neil@x.cn"}, "[\"O'Neil@x.cn\"]"},
      {{"a\\b", "tab\t"}, "['a\\\\b', 'tab\\t']"},
      {{"张三@x.cn"}, "['张三@x.cn']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(py_list_text(c.items), c.text);
  }
  EXPECT_EQ(envelope_recipients({" a@x.cn ", "", "  ", "b@y.cn"}), (std::vector<std::string>{"a@x.cn", "b@y.cn"}));
}

TEST(MailTextTest, MessageAsPythonReadsIt) {
  TempDir dir("mail_build");
  write_file(dir / "报表 2024.csv", "a,b\n1,2\n");
  write_file(dir / "plain.txt", ".starts with a dot\n");
  MailAccount account;
  account.sender = "analyst@example.cn";
  MailContent content;
  // A long non-ASCII subject that must come back equal through RFC 2047 encoding and any folding
  // of the header.
  content.subject = "月度报表：第三季度汇总（请查收）附带一段足够长的标题文字以便折行";
  content.body = "<h1>你好</h1><p>见附件</p>";
  content.recipients = {"boss@example.cn", "  ", " team@example.cn "};
  // The first path starts with an invisible U+202A, as pasted from Explorer.
  content.filenames = {"\xE2\x80\xAA" + (dir / "报表 2024.csv").string(), (dir / "plain.txt").string()};
  // No boundary passed, so build_mail chooses a random one.
  write_file(dir / "m.eml", build_mail(account, content));
  auto m = parse_with_python(dir / "m.eml");
  EXPECT_EQ(m["from"], "analyst <analyst@example.cn>");
  EXPECT_EQ(m["subject"], content.subject);
  EXPECT_EQ(m["type"], "multipart/mixed");
  ASSERT_EQ(m["parts"].size(), 3u);
  EXPECT_EQ(m["parts"][0]["type"], "text/html");
  EXPECT_EQ(m["parts"][0]["content"], content.body);
  // The name is the path's last component without the leading invisible character, and the content
  // proves the file was found despite that prefix.
  EXPECT_EQ(m["parts"][1]["filename"], "报表 2024.csv");
  EXPECT_EQ(m["parts"][1]["content"], "a,b\n1,2\n");
  EXPECT_EQ(m["parts"][2]["filename"], "plain.txt");
  EXPECT_EQ(m["parts"][2]["content"], ".starts with a dot\n");
  // Blank entries are left out of To; the others keep their blanks.
  const std::string raw = read_file(dir / "m.eml");
  // Checked on the raw file because Python would normalise the header: the display name shows no
  // blanks while the address keeps them.
  EXPECT_NE(raw.find("To: boss<boss@example.cn>, team< team@example.cn >"), std::string::npos) << raw.substr(0, 400);
  // Python reads a raw 8-bit name too; the message itself is 7-bit
  // throughout (a server without 8BITMIME takes it), names beyond ASCII in
  // RFC 2231's form.
  EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }), 0);
  // RFC 2231 form: charset utf-8, empty language, each byte percent-encoded, the blank as %20.
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename*=utf-8''%E6%8A%A5%E8%A1%A8%202024.csv\r\n"),
            std::string::npos);
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename=\"plain.txt\"\r\n"), std::string::npos);

  // A CRLF in the subject would add a Bcc header, so it is refused with std::invalid_argument, as
  // is the recipient below.
  content.subject = "报表\r\nBcc: everyone@example.cn";
  EXPECT_THROW(build_mail(account, content), std::invalid_argument);
  content.subject = "ok";
  content.recipients = {"a@x.cn\r\nBcc: b@y.cn"};
  EXPECT_THROW(build_mail(account, content), std::invalid_argument);
  content.recipients = {"a@x.cn"};
  // A nonexistent attachment gives std::runtime_error in Python's errno wording with the path
  // quoted.
  content.filenames = {(dir / "missing.pdf").string()};
  try {
    build_mail(account, content);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + (dir / "missing.pdf").string() + "'");
  }
}

// The message layer's own checks: every refused address and attachment
// fails build_mail() before anything could be sent.
TEST(MailTextTest, UnsafeAddressesAndAttachmentsAreRefused) {
  TempDir dir("mail_refuse");
  write_file(dir / "ok.txt", "x");
  std::filesystem::create_directory(dir / "folder");
  // A named pipe: opening it for reading would wait for a writer, so this test would hang unless
  // build_mail refused it by its type instead of opening it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  MailAccount account;
  account.sender = "analyst@example.cn";
  // Each bad address follows a good one, so the check has to cover every entry; the list also
  // holds a comma (two addresses in one entry) and an embedded NUL (the 8-byte string).
  for (const std::string r : {std::string("a@x.cn\rBcc: b@y.cn"), std::string("x@y.org>\tNOTIFY=NEVER"),
                              std::string("x@y.org> NOTIFY=NEVER"), std::string("a@x.cn,b@y.cn"),
                              std::string("a@x.cn\0b", 8), std::string("<a@x.cn")}) {
    SCOPED_TRACE(r);
    MailContent c;
    c.recipients = {"ok@x.cn", r};
    EXPECT_THROW(build_mail(account, c), std::invalid_argument);
  }
  MailAccount bad_sender = account;
  bad_sender.sender = "a@x.cn\rBcc: b@y.cn";
  // The sender is checked as well, even with empty content.
  EXPECT_THROW(build_mail(bad_sender, MailContent{}), std::invalid_argument);

  struct {
    std::string path, error;
  } files[] = {
      {(dir / "folder").string(), "[Errno 21] Is a directory: '" + (dir / "folder").string() + "'"},
      {(dir / "pipe").string(), "不是普通文件，不能作为附件: '" + (dir / "pipe").string() + "'"},
      {"/dev/zero", "不是普通文件，不能作为附件: '/dev/zero'"},
  };
  // Each bad path follows a good file, and the error names only the bad one: Errno 21 for the
  // folder, the not-regular-file text for the pipe and /dev/zero.
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    MailContent c;
    c.recipients = {"ok@x.cn"};
    c.filenames = {(dir / "ok.txt").string(), f.path};
    try {
      build_mail(account, c);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), f.error);
    }
  }
  // The attachments' sizes add up against one budget.
  const std::string half(kMaxAttachmentBytes / 2 + 1, 'x');
  write_file(dir / "a.bin", half);
  write_file(dir / "b.bin", half);
  MailContent c;
  c.filenames = {(dir / "a.bin").string()};
  // c has no recipients; build_mail accepts that.
  EXPECT_NO_THROW(build_mail(account, c));
  c.filenames.push_back((dir / "b.bin").string());
  try {
    build_mail(account, c);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "附件总大小超过 50 MB: '" + (dir / "b.bin").string() + "'");
  }
}

// Names outside ASCII as RFC 2047 words python's reader turns back.
TEST(MailTextTest, NonAsciiDisplayNames) {
  TempDir dir("mail_names");
  MailAccount account;
  account.sender = "分析师@example.cn";
  MailContent c;
  c.recipients = {"张三@example.cn", "boss@example.cn"};
  // Non-ASCII local parts become encoded-word names followed by a blank before "<"; the ASCII name
  // "boss" has no blank, and the To entries are joined by "," alone.
  const std::string m = build_mail(account, c);
  EXPECT_NE(m.find("From: =?utf-8?b?5YiG5p6Q5biI?= <分析师@example.cn>\r\n"), std::string::npos) << m.substr(0, 300);
  EXPECT_NE(m.find("To: =?utf-8?b?5byg5LiJ?= <张三@example.cn>,boss<boss@example.cn>\r\n"), std::string::npos)
      << m.substr(0, 300);
  write_file(dir / "m.eml", m);
  // Prints the display name and address of every From and To address; Python decodes the encoded
  // words back to the original names.
  const char* script = R"(
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for h in ('From', 'To'):
    for a in m[h].addresses:
        print(a.display_name, a.addr_spec)
)";
  EXPECT_EQ(run_program({kPython, "-c", script, (dir / "m.eml").string()}).out,
            "分析师 分析师@example.cn\n张三 张三@example.cn\nboss boss@example.cn\n");
}

class MailStreamTest : public ::testing::Test {
 protected:
  // Tests are skipped without aiosmtpd; the certificates are built once, on first use, and shared
  // by every test of this fixture and of SmtpClientTest for the rest of the run.
  void SetUp() override {
    if (!have_aiosmtpd()) GTEST_SKIP() << "python3-aiosmtpd not installed";
    if (!certs_) certs_ = new Certificates();
  }
  // The credentials smtp_server.py is started with, the throw-away authority as ca_file, and a 5 s
  // step_timeout so that a stuck step fails quickly; timeout keeps its default.
  MailAccount account(const SmtpServer& server) const {
    MailAccount a;
    a.sender = "analyst@example.cn";
    a.password = "right-password";
    a.smtp_server = "localhost";
    a.smtp_port = server.port();
    a.ca_file = certs_->ca();
    a.step_timeout = std::chrono::seconds(5);
    return a;
  }
  static Certificates* certs_;
};
Certificates* MailStreamTest::certs_ = nullptr;

TEST_F(MailStreamTest, SendsOverImplicitTls) {
  SmtpServer server(*certs_);
  TempDir dir("mail_att");
  // The length 17 keeps the bytes after the embedded NUL.
  const std::string bytes("PK\x03\x04 binary \x00 end\x7f", 17);
  write_file(dir / "数据.xlsx", bytes);
  MailContent c;
  c.subject = "周报";
  c.body = "<b>本周</b>";
  c.recipients = {"boss@example.cn", " ", "team@example.cn"};
  c.filenames = {(dir / "数据.xlsx").string()};
  LogFile log;
  auto values = drive(mail_stream(account(server), c));
  // The first status quotes the recipients as given, blank " " included, while rcpt_tos below
  // leaves it out.
  EXPECT_EQ(values, (std::vector<std::string>{"正在发送邮件到['boss@example.cn', ' ', 'team@example.cn']", "连接邮件服务器",
                                              "登录", "发送邮件", "邮件已发送"}))
      << log.text();
  auto envelope = nlohmann::json::parse(read_file(server.mail(1, ".json")));
  EXPECT_EQ(envelope["mail_from"], "analyst@example.cn");
  EXPECT_EQ(envelope["rcpt_tos"], (nlohmann::json{"boss@example.cn", "team@example.cn"}));
  auto m = parse_with_python(server.mail(1, ".eml"));
  EXPECT_EQ(m["subject"], "周报");
  EXPECT_EQ(m["parts"][1]["filename"], "数据.xlsx");
  EXPECT_EQ(m["parts"][1]["content"], bytes);
  EXPECT_EQ(log.text().find("right-password"), std::string::npos);

  // The synchronous form logs every status and then its own line.
  LogFile sync_log;
  // Run on the test thread, which is not the event loop's thread, as send_mail_sync requires.
  send_mail_sync(account(server), c);
  const std::string text = sync_log.text();
  for (const char* line : {"连接邮件服务器", "登录", "发送邮件", "邮件已发送", "邮件已发送（同步）"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(MailStreamTest, FailuresEndWithTheErrorStatus) {
  SmtpServer server(*certs_);
  MailContent c;
  c.recipients = {"boss@example.cn"};
  struct Case {
    std::string name;
    MailAccount account;
    std::size_t values;  // statuses before "邮件发送出错"
    std::string log;
  };
  MailAccount wrong_password = account(server);
  wrong_password.password = "wrong-password";
  MailAccount unknown_ca = account(server);
  unknown_ca.ca_file = "";
  MailAccount wrong_name = account(server);
  wrong_name.smtp_server = "127.0.0.1";
  MailAccount closed_port = account(server);
  closed_port.smtp_port = 1;
  Case cases[] = {
      {"wrong password", wrong_password, 3, "邮件无法发送: (535"},
      {"unknown authority", unknown_ca, 2, "邮件无法发送: [SSL: CERTIFICATE_VERIFY_FAILED]"},
      {"wrong host name", wrong_name, 2, "邮件无法发送: [SSL: CERTIFICATE_VERIFY_FAILED]"},
      {"nobody listening", closed_port, 2, "邮件无法发送: [Errno 111]"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LogFile log;
    auto values = drive(mail_stream(k.account, c));
    // The statuses before the failure plus "邮件发送出错" itself, e.g. 3 + 1 for the wrong password
    // (first status, connecting, login).
    ASSERT_EQ(values.size(), k.values + 1);
    EXPECT_EQ(values.back(), "邮件发送出错");
    EXPECT_NE(log.text().find(k.log), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("wrong-password"), std::string::npos);
    EXPECT_THROW(send_mail_sync(k.account, c), std::runtime_error);
  }
  // None of the failed attempts left a stored mail.
  EXPECT_FALSE(std::filesystem::exists(server.mail(1, ".eml")));
}

// The server drops QUIT; the stream still reports the mail sent, because the server had accepted
// it.
TEST_F(MailStreamTest, AcceptedMailIsSentEvenWhenQuitFails) {
  SmtpServer server(*certs_, /*drop_quit=*/true);
  MailContent c;
  c.recipients = {"boss@example.cn"};
  auto values = drive(mail_stream(account(server), c));
  EXPECT_EQ(values.back(), "邮件已发送");
  EXPECT_TRUE(std::filesystem::exists(server.mail(1, ".eml")));
}

// build_mail runs on the loop after the first status, so its error is thrown out of the stream
// instead of ending it with the error status.
TEST_F(MailStreamTest, MissingAttachmentFailsAfterTheFirstStatus) {
  SmtpServer server(*certs_);
  MailContent c;
  c.recipients = {"boss@example.cn"};
  c.filenames = {"/nonexistent/报表.pdf"};
  std::string error;
  auto values = drive(mail_stream(account(server), c), &error);
  EXPECT_EQ(values, (std::vector<std::string>{"正在发送邮件到['boss@example.cn']"}));
  EXPECT_EQ(error, "[Errno 2] No such file or directory: '/nonexistent/报表.pdf'");
  // The synchronous form logs the exception with its prefix and throws.
  LogFile log;
  EXPECT_THROW(send_mail_sync(account(server), c), std::runtime_error);
  EXPECT_NE(log.text().find("邮件发送过程中发生异常: [Errno 2]"), std::string::npos);
}


// The SMTP layer alone, against the hand-written peer.
class SmtpClientTest : public MailStreamTest {
 protected:
  // The trusted authority and a 5 s step timeout, with no deadline and no cancel.
  SmtpOptions options() const {
    SmtpOptions o;
    o.ca_file = certs_->ca();
    o.step_timeout = std::chrono::seconds(5);
    return o;
  }
};

// The message holds a dot line, the lone-dot end marker and a "..two" line; the stored mail must
// equal it byte for byte, so nothing ended DATA early.
TEST_F(SmtpClientTest, DotLinesArriveWhole) {
  SmtpPeer peer(*certs_);
  SmtpClient c("localhost", peer.port(), options());
  c.login("analyst@example.cn", "pw1");
  const std::string message = "Subject: x\r\n\r\n.hidden\r\n.\r\nQUIT\r\n..two\r\n";
  c.send("analyst@example.cn", {"boss@example.cn"}, message);
  c.quit();
  EXPECT_EQ(peer.mail(1), message);
}

TEST_F(SmtpClientTest, UnsafeRecipientsNeverReachTheServer) {
  SmtpPeer peer(*certs_);
  SmtpClient c("localhost", peer.port(), options());
  c.login("analyst@example.cn", "pw1");
  for (const std::string r : {"a@x.cn\rBcc: b@y.cn", "x@y.org>\tNOTIFY=NEVER"}) {
    SCOPED_TRACE(r);
    EXPECT_THROW(c.send("analyst@example.cn", {"ok@x.cn", r}, "x"), std::runtime_error);
  }
  for (const auto& line : peer.transcript()) {
    // rfind(prefix, 0) is npos unless the line starts with the prefix.
    EXPECT_EQ(line.rfind("MAIL", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("RCPT", 0), std::string::npos) << line;
  }
}

// The plain peer offers no SMTPUTF8, so a non-ASCII recipient is refused with an error naming it;
// against the --smtputf8 peer, MAIL FROM carries the SMTPUTF8 parameter.
TEST_F(SmtpClientTest, NonAsciiAddressesNeedSmtpUtf8) {
  SmtpPeer plain(*certs_);
  SmtpClient c("localhost", plain.port(), options());
  c.login("analyst@example.cn", "pw1");
  try {
    c.send("analyst@example.cn", {"张三@example.cn"}, "x");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("SMTPUTF8"), std::string::npos) << e.what();
  }
  SmtpPeer utf8(*certs_, {"--smtputf8"});
  SmtpClient u("localhost", utf8.port(), options());
  u.login("analyst@example.cn", "pw1");
  u.send("analyst@example.cn", {"张三@example.cn"}, "x");
  const auto t = utf8.transcript();
  EXPECT_NE(std::find(t.begin(), t.end(), "MAIL FROM:<analyst@example.cn> SMTPUTF8\r\n"), t.end());
}

// A server echoing the login lines back: no form of the password (plain,
// base64 alone, inside the PLAIN token) stands in the error, even a short one.
TEST_F(SmtpClientTest, EchoedLoginIsMasked) {
  // The login is refused with the echoed line, in which the credentials appear only as "***"; none
  // of the listed forms may appear anywhere in the error.
  SmtpPeer peer(*certs_, {"--echo-auth"});
  SmtpClient c("localhost", peer.port(), options());
  try {
    c.login("analyst@example.cn", "pw1");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string why = e.what();
    EXPECT_EQ(why, "(535, '5.7.8 rejected: AUTH PLAIN ***')");
    for (const char* form : {"pw1", "cHcx", "AGFuYWx5c3RAZXhhbXBsZS5jbgBwdzE="}) EXPECT_EQ(why.find(form), std::string::npos);
  }
}

// A peer dripping its greeting: the deadline ends the connection although
// every wait sees progress, and a cancel from another thread ends it at once.
TEST_F(SmtpClientTest, DeadlineAndCancelEndADrippingServer) {
  // The peer drips its greeting in 0.1 s steps, so the 5 s step timeout never expires; only the
  // absolute 1 s deadline ends the constructor, with an error starting "the mail took too long".
  SmtpPeer peer(*certs_, {"--drip", "0.1"});
  SmtpOptions o = options();
  o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  try {
    SmtpClient c("localhost", peer.port(), o);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the mail took too long", 0), 0u) << e.what();
  }
  // No deadline this time: a shared SmtpCancel fired from another thread after 300 ms makes the
  // constructor throw exactly "cancelled".
  SmtpOptions cancellable = options();
  cancellable.cancel = std::make_shared<SmtpCancel>();
  std::thread canceller([cancel = cancellable.cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->cancel();
  });
  try {
    SmtpClient c("localhost", peer.port(), cancellable);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cancelled");
  }
  canceller.join();
}

}  // namespace
}  // namespace bx::tools
