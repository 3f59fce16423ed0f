/*
 * Runs the speech program with the text on standard input. When recording, it points the program
 * at an AtomicFile's temporary path, so the target is replaced only after the output has been
 * checked. speak runs the child to completion on the calling thread, while tts_stream starts a
 * ChildProcess and yields animation frames until it finishes. Both end in finish, which turns a
 * failure into an exception and commits only a file with a WAV header.
 */
#include "tools/speech.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "host/files/atomic_file.h"
#include "host/run/stream.h"
#include "host/services/utils.h"
#include "host/process/blocking_process.h"
#include "host/process/child_process.h"

namespace bx::tools {
namespace {

// The last non-empty line of a program's error output.
std::string last_line(const std::string& text) {
  // Trailing blanks and line breaks are skipped: "a\nerror: x\n" gives "error: x", and all-blank
  // input gives "".
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  std::size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Catches programs that print an error yet exit 0, by these substrings anywhere in the error
// output.
bool mentions_error(const std::string& err) {
  for (const char* word : {"error", "Error", "Can't", "cannot"})
    if (err.find(word) != std::string::npos) return true;
  return false;
}

bool is_wav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  // Checks only the 12-byte RIFF/WAVE header, not that audio follows.
  return in.gcount() == 12 && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "WAVE";
}

}  // namespace

std::vector<std::string> speech_argv(const SpeechSettings& s, const std::string& wav) {
  // With the defaults and wav "o.wav": {program, -v, cmn, -s, 175, -a, 100, -w, o.wav, --stdin}.
  std::vector<std::string> argv = {s.program, "-v", s.voice, "-s", std::to_string(s.words_per_minute), "-a",
                                   std::to_string(s.amplitude)};
  if (!wav.empty()) {
    argv.push_back("-w");
    argv.push_back(wav);
  }
  argv.push_back("--stdin");
  return argv;
}

namespace {

// What the program reads: the text, or one line break for an empty text
// (espeak-ng writes no recording at all for empty input).
std::string speech_input(std::string text) { return text.empty() ? std::string("\n") : text; }

std::optional<AtomicFile> recording_file(bool save, const std::filesystem::path& folder) {
  // The file is created before the program starts, so a folder that cannot take it fails before
  // anything is spoken.
  if (!save) return std::nullopt;
  auto file = AtomicFile::create(folder / "output.wav");
  if (!file.ok()) throw std::runtime_error("无法写入文件: " + file.status().message());
  return std::move(file.value());
}

// Checks how the program ended and commits the recording.
void finish(int exit_code, const std::string& err, const SpeechSettings& s, std::optional<AtomicFile>& out) {
  // The program's outcome is checked before the recording, so a failing run never commits. When
  // the error output has no non-blank line, the exit code is named instead.
  if (exit_code != 0 || mentions_error(err)) {
    std::string why = last_line(err);
    throw std::runtime_error(why.empty() ? s.program + " exited with code " + std::to_string(exit_code) : why);
  }
  if (out) {
    // Without a WAV header nothing is committed, and an older output.wav stays as it was.
    if (!is_wav(out->temp_path())) throw std::runtime_error("无法写入文件: " + s.program + " wrote no WAV data");
    Status st = out->commit();
    if (!st.ok()) throw std::runtime_error("无法写入文件: " + st.message());
  }
}

}  // namespace

std::string speak(const std::string& text, bool save, const SpeechSettings& s, const std::filesystem::path& folder) {
  std::optional<AtomicFile> out = recording_file(save, folder);
  // An empty path makes speech_argv leave out -w, so the program plays aloud.
  ChildResult r = run_child(speech_argv(s, out ? out->temp_path().string() : std::string()), speech_input(text));
  if (!r.start_error.empty()) throw std::runtime_error(r.start_error);
  finish(r.exit_code, r.err, s, out);
  return "阅读完毕";
}

Stream tts_stream(std::string text, bool save, SpeechSettings s, std::filesystem::path folder) {
  const std::vector<std::string>& frames = utils::READIND_ANIMATION;
  std::string final_text;
  try {
    std::optional<AtomicFile> out = recording_file(save, folder);
    ChildOptions opts;
    opts.input = speech_input(std::move(text));
    if (out) {
      // A program stopped early may still create its file after the stream
      // has removed it: it goes once the program is gone.
      opts.after_stop = [temp = out->temp_path()] {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
      };
    }
    std::unique_ptr<ChildProcess> child =
        ChildProcess::start(speech_argv(s, out ? out->temp_path().string() : std::string()), std::move(opts));
    // A start failure is thrown into the catch below, so it ends the stream as error text.
    if (!child->start_error().empty()) throw std::runtime_error(child->start_error());
    std::size_t i = 0;
    // finished() is tested before each frame, so a child already done costs no frame; each frame
    // is followed by a one-second sleep on the loop.
    while (!child->finished()) {
      co_yield Value(frames[i]);
      i = (i + 1) % frames.size();
      co_await sleep_for(std::chrono::seconds(1));
    }
    finish(child->exit_code(), child->err(), s, out);
    final_text = "阅读完毕";
  } catch (const std::exception& e) {
    // Every failure, including recording and commit errors, becomes the stream's final value
    // instead of an exception.
    final_text = std::string("出错: ") + e.what();
  }
  co_yield Value(final_text);
}

}  // namespace bx::tools
