// Video and audio downloads (`bt_Video`): yt-dlp run as a child program
// beside a progress stream that shows a spinner while it works.
//
// yt-dlp is looked up on PATH and in the tools folder: the folder two levels
// above the host's executable (its full path is published by the host in
// BRIVEX_EXECUTABLE; unset: no tools folder). The tools folder (else the
// current folder) is where yt-dlp writes the file when no output path is
// given ("-P"); the tools folder is appended to the child's PATH only, once;
// the host's environment is never changed. yt-dlp reads no configuration
// file ("--ignore-config" comes first) and runs in a new empty folder of its
// own, removed when it has ended.
//
// The page address always comes last, after "--", so an address that starts
// with "-" is never read as an option.
//
// Loop thread (the stream); video_command() and tools_folder() anywhere.
#pragma once

#include <string>
#include <vector>

namespace bx {
class Stream;
}

namespace bx::tools {

// The environment variable in which the host publishes its executable.
inline constexpr char kExecutableVariable[] = "BRIVEX_EXECUTABLE";

struct VideoCommand {
  std::vector<std::string> argv;  // "yt-dlp", options..., "--", url
  std::string tools_folder;       // "" when the host published no executable
  std::string home;               // "-P": the tools folder, else the current folder
};

// The folder two path components above `executable` ("/opt/addin/runtime/
// brivex" gives "/opt/addin"); "" for "".
std::string tools_folder_of(const std::string& executable);

// yt-dlp's argument list: "--ignore-config", "-P home", then the video form when `media_type` is exactly
// "video", the mp3 form for every other value; "-o output" and
// "--proxy proxy" only when not empty; then "--" and `url`.
VideoCommand video_command(const std::string& url, const std::string& media_type = "video",
                           const std::string& proxy = "", const std::string& output_fullpath = "");

// The progress stream of `bt_Video`: "处理中", then a frame of
// utils::ANIMATION every second while yt-dlp runs (the job is tested before
// each frame), then "已下载" (exit code 0) or "执行出错". Failures go to the
// host log at level error: "执行出错: " and yt-dlp's standard error when it
// exits with another code, "执行命令出错：" and the reason when it cannot be
// started or its error output is not UTF-8. Closing the stream early stops
// yt-dlp and its helpers (ffmpeg); with an output path, its unfinished
// "<output>.part" is removed too.
Stream download_video(std::string url, std::string media_type = "video", std::string proxy = "",
                      std::string output_fullpath = "");

}  // namespace bx::tools
