// Video download: the argument list, real yt-dlp downloads of ffmpeg-made
// files from a loopback server (directly and through a loopback proxy), and
// stand-in programs for the spinner's pacing, failures and an early close.
#include "tools/video_download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/run/event_loop.h"
#include "host/log.h"
#include "host/run/stream.h"
#include "host/testing/files.h"
#include "host/testing/loopback_server.h"
#include "host/testing/process.h"
#include "host/services/utils.h"

namespace bx::tools {
namespace {

using bx::testing::LoopbackServer;
using bx::testing::read_file;
using bx::testing::run_program;
using bx::testing::TempDir;
using bx::testing::write_file;

const std::string kVideoFormat = "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best";

std::vector<std::string> drive(Stream s, std::size_t stop_after = 0) {
  std::vector<std::string> out;
  s.drive([&](const Value& v) { out.push_back(py_str(v)); },
          [&] { return stop_after && out.size() >= stop_after; });
  return out;
}

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The host log of one test, read back.
class LogFile {
 public:
  LogFile() : dir_("video_log") { log::set_file((dir_ / "brivex.log").string()); }
  ~LogFile() { log::set_file(""); }
  std::string text() const { return read_file(dir_ / "brivex.log"); }

 private:
  TempDir dir_;
};

// A tools folder two levels above a published executable, holding a stand-in
// yt-dlp (a shell script) that records its arguments and working folder.
// PATH holds only the few programs the stand-in uses, so yt-dlp is found in
// the tools folder alone.
struct FakeTools {
  TempDir dir{"video_tools"};
  TempDir bin{"video_bin"};
  std::unique_ptr<ScopedEnv> exe, path;
  explicit FakeTools(const std::string& body) {
    for (const char* tool : {"sleep", "dirname"})
      std::filesystem::create_symlink(std::string("/usr/bin/") + tool, bin / tool);
    path = std::make_unique<ScopedEnv>("PATH", bin.path().string());
    auto p = dir / "yt-dlp";
    write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\npwd > \"$(dirname \"$0\")/cwd\"\n"
                  "printf '%s' \"$PATH\" > \"$(dirname \"$0\")/path\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    exe = std::make_unique<ScopedEnv>(kExecutableVariable, (dir / "runtime" / "brivex").string());
  }
};

TEST(VideoCommandTest, ArgumentListsByMediaTypeAndOptions) {
  ScopedEnv exe(kExecutableVariable, "/opt/addin/runtime/brivex");
  const std::vector<std::string> audio = {"yt-dlp", "--ignore-config", "-P", "/opt/addin", "-f", "bestaudio",
                                         "--extract-audio", "--audio-format", "mp3"};
  struct Case {
    std::string media, proxy, out, url;
    std::vector<std::string> tail;  // after the format part
    bool video;
  } cases[] = {
      {"video", "", "", "https://v.example/1", {"--", "https://v.example/1"}, true},
      {"audio", "", "", "u", {"--", "u"}, false},
      {"", "", "", "u", {"--", "u"}, false},
      {"Video", "", "", "u", {"--", "u"}, false},
      {"video", "http://127.0.0.1:8080", "/tmp/v.mp4", "u",
       {"-o", "/tmp/v.mp4", "--proxy", "http://127.0.0.1:8080", "--", "u"}, true},
      {"audio", "socks5://p:1", "", "u", {"--proxy", "socks5://p:1", "--", "u"}, false},
      // A cell that starts with "-" stays the address.
      {"video", "", "", "--exec=rm -rf ~", {"--", "--exec=rm -rf ~"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media + "|" + c.proxy + "|" + c.out + "|" + c.url);
    VideoCommand cmd = video_command(c.url, c.media, c.proxy, c.out);
    std::vector<std::string> expect =
        c.video ? std::vector<std::string>{"yt-dlp", "--ignore-config", "-P", "/opt/addin", "-f", kVideoFormat} : audio;
    expect.insert(expect.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(cmd.argv, expect);
    EXPECT_EQ(cmd.tools_folder, "/opt/addin");
  }
  EXPECT_EQ(tools_folder_of(""), "");
  EXPECT_EQ(tools_folder_of("/a/b/c"), "/a");
}

bool have_tools() {
  return run_program({"yt-dlp", "--version"}).exit_code == 0 && run_program({"ffmpeg", "-version"}).exit_code == 0;
}

std::string ffmpeg_file(const TempDir& dir, const std::string& name, const std::vector<std::string>& inputs) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  argv.push_back((dir / name).string());
  auto r = run_program(argv);
  if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed for " + name);
  return read_file(dir / name);
}

// The streams of a file as ffprobe sees them ("video,audio").
std::string probe_streams(const std::filesystem::path& f) {
  return run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", f.string()})
      .out;
}

TEST(VideoDownloadTest, DownloadsVideoAndAudioWithYtDlp) {
  if (!have_tools()) GTEST_SKIP() << "yt-dlp or ffmpeg not installed";
  TempDir dir("video_real");
  const std::string mp4 = ffmpeg_file(dir, "clip.mp4",
                                      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                                       "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt",
                                       "yuv420p", "-c:a", "aac", "-shortest"});
  const std::string m4a = ffmpeg_file(dir, "tone.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
  LoopbackServer server;
  LoopbackServer::Response video;
  video.body = mp4;
  video.content_type = "video/mp4";
  server.route("/clip.mp4", video);

  // The proxy answers the absolute-form request itself, so the test sees it.
  LoopbackServer proxy;
  LoopbackServer::Response audio;
  audio.body = m4a;
  audio.content_type = "audio/mp4";
  proxy.route(server.url("/tone.m4a"), audio);

  LogFile log;
  auto values = drive(download_video(server.url("/clip.mp4"), "video", "", (dir / "out" / "v.mp4").string()));
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), "处理中");
  EXPECT_EQ(values[1], utils::ANIMATION[0]);
  EXPECT_EQ(values.back(), "已下载") << log.text();
  EXPECT_EQ(probe_streams(dir / "out" / "v.mp4"), "video\naudio\n");

  values = drive(download_video(server.url("/tone.m4a"), "audio", proxy.url(), (dir / "out" / "a.%(ext)s").string()));
  EXPECT_EQ(values.back(), "已下载") << log.text();
  EXPECT_EQ(probe_streams(dir / "out" / "a.mp3"), "audio\n");
  ASSERT_FALSE(proxy.received().empty());
  EXPECT_EQ(proxy.received().front().target, server.url("/tone.m4a"));
  // The audio never went to the server itself.
  for (const auto& t : server.requests()) EXPECT_NE(t, "/tone.m4a");
}

TEST(VideoDownloadTest, SpinnerTurnsOncePerSecondInFrameOrder) {
  // The tool runs until the test has seen three frames; the loop's clock is
  // manual, so a frame a second is counted on that clock, not the wall's.
  FakeTools tools("while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done");
  const std::string path_before = std::getenv("PATH");
  ASSERT_EQ(path_before, tools.bin.path().string());
  EventLoop::global().use_manual_clock(true);
  const auto started = EventLoop::global().now();
  std::vector<std::string> values;
  download_video("https://v.example/1", "video", "", "").drive([&](const Value& v) {
    values.push_back(py_str(v));
    if (values.size() == 4) write_file(tools.dir / "go", "");
  });
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(EventLoop::global().now() - started).count();
  EventLoop::global().use_manual_clock(false);
  ASSERT_GE(values.size(), 5u);
  EXPECT_EQ(values.size() - 2, static_cast<std::size_t>(seconds));  // one frame per second of the loop's clock
  EXPECT_EQ(values.front(), "处理中");
  for (std::size_t i = 1; i + 1 < values.size(); ++i)
    EXPECT_EQ(values[i], utils::ANIMATION[(i - 1) % utils::ANIMATION.size()]) << i;
  EXPECT_EQ(values.back(), "已下载");
  // yt-dlp ran in a new folder of its own (gone now), read no configuration
  // file and wrote into the tools folder; it was found on the child's PATH;
  // the address came last after "--"; the host's own PATH did not change.
  const std::string cwd = read_file(tools.dir / "cwd");
  EXPECT_NE(cwd, tools.dir.path().string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(cwd.substr(0, cwd.size() - 1))) << cwd;
  EXPECT_EQ(read_file(tools.dir / "args"), "--ignore-config\n-P\n" + tools.dir.path().string() + "\n-f\n" + kVideoFormat +
                                               "\n--\nhttps://v.example/1\n");
  EXPECT_EQ(read_file(tools.dir / "path"), path_before + ":" + tools.dir.path().string());
  EXPECT_EQ(std::getenv("PATH"), path_before);
  drive(download_video("https://v.example/1", "video", "", ""));
  EXPECT_EQ(read_file(tools.dir / "path"), path_before + ":" + tools.dir.path().string());
}

TEST(VideoDownloadTest, FailuresEndWithTheErrorTextAndALogLine) {
  struct Case {
    std::string body;
    std::string log_line;
  } cases[] = {
      {"echo 'ERROR: Unsupported URL: x' >&2; exit 1", "执行出错: ERROR: Unsupported URL: x\n"},
      {"printf 'bad \\377 bytes' >&2; exit 2",
       "执行命令出错：'utf-8' codec can't decode byte 0xff in position 4: invalid start byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeTools tools(c.body);
    LogFile log;
    auto values = drive(download_video("u"));
    EXPECT_EQ(values.front(), "处理中");
    EXPECT_EQ(values.back(), "执行出错");
    EXPECT_NE(log.text().find(c.log_line), std::string::npos) << log.text();
  }
  // Not installed: no frame at all.
  TempDir empty("video_nopath");
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv exe(kExecutableVariable, "");
  LogFile log;
  EXPECT_EQ(drive(download_video("u")), (std::vector<std::string>{"处理中", "执行出错"}));
  EXPECT_NE(log.text().find("执行命令出错：[Errno 2] No such file or directory: 'yt-dlp'"), std::string::npos)
      << log.text();
}

TEST(VideoDownloadTest, ClosingTheStreamStopsYtDlpAndItsHelpers) {
  // The stand-in starts a helper (as yt-dlp starts ffmpeg) and leaves a
  // part file; its arguments are --ignore-config -P DIR -f FORMAT -o OUT -- URL.
  FakeTools tools("");
  write_file(tools.dir / "yt-dlp",
             "#!/bin/sh\necho partial > \"$7.part\"\nsleep 30 &\necho $! > \"$(dirname \"$0\")/helper\"\nwait\n");
  ::chmod((tools.dir / "yt-dlp").c_str(), 0755);
  const auto out = tools.dir / "v.mp4";
  // The stream is closed once the helper runs (a frame a second until then).
  std::vector<std::string> values;
  EXPECT_FALSE(download_video("u", "video", "", out.string())
                   .drive([&](const Value& v) { values.push_back(py_str(v)); },
                          [&] { return values.size() >= 2 && !read_file(tools.dir / "helper").empty(); }));
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0], "处理中");
  const pid_t helper = std::stoi(read_file(tools.dir / "helper"));
  ASSERT_GT(helper, 0);
  // Let the loop reap the stopped child and run its clean-up.
  EventLoop::global().run_until(
      [&] { return ::kill(helper, 0) != 0 && !std::filesystem::exists(out.string() + ".part"); });
  EXPECT_NE(::kill(helper, 0), 0) << "helper still running";
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".part"));
}

}  // namespace
}  // namespace bx::tools
