/*
 * Turns a media conversion request into an ffmpeg argument list, or into a refusal message.
 * convert_media_cmd makes the paths absolute, throws CallError when the source is missing or is a
 * folder or the named background image is missing, and refuses unsupported extensions with a
 * message instead of an exception. Otherwise it picks one of four shapes: audio to video with a
 * centred title drawn over a still image or a black canvas, video to audio without the video,
 * audio to audio re-encoded, or video to video in H.264 with the audio copied. The title and font
 * path are escaped for drawtext; fontconfig supplies a Chinese-capable font when settings name
 * none, and gdk-pixbuf reads the picture's size.
 */
#include "tools/media_command.h"

#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/status.h"

namespace bx::tools {

// The order here is the order shown in the refusal message.
const std::vector<std::string> kSupportedAudio = {".mp3", ".wav", ".m4a", ".flac", ".aac"};
const std::vector<std::string> kSupportedVideo = {".mp4", ".mkv", ".mov", ".avi", ".webm"};

namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// os.path.abspath: absolute against the current folder, "." and ".." parts
// resolved, no trailing separator; the empty path is the current folder.
std::string absolute_path(const std::string& p) {
  // lexically_normal resolves "." and ".." but can leave a trailing "/"; the loop strips it while
  // keeping the root, so "x/../y/" becomes "<cwd>/y".
  std::string out = (p.empty() ? fs::current_path() : fs::absolute(fs::path(p))).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Items are quoted with no escaping; here it is used only for the extension lists.
std::string py_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

// Only supported audio extensions reach this, so the last line serves only ".aac". From a video
// source, FLAC gets no compression level and AAC gets 192k instead of 256k.
std::vector<std::string> codec_args(const std::string& ext, bool from_video) {
  if (ext == ".mp3") return {"-c:a", "libmp3lame", "-q:a", "0"};
  if (ext == ".wav") return {"-c:a", "pcm_s16le"};
  if (ext == ".m4a") return {"-c:a", "aac", "-b:a", "256k"};
  if (ext == ".flac") return from_video ? std::vector<std::string>{"-c:a", "flac"}
                                        : std::vector<std::string>{"-c:a", "flac", "-compression_level", "8"};
  return {"-c:a", "aac", "-b:a", from_video ? "192k" : "256k"};  // ".aac"
}

// A font path inside drawtext's single quotes: the option level reads "\"
// and ":" as special.
std::string font_option(std::string font) {
  std::string out;
  for (char c : font) {
    if (c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string media_extension(std::string_view path) {
  // Lowercases (ASCII only) the text after the last "." and prefixes it with "."; a path without a
  // dot is used whole, e.g. "README" gives ".readme", which no list holds.
  auto dot = path.rfind('.');
  std::string ext = "." + std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string drawtext_title(std::string_view title) {
  // drawtext expands "%{...}" and reads "\" as an escape; the filter's
  // option parser reads "\" and ":"; the graph parser keeps everything
  // between the single quotes as it is (quotes are deleted beforehand).
  std::string expansion;
  for (char c : title) {
    if (c == '\'' || c == '"') continue;
    if (c == '\n' || c == '\r') c = ' ';
    if (c == '\\' || c == '%') expansion += '\\';
    expansion += c;
  }
  // The second pass escapes for the option parser on top of the first, e.g. "50%:" becomes "50\%:"
  // and then "50\\%\:".
  std::string option;
  for (char c : expansion) {
    if (c == '\\' || c == ':') option += '\\';
    option += c;
  }
  return option;
}

std::string default_title_font() {
  // Without a configuration the result is empty, and the filter then gets an empty fontfile.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  std::string file;
  // Asks for a font covering Simplified Chinese; both substitutions fill in defaults before
  // matching.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
    FcChar8* path = nullptr;
    // The path belongs to match, so it is copied before match is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return file;
}

std::optional<std::pair<int, int>> picture_size(const std::string& path) {
  int w = 0, h = 0;
  // A null result or a non-positive side gives nullopt, and the caller then falls back to
  // 1280x720.
  if (!gdk_pixbuf_get_file_info(path.c_str(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
  return std::make_pair(w, h);
}

MediaCommand convert_media_cmd(const std::string& src, const std::string& dest, const std::optional<std::string>& title,
                               const std::optional<std::string>& img_path, const MediaSettings& settings) {
  const std::string src_path = absolute_path(src), dest_path = absolute_path(dest);
  std::optional<std::string> img;
  if (img_path && !img_path->empty()) img = absolute_path(*img_path);

  std::error_code ec;
  // With the error_code overloads, a failed existence check counts as absent.
  if (!fs::exists(src_path, ec)) throw CallError(CallError::Kind::kOS, "源文件不存在: " + src_path);
  if (fs::is_directory(src_path, ec)) throw CallError(CallError::Kind::kOS, "源路径是目录不是文件: " + src_path);
  if (img && !fs::exists(*img, ec)) throw CallError(CallError::Kind::kOS, "背景图片不存在: " + *img);

  const std::string src_ext = media_extension(src), dest_ext = media_extension(dest);
  auto supported = [](const std::string& e) { return contains(kSupportedAudio, e) || contains(kSupportedVideo, e); };
  // The refused command says which conversion was asked for, e.g. "当前转换：.txt → .mp3", and its ok
  // is left at its default.
  if (!supported(src_ext) || !supported(dest_ext)) {
    MediaCommand refused;
    refused.message = "格式不支持\n支持的音频格式：" + py_list(kSupportedAudio) + "\n支持的视频格式：" +
                      py_list(kSupportedVideo) + "\n当前转换：" + src_ext + " → " + dest_ext;
    return refused;
  }
  const bool src_audio = contains(kSupportedAudio, src_ext);
  const bool dest_audio = contains(kSupportedAudio, dest_ext);

  MediaCommand cmd;
  cmd.ok = true;
  std::vector<std::string>& a = cmd.argv;
  a = {settings.ffmpeg, "-y"};
  if (src_audio && !dest_audio) {
    const std::string font = settings.font.empty() ? default_title_font() : settings.font;
    const std::string filter = "drawtext=fontfile='" + font_option(font) + "':text='" + drawtext_title(title.value_or("")) +
                               "':fontcolor=white:fontsize=48:x=(w-text_w)/2:y=(h-text_h)/2";
    if (img) {
      auto size = picture_size(*img).value_or(std::make_pair(1280, 720));
      // H.264 in 4:2:0 needs even sides.
      const int w = std::max(2, size.first - size.first % 2), h = std::max(2, size.second - size.second % 2);
      // -loop 1 repeats the picture as input 0 with the audio as input 1; -shortest ends the
      // output with the audio.
      a.insert(a.end(), {"-loop", "1", "-i", *img});
      a.insert(a.end(), {"-i", src_path});
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "fast", "-tune", "stillimage", "-crf", "18", "-c:a", "aac",
                         "-b:a", "192k", "-pix_fmt", "yuv420p", "-r", "30", "-shortest", "-map", "0:v", "-map", "1:a",
                         "-vf", filter, "-s", std::to_string(w) + "x" + std::to_string(h), dest_path});
    } else {
      // With no picture, input 0 is a black 1280x720 canvas at 30 fps.
      a.insert(a.end(), {"-f", "lavfi", "-i", "color=black:s=1280x720:r=30", "-i", src_path});
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "fast", "-tune", "stillimage", "-crf", "18", "-c:a", "aac",
                         "-b:a", "192k", "-pix_fmt", "yuv420p", "-r", "30", "-shortest", "-map", "0:v", "-map", "1:a",
                         "-vf", filter, dest_path});
    }
  } else if (!src_audio && dest_audio) {
    a.insert(a.end(), {"-i", src_path, "-vn"});
    for (auto& s : codec_args(dest_ext, true)) a.push_back(s);
    a.push_back(dest_path);
  } else if (src_audio) {
    a.insert(a.end(), {"-i", src_path});
    for (auto& s : codec_args(dest_ext, false)) a.push_back(s);
    a.push_back(dest_path);
  } else {
    // Video to video: H.264 at CRF 23, the audio stream copied, and +faststart so that the index
    // comes first.
    a.insert(a.end(), {"-i", src_path, "-c:v", "libx264", "-crf", "23", "-preset", "fast", "-c:a", "copy", "-movflags",
                       "+faststart", dest_path});
  }
  return cmd;
}

}  // namespace bx::tools
