/*
 * Tests the address policy and http_get. A local loopback server gives fixed answers, delays,
 * short bodies, oversize bodies and redirects, fetched with a 1-second, 4096-byte limit. A
 * separate test starts the openssl program as a TLS server with a self-signed certificate to show
 * that verification fails.
 */
#include "update/http_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "update/testing/loopback_server.h"

namespace bx::renewal {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;

// A scheme-less address fails to parse. "127.0.0.1.example.com" and "localhost.example.com" are
// names, not loopback addresses. "[::2]" parses but is not loopback.
TEST(CheckUrlAllowed, HttpsAnywhereHttpOnlyToLoopback) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://gitlab.com/api/v4", true},
      {"HTTPS://gitlab.example.org:8443/api/v4", true},
      {"http://127.0.0.1:8080/api/v4", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost:1234/x", true},
      {"http://[::1]:1234/x", true},
      {"http://gitlab.com/api/v4", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"http://[::2]/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"gitlab.com/api/v4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_url_allowed(c.url).ok(), c.allowed) << check_url_allowed(c.url).message();
  }
}

TEST(HttpGet, AnswersAndFailures) {
  LoopbackServer server;
  server.route("/ok", {200, "hello"});
  server.route("/missing", {404, "{}"});
  server.route("/broken", {500, "{}"});
  // The 3000 ms delay is past the 1000 ms limit. The elapsed-time check below shows that the
  // request is cut off well before the answer arrives.
  server.route("/slow", {.body = "late", .delay = milliseconds(3000)});
  // The declared length exceeds the bytes sent, so curl reports a partial transfer.
  server.route("/truncated", {.body = "only part", .declared_length = 1000});
  // 5000 bytes against the 4096-byte cap in fast.
  server.route("/big", {.body = std::string(5000, 'x')});
  // The redirect points at the same loopback server over plain http, which the redirect rule
  // refuses.
  server.route("/to-http", {.status = 302, .headers = {{"Location", server.url("/ok")}}});

  const FetchOptions fast{milliseconds(1000), 4096};
  const struct {
    const char* path;
    bool ok;
    std::string expect;  // the body, or text the error message starts with
  } cases[] = {
      {"/ok", true, "hello"},
      {"/missing", false, "404 Client Error: Not Found for url: " + server.url("/missing")},
      {"/broken", false, "500 Server Error: Internal Server Error for url: " + server.url("/broken")},
      {"/slow", false, "Timeout was reached"},
      {"/truncated", false, "Transferred a partial file"},
      {"/big", false, "answer from " + server.url("/big") + " is larger than 4096 bytes"},
      // Redirects only lead to https.
      {"/to-http", false, "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> got = http_get(server.url(c.path), fast);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2500));
    ASSERT_EQ(got.ok(), c.ok) << got.status().message();
    if (c.ok) {
      EXPECT_EQ(*got, c.expect);
    } else {
      EXPECT_EQ(got.status().message().rfind(c.expect, 0), 0u) << got.status().message();
    }
  }
}

TEST(HttpGet, RefusesPlainHttpToOtherHostsWithoutConnecting) {
  // The address fails the policy check before any curl handle is made, so the short timeout never
  // comes into play.
  Result<std::string> got = http_get("http://192.0.2.1/api/v4/projects/1", {milliseconds(200), 1024});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "refusing plain http address (https required): http://192.0.2.1/api/v4/projects/1");
}

// Runs `argv` (no shell) and returns its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Binding port 0 lets the kernel choose a free port, which getsockname reads back. The socket is
// closed before the server binds that port.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Used to poll until the spawned server accepts connections.
bool can_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// An https server whose certificate no authority signed: the request must
// fail on verification rather than read the page.
TEST(HttpGet, VerifiesTheServerCertificate) {
  const std::string openssl = "/usr/bin/openssl";
  if (!std::filesystem::exists(openssl)) GTEST_SKIP() << "no openssl program";
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder.
  std::string tmpl = (std::filesystem::temp_directory_path() / "brivex-tls-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  pid_t gen = spawn({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1"});
  int status = 0;
  ASSERT_GT(gen, 0);
  ASSERT_EQ(::waitpid(gen, &status, 0), gen);
  // A status of 0 means the program exited normally with code 0.
  ASSERT_EQ(status, 0);

  const int port = free_port();
  const pid_t server = spawn({openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
                              "-key", key, "-www", "-quiet"});
  ASSERT_GT(server, 0);
  // Waits up to 200 × 10 ms = 2 s for the server to start listening.
  for (int i = 0; i < 200 && !can_connect(port); ++i) std::this_thread::sleep_for(milliseconds(10));

  Result<std::string> got = http_get("https://127.0.0.1:" + std::to_string(port) + "/", {milliseconds(2000), 1 << 20});
  ::kill(server, SIGTERM);
  ::waitpid(server, &status, 0);
  // The server and the key files are cleaned up before the assertions, because a failing ASSERT
  // returns at once and would leave them behind.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(got.ok()) << "a self-signed certificate was accepted";
  EXPECT_NE(got.status().message().find("SSL certificate problem"), std::string::npos) << got.status().message();
}

}  // namespace
}  // namespace bx::renewal
