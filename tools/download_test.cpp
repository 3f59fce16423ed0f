// File download against the host's loopback HTTP server: the progress texts,
// the finished file, and nothing left behind on failure.
#include "tools/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/status.h"
#include "host/files/atomic_file.h"
#include "host/run/event_loop.h"
#include "host/run/stream.h"
#include "host/testing/files.h"
#include "host/testing/loopback_server.h"

namespace bx::tools {
namespace {

using bx::testing::LoopbackServer;
using bx::testing::TempDir;
using std::chrono::milliseconds;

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
  void SetUp() override {
    server_.route("/big", {.body = body(1000000), .content_type = "application/octet-stream"});
    const std::string part = body(300000);
    // Each piece after the first goes once a report has been seen.
    server_.route("/slow", {.content_type = "application/octet-stream",
                            .chunks = {part.substr(0, 100000), part.substr(100000, 100000), part.substr(200000)},
                            .gated = true});
    server_.route("/short", {.body = body(500), .declared_length = 1000});
    server_.route("/empty", {.body = ""});
    server_.route("/created", {.status = 201, .body = "made"});
    server_.route("/redirect", {.status = 302, .body = "", .headers = {{"Location", "/big"}}});
    server_.route("/to-ftp", {.status = 302, .body = "", .headers = {{"Location", "ftp://127.0.0.1/x"}}});
    // The first of three pieces; the others wait for a release.
    server_.route("/paced", {.chunks = {body(1000), body(1000), body(1000)}, .gated = true});
  }
  void TearDown() override { EventLoop::global().use_manual_clock(false); }

  // Every value the stream yields, and the error that ended it ("" if
  // none). Each value lets one more gated piece go.
  std::pair<std::vector<std::string>, std::string> run(const std::string& url, const std::filesystem::path& target) {
    std::vector<std::string> values;
    std::string error;
    try {
      Stream s = download_stream(url, target.string());
      s.drive([&](const Value& v) {
        values.push_back(py_str(v));
        server_.release();
      });
    } catch (const CallError& e) {
      error = std::string(e.kind_name()) + ": " + e.what();
    }
    return {values, error};
  }

  LoopbackServer server_;
  TempDir dir_{"download"};
};

TEST(ProgressTextTest, Examples) {
  EXPECT_EQ(progress_text(16384, 1000000), "已下载 16384/1000000 bytes (1.64%)");
  EXPECT_EQ(progress_text(1000000, 1000000), "已下载 1000000/1000000 bytes (100.00%)");
  EXPECT_EQ(progress_text(4096, 0), "已下载 4096/0 bytes (0.00%)");
  EXPECT_EQ(progress_text(1500, 1000), "已下载 1500/1000 bytes (150.00%)");
}

// Reports of a file that came whole: the last before "下载完毕" its whole
// size, those before (a second into a slow transfer) less.
void expect_whole(const std::vector<std::string>& values) {
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values.back(), "下载完毕");
  EXPECT_EQ(values[values.size() - 2], "已下载 1000000/1000000 bytes (100.00%)");
  for (std::size_t i = 0; i + 2 < values.size(); ++i) EXPECT_EQ(values[i].rfind("已下载 ", 0), 0u) << values[i];
}

TEST_F(DownloadTest, AWholeFileReplacesTheOldOne) {
  std::ofstream(dir_ / "f.bin") << "older content";
  auto [values, error] = run(server_.url("/big"), dir_ / "f.bin");
  EXPECT_EQ(error, "");
  expect_whole(values);
  EXPECT_TRUE(slurp(dir_ / "f.bin") == body(1000000));
  // Through a redirect, to a relative path (the current folder).
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::tie(values, error) = run(server_.url("/redirect"), "g.bin");
  std::filesystem::current_path(old);
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "g.bin"), 1000000u);
  // A download over an executable is new content: the default mode.
  std::ofstream(dir_ / "mytool") << "#!/bin/sh\n";
  std::filesystem::permissions(dir_ / "mytool", std::filesystem::perms(0755));
  std::tie(values, error) = run(server_.url("/big"), dir_ / "mytool");
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::filesystem::status(dir_ / "mytool").permissions(), std::filesystem::perms(default_file_mode()));
  EXPECT_EQ(default_file_mode() & 0111, 0u);
    // An empty body makes an empty file.
  std::tie(values, error) = run(server_.url("/empty"), dir_ / "e.bin");
  EXPECT_EQ(error, "");
  EXPECT_EQ(values.back(), "下载完毕");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "e.bin"), 0u);
}

TEST_F(DownloadTest, UnknownLengthReportsOnceASecondUntilTheEnd) {
  // Chunked: no length announced, three pieces, each after the first sent
  // once a report has come; the seconds between reports on a manual clock.
  EventLoop::global().use_manual_clock(true);
  auto [values, error] = run(server_.url("/slow"), dir_ / "slow.bin");
  EXPECT_EQ(error, "");
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[values.size() - 2], "已下载 300000/0 bytes (0.00%)");
  EXPECT_EQ(values.back(), "下载完毕");
  EXPECT_NE(values[0], values[values.size() - 2]);
  EXPECT_TRUE(slurp(dir_ / "slow.bin") == body(300000));
}

TEST_F(DownloadTest, FailuresLeaveNoFile) {
  std::ofstream(dir_ / "keep.bin") << "keep me";
  struct Case {
    std::string path, target, error;  // error: expected start
    bool shows_progress;
  } cases[] = {
      {"/missing", "a.bin", "RuntimeError: HTTP错误 404", false},
      {"/created", "b.bin", "RuntimeError: HTTP错误 201", false},
      {"/big", "no-such-folder/c.bin", "OSError: ", false},
      {"/big", ".", "OSError: ", false},
      {"/short", "keep.bin", "OSError: ", true},
      {"/to-ftp", "d.bin", "OSError: ", false},
      {"/big", "", "ValueError: full_path must name a file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.target);
    auto [values, error] = run(server_.url(c.path), c.target.empty() ? std::filesystem::path() : dir_ / c.target);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(!values.empty(), c.shows_progress);
    for (const auto& v : values) EXPECT_NE(v, "下载完毕");
  }
  EXPECT_EQ(slurp(dir_ / "keep.bin"), "keep me");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.bin"});
  // Only http and https; calling starts nothing, the first pull refuses.
  Stream s = download_stream("file:///etc/passwd", (dir_ / "e").string());
  EXPECT_THROW(s.drive([](const Value&) {}), CallError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "e"));
}

TEST_F(DownloadTest, ClosingTheStreamStopsTheTransfer) {
  EventLoop::global().use_manual_clock(true);
  std::vector<std::string> values;
  {
    Stream s = download_stream(server_.url("/paced"), (dir_ / "h.bin").string());
    s.drive([&](const Value& v) { values.push_back(py_str(v)); }, [&] { return !values.empty(); });
  }
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].rfind("已下载 ", 0), 0u);
  EXPECT_NE(values[0], "已下载 3000/0 bytes (0.00%)");
  // The rest of the answer is let go; a transfer still running would now
  // finish the file. Once the loop has nothing left to do, nothing is there.
  server_.release();
  server_.release();
  EventLoop::global().run_until([] { return false; });
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace bx::tools
