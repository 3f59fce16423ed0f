// The ffmpeg argument list of a media conversion (`bt_Convert_Media`).
//
// convert_media_cmd examines the source, the optional background picture and
// the two extensions, picks audio→video (a still background with the title
// drawn centred), video→audio, audio→audio or video→video, and returns the
// argument list ffmpeg would run. It starts nothing: the list is the result,
// one argument per item, never joined into a shell line.
//
// The converter and the title font come from settings (`media.ffmpeg`,
// default "ffmpeg" on PATH; `media.font`, default the CJK font fontconfig
// picks for zh-cn). Titles are escaped for every level ffmpeg reads them at
// (filter graph, filter options, drawtext's expansion), so any title is drawn
// as written; a picture's odd width or height is rounded down to even, as
// the H.264 encoder requires.
//
// Any thread (reads the file system and the picture; keeps nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bx::tools {

extern const std::vector<std::string> kSupportedAudio;  // ".mp3" ".wav" ".m4a" ".flac" ".aac"
extern const std::vector<std::string> kSupportedVideo;  // ".mp4" ".mkv" ".mov" ".avi" ".webm"

struct MediaSettings {
  std::string ffmpeg = "ffmpeg";  // item 1 of every list
  std::string font;               // font file for the title; empty: default_title_font()
};

// Either the argument list, or (refused) the four-line "格式不支持" message.
struct MediaCommand {
  bool ok = false;
  std::vector<std::string> argv;
  std::string message;
};

// REQUIRES nothing; throws CallError (OSError) for a missing source
// ("源文件不存在: "), a source that is a folder ("源路径是目录不是文件: ") or a
// missing picture ("背景图片不存在: "), each followed by the absolute path.
// `title` and `img_path`: nullopt or "" mean none.
MediaCommand convert_media_cmd(const std::string& src, const std::string& dest, const std::optional<std::string>& title,
                               const std::optional<std::string>& img_path, const MediaSettings& settings);

// ".mp3" from "a.MP3": "." and the text after the path's last "." (the whole
// text when it has none), lower-cased.
std::string media_extension(std::string_view path);

// The title as drawtext's text value inside single quotes: quotes deleted,
// line breaks as blanks, then escaped so drawtext draws it literally.
std::string drawtext_title(std::string_view title);

// The font file fontconfig matches for Chinese text; empty when none.
std::string default_title_font();

// Width and height of a picture file; nullopt when it cannot be read.
std::optional<std::pair<int, int>> picture_size(const std::string& path);

}  // namespace bx::tools
