// TLS checks of the HTTP client against `openssl s_server` with certificates
// made for the test by a throw-away authority.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "host/run/event_loop.h"
#include "host/net/http_client.h"
#include "host/settings.h"
#include "host/process/spawn.h"
#include "host/testing/files.h"
#include "host/testing/process.h"

namespace bx::net {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const char kOpenssl[] = "/usr/bin/openssl";

// Gets an unused loopback port: `addr.sin_port` stays 0 from the value-initialisation, so bind
// lets the kernel pick a port, getsockname reads the number back, and the socket is closed so the
// server can take the port.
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

// `openssl s_server -www` on a free loopback port with the given certificate;
// stopped by the destructor.
class TlsServer {
 public:
  // The port is chosen before the spawn because it is part of the `-accept` argument.
  TlsServer(const fs::path& cert, const fs::path& key) : port_(free_port()) {
    std::vector<std::string> argv = {kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                     "-cert", cert.string(), "-key", key.string(), "-www", "-quiet"};
    SpawnOptions quiet;
    quiet.pipes = false;
    // When the returned pid is not positive, the wait loop stops at once, running() is false and
    // the destructor does nothing.
    pid_ = spawn_program(argv, quiet).pid;
    // 60 s at most: openssl starts slowly on a loaded machine.
    for (int i = 0; i < 6000 && pid_ > 0 && !can_connect(port_); ++i) std::this_thread::sleep_for(milliseconds(10));
  }
  // SIGTERM and then waitpid, so the child is reaped and no longer holds the port once the object
  // is gone.
  ~TlsServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Needs both a spawned child and a port that still accepts connections.
  bool running() const { return pid_ > 0 && can_connect(port_); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Runs openssl with `args`; true when it succeeded.
bool openssl(std::vector<std::string> args) {
  // Puts the program path first, so callers pass only the subcommand and its options; `args` is
  // taken by value, so the caller's vector is not changed.
  args.insert(args.begin(), kOpenssl);
  return bx::testing::run_program(args).exit_code == 0;
}

class TlsTest : public ::testing::Test {
 protected:
  // A throw-away authority and two server certificates it signed: one for
  // 127.0.0.1, one for another host name.
  static void SetUpTestSuite() {
    // Without the program nothing is made and `ok_` stays false; SetUp then skips every test
    // before `ok_` is checked.
    if (!fs::exists(kOpenssl)) return;
    // Made once for the whole suite and freed in TearDownTestSuite, so every test reads the same
    // certificate files.
    dir_ = new bx::testing::TempDir("net_tls");
    const auto p = [](const char* name) { return (dir_->path() / name).string(); };
    // Key options shared by the certificate requests: a new P-256 EC key, written without a
    // passphrase (`-nodes`).
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // `with` splices the key options in after the subcommand at index 1, so {"req", "-x509", ...}
    // becomes {"req", "-newkey", "ec", ..., "-x509", ...}.
    auto with = [&](std::vector<std::string> a) {
      a.insert(a.begin() + 1, ec.begin(), ec.end());
      return a;
    };
    // A self-signed authority certificate valid for one day.
    ok_ = openssl(with({"req", "-x509", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "1", "-subj",
                        "/CN=brivex test authority"}));
    for (const char* name : {"good", "other"}) {
      const std::string n = name;
      bx::testing::write_file(p((n + ".ext").c_str()), n == "good" ? "subjectAltName=IP:127.0.0.1\n"
                                                                  : "subjectAltName=DNS:other.example\n");
      // `&&` short-circuits: after the first failed step the remaining openssl runs are skipped
      // and `ok_` stays false. The x509 step signs the request with the authority and adds the
      // subjectAltName line from the .ext file.
      ok_ = ok_ &&
            openssl(with({"req", "-keyout", p((n + ".key").c_str()), "-out", p((n + ".csr").c_str()), "-subj",
                          "/CN=" + std::string(n == "good" ? "127.0.0.1" : "other.example")})) &&
            openssl({"x509", "-req", "-in", p((n + ".csr").c_str()), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                     "-CAcreateserial", "-out", p((n + ".pem").c_str()), "-days", "1", "-extfile",
                     p((n + ".ext").c_str())});
    }
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this is also fine when setup returned early.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!fs::exists(kOpenssl)) GTEST_SKIP() << "no openssl program";
    ASSERT_TRUE(ok_) << "could not make the test certificates";
  }
  // Clears the global CA-file setting, so a path set by one test cannot carry over into the next.
  void TearDown() override { Settings::global().set(kCaFileSetting, ""); }

  static fs::path file(const char* name) { return dir_->path() / name; }

  static bx::testing::TempDir* dir_;
  static bool ok_;
};
bx::testing::TempDir* TlsTest::dir_ = nullptr;
bool TlsTest::ok_ = false;

// The time limit only ends a run gone wrong: a loaded machine takes seconds.
HttpOptions quick() {
  HttpOptions o;
  // 120 s.
  o.total_timeout = milliseconds(120000);
  return o;
}

TEST_F(TlsTest, PeerAndHostAreCheckedAgainstTheExtraAuthority) {
  TlsServer good(file("good.pem"), file("good.key"));
  TlsServer other(file("other.pem"), file("other.key"));
  ASSERT_TRUE(good.running() && other.running());
  // Each case sets the global CA-file setting and then fetches. An empty `error` means the page
  // must load; otherwise the failure message must contain `error`.
  const struct {
    const char* name;
    const TlsServer& server;
    std::string ca_setting;  // "net.ca_file"
    std::string error;       // empty: the page is read; else text in the error
  } cases[] = {
      {"unknown authority", good, "", "SSL certificate problem"},
      {"authority from the setting", good, file("ca.pem").string(), ""},
      {"certificate for another host", other, file("ca.pem").string(), "no alternative certificate subject name"},
      {"missing bundle", good, file("missing.pem").string(),
       "certificate bundle not found (net.ca_file): " + file("missing.pem").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is process-wide, so each case overwrites the previous one; TearDown clears it
    // after the test.
    Settings::global().set(kCaFileSetting, c.ca_setting);
    Result<HttpResponse> got = fetch(HttpRequest::get(c.server.url()), quick());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(got->status, 200);
    } else {
      ASSERT_FALSE(got.ok()) << "a certificate was accepted";
      // A substring match, so only that fragment of the client's message has to stay stable.
      EXPECT_NE(got.status().message().find(c.error), std::string::npos) << got.status().message();
    }
  }
}

TEST_F(TlsTest, LoopTransfersCheckTheSameWay) {
  TlsServer good(file("good.pem"), file("good.key"));
  ASSERT_TRUE(good.running());
  HttpOptions with_ca = quick();
  // Here the authority goes in through HttpOptions rather than the global setting, which TearDown
  // has left empty.
  with_ca.ca_file = file("ca.pem").string();
  std::vector<std::string> outcomes;
  // Both transfers are started before the loop runs, so they are in flight together and their
  // callbacks can arrive in either order.
  for (const HttpOptions& o : {quick(), with_ca}) {
    HttpClient::global().start(HttpRequest::get(good.url()), o, {}, [&](Result<HttpResponse> r) {
      const std::string m = r.status().message();
      // Shortens each outcome: the HTTP status on success, "untrusted" for a certificate problem,
      // otherwise the full message, so that an unexpected error shows up in the assertion.
      outcomes.push_back(r.ok() ? std::to_string(r->status)
                                : m.find("SSL certificate problem") != std::string::npos ? "untrusted" : m);
    });
  }
  // Runs the global event loop until both callbacks have fired.
  EventLoop::global().run_until([&] { return outcomes.size() == 2; });
  // Sorting removes the dependence on completion order; "200" sorts before "untrusted".
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"200", "untrusted"}));
}

}  // namespace
}  // namespace bx::net
