// Speech output (`bt_tts`): a text read aloud, or recorded into
// "output.wav" in a given folder, by the espeak-ng program.
//
// The speech settings are fixed as the add-in's voice had them: the normal
// speaking rate (175 words a minute, espeak-ng's default) and full volume
// (amplitude 100); the voice is Mandarin ("cmn") unless the setting
// `speech.voice` names another, and `speech.program` may name another
// espeak-ng binary. The text goes to the program on its standard input
// ("--stdin"), never as an argument: no text is read as an option, and NUL
// bytes or a text of any length reach it whole. One program runs per call, so
// calls never share the (non-re-entrant) speech engine.
//
// A recording is written beside its target and renamed over it once the
// program has closed it, so "output.wav" is always a complete file with a
// valid header, and a failed recording leaves an older file untouched.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bx {
class Stream;
}

namespace bx::tools {

struct SpeechSettings {
  std::string program = "espeak-ng";
  std::string voice = "cmn";
  int words_per_minute = 175;  // the voice's normal rate
  int amplitude = 100;         // full volume
};

// The program's argument list (the text comes on standard input); `wav`
// empty means play on the default output.
std::vector<std::string> speech_argv(const SpeechSettings& s, const std::string& wav = {});

// Speaks `text` (or records it into folder/"output.wav" when `save`) and
// returns "阅读完毕" when the program has finished. Blocks the calling thread.
// Throws std::runtime_error: "无法写入文件: <why>" when the recording cannot
// be created or replaced, the program's own error text when it fails.
std::string speak(const std::string& text, bool save, const SpeechSettings& s, const std::filesystem::path& folder);

// The progress stream of `bt_tts`: the program runs as a child watched from
// the loop (no worker is held) while the stream yields the frames of
// READIND_ANIMATION, one a second, testing the child before each; then
// "阅读完毕", or "出错: " and the error's text. A child finished by the first
// test costs no frame. Closing the stream early (a stop, a recalculation)
// stops the program and drops its recording: "output.wav" stays as it was.
Stream tts_stream(std::string text, bool save, SpeechSettings s, std::filesystem::path folder);

}  // namespace bx::tools
