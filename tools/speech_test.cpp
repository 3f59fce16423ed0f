// Speech: real espeak-ng recordings read back by python3's wave module, and
// the progress stream against stand-in programs (slow, failing, recording
// their arguments).
#include "tools/speech.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "host/run/event_loop.h"
#include "host/run/stream.h"
#include "host/testing/files.h"
#include "host/testing/process.h"
#include "host/utils.h"

namespace bx::tools {
namespace {

using bx::testing::run_program;
using bx::testing::TempDir;

bool have_espeak() { return run_program({"espeak-ng", "--version"}).exit_code == 0; }

// Frames of a WAV file as python3's wave module reads them ("" when it cannot).
std::string wav_frames(const std::filesystem::path& f) {
  return run_program({"/usr/bin/python3", "-c", "import sys, wave; print(wave.open(sys.argv[1]).getnframes())", f.string()}).out;
}

std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

std::vector<std::string> drive(Stream s) {
  std::vector<std::string> out;
  s.drive([&](const Value& v) { out.push_back(py_str(v)); });
  return out;
}

TEST(SpeechTest, RecordingIsACompleteWavAndIsReplacedWhole) {
  if (!have_espeak()) GTEST_SKIP() << "espeak-ng not installed";
  TempDir dir("speech");
  SpeechSettings s;
  EXPECT_EQ(speak("你好，世界", true, s, dir.path()), "阅读完毕");
  const std::string first = wav_frames(dir / "output.wav");
  ASSERT_FALSE(first.empty());
  EXPECT_GT(std::stol(first), 5000);
  // A second, shorter recording replaces the first; an empty text is fine.
  EXPECT_EQ(speak("", true, s, dir.path()), "阅读完毕");
  const std::string second = wav_frames(dir / "output.wav");
  ASSERT_FALSE(second.empty());
  EXPECT_LT(std::stol(second), std::stol(first));
  // Nothing but the recording is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SpeechTest, FailuresNameTheirCause) {
  TempDir dir("speech_fail");
  SpeechSettings s;
  try {
    speak("x", true, s, dir / "missing");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("无法写入文件: ", 0), 0u) << e.what();
  }
  s.program = script(dir, "fails", "echo 'Error: The specified espeak-ng voice does not exist.' >&2; exit 1").string();
  EXPECT_THROW(speak("x", false, s, dir.path()), std::runtime_error);
  // A program that writes nothing leaves an older recording as it was.
  std::ofstream(dir / "output.wav") << "old";
  s.program = "true";
  EXPECT_THROW(speak("x", true, s, dir.path()), std::runtime_error);
  std::ifstream in(dir / "output.wav");
  std::string old((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(old, "old");
}

TEST(SpeechStreamTest, FramesOneASecondThenDone) {
  TempDir dir("speech_stream");
  SpeechSettings s;
  s.program = script(dir, "slow", "echo \"$@\" > \"$(dirname \"$0\")/args\"; sleep 2.3").string();
  const auto values = drive(tts_stream("-x 读这句", false, s, dir.path()));
  ASSERT_GE(values.size(), 3u);
  ASSERT_LE(values.size(), 5u);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) EXPECT_EQ(values[i], utils::READIND_ANIMATION[i]);
  EXPECT_EQ(values.back(), "阅读完毕");
  // The text went after "--": never read as an option.
  std::ifstream args(dir / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "-v cmn -s 175 -a 100 -- -x 读这句");
}

TEST(SpeechStreamTest, ErrorsEndTheStreamAsText) {
  // The loop's clock is manual here: the one-second waits take no time.
  EventLoop::global().use_manual_clock(true);
  TempDir dir("speech_stream_err");
  SpeechSettings s;
  s.program = script(dir, "fails", "echo 'ALSA lib pcm.c: Unknown PCM default' >&2; echo 'error: No such file or directory' >&2").string();
  auto values = drive(tts_stream("x", false, s, dir.path()));
  EXPECT_EQ(values.back(), "出错: error: No such file or directory");
  s.program = (dir / "no-such-program").string();
  values = drive(tts_stream("x", false, s, dir.path()));
  EXPECT_EQ(values.back().rfind("出错: ", 0), 0u);
  values = drive(tts_stream("x", true, s, dir / "missing"));
  EXPECT_EQ(values.back().rfind("出错: 无法写入文件: ", 0), 0u);
  EventLoop::global().use_manual_clock(false);
}

TEST(SpeechStreamTest, ClosingEarlyLeavesTheSpeechRunning) {
  TempDir dir("speech_close");
  SpeechSettings s;
  s.program = script(dir, "slow", "sleep 1.5; touch \"$(dirname \"$0\")/finished\"").string();
  std::vector<std::string> seen;
  {
    Stream st = tts_stream("x", false, s, dir.path());
    st.drive([&](const Value& v) { seen.push_back(py_str(v)); }, [&] { return seen.size() >= 1; });
  }
  EXPECT_EQ(seen.size(), 1u);
  for (int i = 0; i < 40 && !std::filesystem::exists(dir / "finished"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::exists(dir / "finished"));
}

}  // namespace
}  // namespace bx::tools
