// livefeed's host wiring: options from the settings, and the `brivex quotes`
// entry on the host's event loop against a loopback push service.
#include "quotes/livefeed.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "host/log.h"
#include "host/run/event_loop.h"
#include "host/calc/registry.h"
#include "host/settings.h"
#include "quotes/testing/client_harness.h"
#include "host/testing/ws_test_server.h"

namespace bx::modules {
void register_livefeed(Registry& registry);
}

namespace bx::quotes {
namespace {

TEST(LivefeedSettings, OptionsComeFromSettingsAndEnvironment) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, nlohmann::json>> config;
    std::string env_url;
    std::string uri, origin, ca_file;
    bool debug;
  } cases[] = {
      {"defaults", {}, "", "wss://hq.sinajs.cn/wskt?list=", "https://finance.sina.com.cn", "", false},
      {"configured",
       {{"quotes.url", "ws://127.0.0.1:9/wskt?list="},
        {"quotes.origin", "https://example.test"},
        {"quotes.ca_file", "/tmp/ca.pem"},
        {"quotes.debug", true}},
       "",
       "ws://127.0.0.1:9/wskt?list=",
       "https://example.test",
       "/tmp/ca.pem",
       true},
      {"environment wins", {{"quotes.url", "ws://a/wskt?list="}}, "ws://b/wskt?list=", "ws://b/wskt?list=",
       "https://finance.sina.com.cn", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    for (const auto& [k, v] : c.config) s.set(k, v);
    if (c.env_url.empty()) {
      unsetenv("BRIVEX_QUOTES_URL");
    } else {
      setenv("BRIVEX_QUOTES_URL", c.env_url.c_str(), 1);
    }
    QuoteOptions o = quote_options_from_settings(s);
    unsetenv("BRIVEX_QUOTES_URL");
    EXPECT_EQ(o.uri, c.uri);
    EXPECT_EQ(o.ws.origin, c.origin);
    EXPECT_EQ(o.ws.user_agent, kQuoteUserAgent);
    EXPECT_EQ(o.ws.ca_file, c.ca_file);
    EXPECT_EQ(o.debug_rows, c.debug);
    EXPECT_EQ(o.ws.ping_interval, std::chrono::seconds(30));
    EXPECT_EQ(o.ws.ping_timeout, std::chrono::seconds(10));
    EXPECT_EQ(o.ws.close_timeout, std::chrono::seconds(1));
    EXPECT_EQ(o.max_reconnect_delay, std::chrono::seconds(18));
    EXPECT_TRUE(static_cast<bool>(o.log));
  }
}

class QuotesEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_file("");
    modules::register_livefeed(registry_);
  }
  // What the entry has printed so far, for functions posted to the loop
  // while it runs (the entry writes on the loop's thread); null otherwise.
  struct Printed {
    const std::ostringstream* out = nullptr;
  };
  int run_entry(const std::vector<std::string>& args, std::string* out, std::string* err,
                const std::shared_ptr<Printed>& printed = nullptr) {
    const EntrySpec* e = registry_.entry("quotes");
    EXPECT_NE(e, nullptr);
    if (!e) return -1;
    std::ostringstream o, r;
    auto* old_out = std::cout.rdbuf(o.rdbuf());
    auto* old_err = std::cerr.rdbuf(r.rdbuf());
    if (printed) printed->out = &o;
    int rc = e->run(args);
    if (printed) printed->out = nullptr;
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    *out = o.str();
    *err = r.str();
    return rc;
  }
  Registry registry_;
};

TEST_F(QuotesEntryTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string err_has;
  } cases[] = {
      {{"--seconds"}, "needs a number"},
      {{"sh000001", "--seconds", "ten"}, "'ten'"},
      {{"--seconds=-1"}, "'-1'"},
      {{"--seconds", "nan"}, "'nan'"},
      {{"--verbose"}, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string out, err;
    EXPECT_EQ(run_entry(c.args, &out, &err), 2);
    EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
}

// The entry runs until Ctrl-C, which comes once both symbols have been
// printed (however long the connection took).
TEST_F(QuotesEntryTest, PrintsLiveLinesFromTheConfiguredService) {
  testing::WsTestServer srv;
  Settings::global().set("quotes.url", srv.uri());
  auto printed = std::make_shared<Printed>();
  auto both_printed = [](const std::string& out) {
    return out.find("sh000001 lastPrice ") != std::string::npos && out.find("sz399001 lastPrice ") != std::string::npos;
  };
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    for (int tick = 0; pushing; ++tick) {
      srv.send_all(testing::quote_row("sh000001", 3000 + tick % 100) + "\n" +
                   testing::quote_row("sz399001", 9000 + tick % 100) + "\n" + testing::quote_row("sz399006", 1.0));
      EventLoop::global().post([printed, both_printed] {
        if (printed->out && both_printed(printed->out->str())) {
          printed->out = nullptr;  // once
          ::raise(SIGINT);
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::string out, err;
  int rc = run_entry({"sh000001", "sz399001", "--seconds", "1e6"}, &out, &err, printed);
  pushing = false;
  pusher.join();
  Settings::global().set("quotes.url", nullptr);
  EXPECT_EQ(rc, 130) << err;
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u) << out;
  bool saw_a = false, saw_b = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    saw_a |= lines[i].rfind("sh000001 lastPrice 3", 0) == 0;
    saw_b |= lines[i].rfind("sz399001 lastPrice 9", 0) == 0;
    EXPECT_TRUE(lines[i].rfind("sh000001 lastPrice ", 0) == 0 || lines[i].rfind("sz399001 lastPrice ", 0) == 0);
    EXPECT_NE(lines[i].find(" 2024-06-07-15:00:00"), std::string::npos);
  }
  EXPECT_TRUE(saw_a && saw_b) << out;
}

// Runs the `brivex` program with `args` and BRIVEX_QUOTES_URL=`url`; sends
// it Ctrl-C once `interrupt_when` says so of what it has printed.
struct ProgramRun {
  bool spawned = false;
  bool killed = false;  // it did not end by itself
  int status = 0;
  std::string out, err;
  double seconds = 0;
};
ProgramRun run_brivex(const std::vector<std::string>& args, const std::string& url,
                      const std::function<bool(const std::string& out)>& interrupt_when = nullptr) {
  ProgramRun r;
  std::string exe = std::string(BRIVEX_BINARY_DIR) + "/brivex";
  auto dir = std::filesystem::temp_directory_path() / ("livefeed_cli_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("BRIVEX_QUOTES_URL=" + url);
  env_text.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {exe, "quotes"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string err_path = (dir / "stderr.txt").string();
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  r.spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  // A run that does not end by itself (in far more time than a loaded
  // machine needs) is killed, and fails its test.
  std::atomic<bool> ended{false}, killed{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended && r.spawned) {
      killed = true;
      kill(pid, SIGKILL);
    }
  });
  char buf[4096];
  bool interrupted = false;
  for (ssize_t n; r.spawned && (n = read(fds[0], buf, sizeof buf)) > 0;) {
    r.out.append(buf, n);
    if (!interrupted && interrupt_when && interrupt_when(r.out)) {
      interrupted = true;
      kill(pid, SIGINT);
    }
  }
  close(fds[0]);
  if (r.spawned) waitpid(pid, &r.status, 0);
  ended = true;
  watchdog.join();
  r.killed = killed;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream in(err_path);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return r;
}

bool brivex_built() { return std::filesystem::exists(std::string(BRIVEX_BINARY_DIR) + "/brivex"); }

// The whole road: the `brivex` program loads the module and prints the
// quotes of the symbol it was given, whenever its connection comes, until
// Ctrl-C (sent once a price line is out) ends it with code 130.
TEST(BrivexQuotes, ProgramPrintsLiveLines) {
  if (!brivex_built()) GTEST_SKIP() << "brivex not built";
  testing::WsTestServer srv;
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    for (int tick = 0; pushing; ++tick) {
      srv.send_all(testing::quote_row("sh000001", 3000 + tick % 100) + "\n" + testing::quote_row("sz399001", 9000));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ProgramRun r = run_brivex({"sh000001", "--seconds", "1e6"}, srv.uri(), [](const std::string& out) {
    return out.find("sh000001 lastPrice 30") != std::string::npos && out.back() == '\n';
  });
  pushing = false;
  pusher.join();
  ASSERT_TRUE(r.spawned);
  EXPECT_FALSE(r.killed);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 130) << r.status << r.out << r.err;
  std::istringstream in(r.out);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("sh000001 lastPrice 30", 0), 0u);  // sz399001 was not asked for
    EXPECT_NE(line.find(" 2024-06-07-15:00:00"), std::string::npos);
  }
  EXPECT_GE(lines, 1) << r.out;
}

// --seconds bounds the whole run, also when the service cannot be reached.
TEST(BrivexQuotes, UnreachableServiceEndsAfterTheGivenSeconds) {
  if (!brivex_built()) GTEST_SKIP() << "brivex not built";
  unsigned short port;
  {
    testing::WsTestServer probe;  // a port nobody listens on afterwards
    port = probe.port();
  }
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/wskt?list=";
  ProgramRun r = run_brivex({"sh000001", "--seconds", "1"}, url);
  ASSERT_TRUE(r.spawned);
  // It ended by itself (the service would hold it for ever), not before
  // the second was out.
  EXPECT_FALSE(r.killed);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status << r.err;
  EXPECT_GE(r.seconds, 1.0);
  EXPECT_EQ(r.out, "");
  // The last error is named when an attempt failed within the second (a
  // loaded machine may not have got that far).
  const std::string said = "quotes: no connection to " + url + "sh000001 within 1 s";
  EXPECT_TRUE(r.err.find(said + "\n") != std::string::npos ||
              r.err.find(said + " (last error: Connection refused)\n") != std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace bx::quotes
