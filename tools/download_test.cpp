// File download against a loopback HTTP server (testdata/http_peer.py): the
// progress texts, the finished file, and nothing left behind on failure.
#include "tools/download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/status.h"
#include "host/stream.h"
#include "host/testing/files.h"

extern char** environ;

namespace bx::tools {
namespace {

using bx::testing::TempDir;

std::string body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string slurp(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string script = std::string(TOOLS_TESTDATA) + "/http_peer.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    ASSERT_EQ(::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string port;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(fds[0]);
    base_ = "http://127.0.0.1:" + port;
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Every value the stream yields, and the error that ended it ("" if none).
  std::pair<std::vector<std::string>, std::string> run(const std::string& path, const std::filesystem::path& target) {
    std::vector<std::string> values;
    std::string error;
    try {
      Stream s = download_stream(base_ + path, target.string(), client_);
      s.drive([&](const Value& v) { values.push_back(py_str(v)); });
    } catch (const CallError& e) {
      error = std::string(e.kind_name()) + ": " + e.what();
    }
    return {values, error};
  }

  static inline pid_t pid_ = -1;
  static inline std::string base_;
  std::shared_ptr<HttpGetClient> client_ = make_curl_get_client();
  TempDir dir_{"download"};
};

TEST(ProgressTextTest, Examples) {
  EXPECT_EQ(progress_text(16384, 1000000), "已下载 16384/1000000 bytes (1.64%)");
  EXPECT_EQ(progress_text(1000000, 1000000), "已下载 1000000/1000000 bytes (100.00%)");
  EXPECT_EQ(progress_text(4096, 0), "已下载 4096/0 bytes (0.00%)");
  EXPECT_EQ(progress_text(1500, 1000), "已下载 1500/1000 bytes (150.00%)");
}

TEST_F(DownloadTest, AWholeFileReplacesTheOldOne) {
  std::ofstream(dir_ / "f.bin") << "older content";
  auto [values, error] = run("/big", dir_ / "f.bin");
  EXPECT_EQ(error, "");
  EXPECT_EQ(values, (std::vector<std::string>{"已下载 1000000/1000000 bytes (100.00%)", "下载完毕"}));
  EXPECT_TRUE(slurp(dir_ / "f.bin") == body(1000000));
  // Through a redirect, to a relative path (the current folder).
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::tie(values, error) = run("/redirect", "g.bin");
  std::filesystem::current_path(old);
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "g.bin"), 1000000u);
}

TEST_F(DownloadTest, ReportsOnceASecondUntilTheEnd) {
  auto [values, error] = run("/slow", dir_ / "slow.bin");
  EXPECT_EQ(error, "");
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[values.size() - 2], "已下载 300000/300000 bytes (100.00%)");
  EXPECT_EQ(values.back(), "下载完毕");
  for (std::size_t i = 0; i + 2 < values.size(); ++i) EXPECT_NE(values[i], values[values.size() - 2]);
  EXPECT_TRUE(slurp(dir_ / "slow.bin") == body(300000));
}

TEST_F(DownloadTest, UnknownLengthEndsWhenTheBodyDoes) {
  auto [values, error] = run("/unknown", dir_ / "u.bin");
  EXPECT_EQ(error, "");
  EXPECT_EQ(values, (std::vector<std::string>{"已下载 5000/0 bytes (0.00%)", "下载完毕"}));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "u.bin"), 5000u);
}

TEST_F(DownloadTest, FailuresLeaveNoFile) {
  std::ofstream(dir_ / "keep.bin") << "keep me";
  struct Case {
    std::string path, target, error;  // error: expected start
    bool shows_progress;
  } cases[] = {
      {"/missing", "a.bin", "RuntimeError: HTTP错误 404", false},
      {"/badlen", "b.bin", "", false},  // refused by the client or by us: either way an error
      {"/big", "no-such-folder/c.bin", "OSError: ", false},
      {"/big", ".", "OSError: ", false},
      {"/short", "keep.bin", "OSError: ", true},
      {"/to-ftp", "d.bin", "OSError: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.target);
    auto [values, error] = run(c.path, dir_ / c.target);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(!values.empty(), c.shows_progress);
    for (const auto& v : values) EXPECT_NE(v, "下载完毕");
  }
  EXPECT_EQ(slurp(dir_ / "keep.bin"), "keep me");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.bin"});
  // Only http and https; calling starts nothing, the first pull refuses.
  Stream s = download_stream("file:///etc/passwd", (dir_ / "e").string(), client_);
  EXPECT_THROW(s.drive([](const Value&) {}), CallError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "e"));
}

TEST_F(DownloadTest, ClosingTheStreamCancelsTheTransfer) {
  std::vector<std::string> values;
  {
    Stream s = download_stream(base_ + "/hang", (dir_ / "h.bin").string(), client_);
    s.drive([&](const Value& v) { values.push_back(py_str(v)); }, [&] { return !values.empty(); });
  }
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], "已下载 1000/1000000 bytes (0.10%)");
  for (int i = 0; i < 50 && std::filesystem::directory_iterator(dir_.path()) != std::filesystem::directory_iterator(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace bx::tools
