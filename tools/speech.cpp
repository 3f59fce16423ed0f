#include "tools/speech.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "host/atomic_file.h"
#include "host/run/stream.h"
#include "host/utils.h"
#include "host/process/blocking_process.h"

namespace bx::tools {
namespace {

// The last non-empty line of a program's error output.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  std::size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

bool mentions_error(const std::string& err) {
  for (const char* word : {"error", "Error", "Can't", "cannot"})
    if (err.find(word) != std::string::npos) return true;
  return false;
}

bool is_wav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  return in.gcount() == 12 && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "WAVE";
}

struct SpeechJob {
  bool done = false;  // set on the loop thread
  std::string error;  // empty on success
};

}  // namespace

std::vector<std::string> speech_argv(const std::string& text, const SpeechSettings& s, const std::string& wav) {
  std::vector<std::string> argv = {s.program, "-v", s.voice, "-s", std::to_string(s.words_per_minute), "-a",
                                   std::to_string(s.amplitude)};
  if (!wav.empty()) {
    argv.push_back("-w");
    argv.push_back(wav);
  }
  argv.push_back("--");
  argv.push_back(text);
  return argv;
}

std::string speak(const std::string& text, bool save, const SpeechSettings& s, const std::filesystem::path& folder) {
  std::optional<AtomicFile> out;
  if (save) {
    auto file = AtomicFile::create(folder / "output.wav");
    if (!file.ok()) throw std::runtime_error("无法写入文件: " + file.status().message());
    out.emplace(std::move(file.value()));
  }
  ChildResult r = run_child(speech_argv(text, s, out ? out->temp_path().string() : std::string()));
  if (!r.start_error.empty()) throw std::runtime_error(r.start_error);
  if (r.exit_code != 0 || mentions_error(r.err)) {
    std::string why = last_line(r.err);
    throw std::runtime_error(why.empty() ? s.program + " exited with code " + std::to_string(r.exit_code) : why);
  }
  if (out) {
    if (!is_wav(out->temp_path())) throw std::runtime_error("无法写入文件: " + s.program + " wrote no WAV data");
    Status st = out->commit();
    if (!st.ok()) throw std::runtime_error("无法写入文件: " + st.message());
  }
  return "阅读完毕";
}

Stream tts_stream(std::string text, bool save, SpeechSettings s, std::filesystem::path folder) {
  const std::vector<std::string>& frames = utils::READIND_ANIMATION;
  std::string final_text;
  try {
    auto job = std::make_shared<SpeechJob>();
    offload_impl(
        [job, text, save, s, folder] {
          try {
            speak(text, save, s, folder);
          } catch (const std::exception& e) {
            job->error = e.what();
            if (job->error.empty()) job->error = "speech failed";
          }
        },
        [job] { job->done = true; });
    std::size_t i = 0;
    while (!job->done) {
      co_yield Value(frames[i]);
      i = (i + 1) % frames.size();
      co_await sleep_for(std::chrono::seconds(1));
    }
    if (!job->error.empty()) throw std::runtime_error(job->error);
    final_text = "阅读完毕";
  } catch (const std::exception& e) {
    final_text = std::string("出错: ") + e.what();
  }
  co_yield Value(final_text);
}

}  // namespace bx::tools
