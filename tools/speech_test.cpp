// Speech: real espeak-ng recordings read back by python3's wave module, and
// the progress stream against stand-in programs (slow, failing, recording
// their arguments).
#include "tools/speech.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "host/run/event_loop.h"
#include "host/run/stream.h"
#include "host/testing/files.h"
#include "host/testing/process.h"
#include "host/services/utils.h"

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
  // The program runs until the test has seen three frames; the loop's clock
  // is manual, so a frame a second is counted on that clock, not the wall's.
  EventLoop::global().use_manual_clock(true);
  TempDir dir("speech_stream");
  SpeechSettings s;
  s.program = script(dir, "held",
                     "here=\"$(dirname \"$0\")\"; echo \"$@\" > \"$here/args\"; cat > \"$here/text\"; "
                     "while [ ! -e \"$here/go\" ]; do sleep 0.05; done")
                  .string();
  const auto started = EventLoop::global().now();
  std::vector<std::string> values;
  tts_stream("-x 读这句", false, s, dir.path()).drive([&](const Value& v) {
    values.push_back(py_str(v));
    if (values.size() == 3) std::ofstream(dir / "go") << "";
  });
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(EventLoop::global().now() - started).count();
  EventLoop::global().use_manual_clock(false);
  ASSERT_GE(values.size(), 4u);
  EXPECT_EQ(values.size() - 1, static_cast<std::size_t>(seconds));  // one frame per second of the loop's clock
  const std::vector<std::string>& frames = utils::READIND_ANIMATION;
  for (std::size_t i = 0; i + 1 < values.size(); ++i) EXPECT_EQ(values[i], frames[i % frames.size()]) << i;
  EXPECT_EQ(values.back(), "阅读完毕");
  // The text came on standard input, never as an argument.
  std::ifstream args(dir / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "-v cmn -s 175 -a 100 --stdin");
  EXPECT_EQ(testing::read_file(dir / "text"), "-x 读这句");
}

TEST(SpeechStreamTest, TextsOfAnyBytesAndLengthReachTheProgramWhole) {
  TempDir dir("speech_stdin");
  SpeechSettings s;
  s.program = script(dir, "copy", "cat > \"$(dirname \"$0\")/text\"").string();
  const std::string cases[] = {std::string("前\0后", 7), std::string(128 * 1024, 'a') + "尾", ""};
  for (const auto& text : cases) {
    SCOPED_TRACE(text.size());
    // An empty text is read as one empty line (a recording of silence).
    const std::string expected = text.empty() ? "\n" : text;
    EXPECT_EQ(drive(tts_stream(text, false, s, dir.path())).back(), "阅读完毕");
    EXPECT_EQ(testing::read_file(dir / "text"), expected);
    EXPECT_EQ(speak(text, false, s, dir.path()), "阅读完毕");
    EXPECT_EQ(testing::read_file(dir / "text"), expected);
  }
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

TEST(SpeechStreamTest, ClosingEarlyStopsTheProgramAndKeepsTheOldRecording) {
  TempDir dir("speech_close");
  std::ofstream(dir / "output.wav") << "old";
  SpeechSettings s;
  // A program that writes its recording and finishes (long) after the stop
  // would replace output.wav.
  // It says where it runs (in a folder of its own: the recording folder is
  // counted below).
  TempDir pid_dir("speech_close_pid");
  s.program = script(dir, "slow", "echo $$ > '" + (pid_dir / "pid").string() + "'; "
                                  "while [ \"$1\" != -w ]; do shift; done; printf 'RIFF....WAVEfmt ' > \"$2\"; "
                                  "sleep 30; touch \"$(dirname \"$0\")/finished\"").string();
  std::vector<std::string> seen;
  {
    Stream st = tts_stream("x", true, s, dir.path());
    st.drive([&](const Value& v) { seen.push_back(py_str(v)); }, [&] { return seen.size() >= 1; });
  }
  EXPECT_EQ(seen.size(), 1u);
  // The loop reaps the stopped program; one left running would first have
  // finished its recording.
  pid_t pid = 0;
  EventLoop::global().run_until([&] {
    if (pid == 0) pid = std::atoi(testing::read_file(pid_dir / "pid").c_str());
    return pid > 0 && ::kill(pid, 0) != 0;
  });
  if (pid > 0) EXPECT_NE(::kill(pid, 0), 0) << "the program is still running";
  EXPECT_FALSE(std::filesystem::exists(dir / "finished"));
  EXPECT_EQ(testing::read_file(dir / "output.wav"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // output.wav, slow
}

}  // namespace
}  // namespace bx::tools
