// Media-conversion argument lists: the choices and messages, and the lists
// run through the real ffmpeg on tiny generated files.
#include "tools/media_command.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/status.h"
#include "host/testing/files.h"
#include "host/testing/process.h"

namespace bx::tools {
namespace {

using bx::testing::run_program;
using bx::testing::TempDir;

// Joins the items with "|" so a whole list compares in one EXPECT_EQ and a failure prints it on
// one readable line; an item that itself holds "|" would join the same as two items, which is why
// the counts at the end of the first test are checked too.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// True only when "ffmpeg -version" exits 0; the real-converter test is skipped otherwise.
bool have_ffmpeg() { return run_program({"ffmpeg", "-version"}).exit_code == 0; }

class MediaCommandTest : public ::testing::Test {
 protected:
  // Each placeholder holds the single byte "x", so pic.png exists but is no picture.
  // my.music/track puts the path's last dot inside a folder name, and folder.mp3 is a folder with
  // an audio extension. The working directory moves into the temporary folder so the relative
  // names resolve there, and fixed settings make every expected list predictable.
  void SetUp() override {
    for (const char* f : {"a.MP3", "b.wav", "v.mkv", "pic.png"}) std::ofstream(dir_ / f) << "x";
    std::filesystem::create_directories(dir_ / "my.music");
    std::ofstream(dir_ / "my.music" / "track") << "x";
    std::filesystem::create_directories(dir_ / "folder.mp3");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    settings_.ffmpeg = "/opt/ff/ffmpeg";
    settings_.font = "/fonts/cjk.ttc";
  }
  // Restores the working directory so later tests do not run inside a removed folder.
  void TearDown() override { std::filesystem::current_path(old_); }
  // The absolute path the lists and messages report; "./sub/../b.Mp4" is expected as abs("b.Mp4"),
  // normalised, with the case of its extension kept.
  std::string abs(const std::string& name) { return (dir_.path() / name).string(); }

  TempDir dir_{"media"};
  std::filesystem::path old_;
  MediaSettings settings_;
};

TEST_F(MediaCommandTest, ListsForEachKindOfConversion) {
  // An empty title still gives a drawtext filter, with text=''.
  const std::string filter_empty =
      "drawtext=fontfile='/fonts/cjk.ttc':text='':fontcolor=white:fontsize=48:x=(w-text_w)/2:y=(h-text_h)/2";
  struct Case {
    std::string name, src, dest;
    std::optional<std::string> title, img;
    std::string expect;
  } cases[] = {
      {"audio to video on black, extensions in any case", "a.MP3", "./sub/../b.Mp4", "", std::nullopt,
       "/opt/ff/ffmpeg|-y|-f|lavfi|-i|color=black:s=1280x720:r=30|-i|" + abs("a.MP3") +
           "|-c:v|libx264|-preset|fast|-tune|stillimage|-crf|18|-c:a|aac|-b:a|192k|-pix_fmt|yuv420p|-r|30|-shortest|"
           "-map|0:v|-map|1:a|-vf|" + filter_empty + "|" + abs("b.Mp4")},
      {"audio to video over an unreadable picture", "a.MP3", "b.mp4", std::nullopt, "pic.png",
       "/opt/ff/ffmpeg|-y|-loop|1|-i|" + abs("pic.png") + "|-i|" + abs("a.MP3") +
           "|-c:v|libx264|-preset|fast|-tune|stillimage|-crf|18|-c:a|aac|-b:a|192k|-pix_fmt|yuv420p|-r|30|-shortest|"
           "-map|0:v|-map|1:a|-vf|" + filter_empty + "|-s|1280x720|" + abs("b.mp4")},
      {"video to flac", "v.mkv", "o.flac", "t", std::nullopt,
       "/opt/ff/ffmpeg|-y|-i|" + abs("v.mkv") + "|-vn|-c:a|flac|" + abs("o.flac")},
      {"video to aac", "v.mkv", "o.aac", "", std::nullopt,
       "/opt/ff/ffmpeg|-y|-i|" + abs("v.mkv") + "|-vn|-c:a|aac|-b:a|192k|" + abs("o.aac")},
      {"audio to flac", "b.wav", "o.flac", "", std::nullopt,
       "/opt/ff/ffmpeg|-y|-i|" + abs("b.wav") + "|-c:a|flac|-compression_level|8|" + abs("o.flac")},
      {"audio to aac", "b.wav", "o.aac", "", std::nullopt,
       "/opt/ff/ffmpeg|-y|-i|" + abs("b.wav") + "|-c:a|aac|-b:a|256k|" + abs("o.aac")},
      {"mp3 to mp3", "a.MP3", "o.mp3", "", std::nullopt,
       "/opt/ff/ffmpeg|-y|-i|" + abs("a.MP3") + "|-c:a|libmp3lame|-q:a|0|" + abs("o.mp3")},
      {"video to video, the picture ignored", "v.mkv", "o.mp4", "", "pic.png",
       "/opt/ff/ffmpeg|-y|-i|" + abs("v.mkv") +
           "|-c:v|libx264|-crf|23|-preset|fast|-c:a|copy|-movflags|+faststart|" + abs("o.mp4")},
  };
  // Each case must be accepted, and its whole list must match item for item.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaCommand cmd = convert_media_cmd(c.src, c.dest, c.title, c.img, settings_);
    ASSERT_TRUE(cmd.ok) << cmd.message;
    EXPECT_EQ(joined(cmd.argv), c.expect);
  }
  // 32 items on the lavfi black background; a picture swaps "-f lavfi -i color=…" for "-loop 1 -i
  // pic" (same count) and adds "-s 1280x720", giving 34; video to video has 15. An img of ""
  // counts as no picture.
  EXPECT_EQ(convert_media_cmd("a.MP3", "b.mp4", "", std::nullopt, settings_).argv.size(), 32u);
  EXPECT_EQ(convert_media_cmd("a.MP3", "b.mp4", "", "pic.png", settings_).argv.size(), 34u);
  EXPECT_EQ(convert_media_cmd("v.mkv", "b.mp4", "", "", settings_).argv.size(), 15u);
}

// Refused formats return ok=false with the message; missing or wrong sources throw instead.
TEST_F(MediaCommandTest, RefusalsAndFailures) {
  // The fixed head of the refusal; its last line ends with "<source ext> → <dest ext>".
  const std::string head =
      "格式不支持\n支持的音频格式：['.mp3', '.wav', '.m4a', '.flac', '.aac']\n"
      "支持的视频格式：['.mp4', '.mkv', '.mov', '.avi', '.webm']\n当前转换：";
  // "out" has no dot, so its extension is "." plus the whole text, ".out". For "my.music/track"
  // the last dot is in the folder name, giving ".music/track". ".ogg" is in neither list.
  struct Refused {
    std::string src, dest, last;
  } refused[] = {{"a.MP3", "out", ".mp3 → .out"}, {"my.music/track", "o.mp3", ".music/track → .mp3"},
                 {"a.MP3", "o.ogg", ".mp3 → .ogg"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.src + " -> " + r.dest);
    MediaCommand cmd = convert_media_cmd(r.src, r.dest, "", std::nullopt, settings_);
    EXPECT_FALSE(cmd.ok);
    EXPECT_EQ(cmd.message, head + r.last);
  }
  // "v.mkv" with "nope.png" shows the picture is checked even for video to video, where a picture
  // would be ignored.
  struct Failure {
    std::string src, img, message;
  } failures[] = {
      {"missing.xyz", "", "源文件不存在: " + abs("missing.xyz")},  // file tests before the format test
      {"folder.mp3", "", "源路径是目录不是文件: " + abs("folder.mp3")},
      {"v.mkv", "nope.png", "背景图片不存在: " + abs("nope.png")},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.src);
    // Reaching ADD_FAILURE means nothing was thrown; the caught message must end in the absolute
    // path.
    try {
      convert_media_cmd(f.src, "o.mp4", "", f.img, settings_);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.what(), f.message);
    }
  }
}

// ':' gains one backslash, '%' two, and '\' becomes four. In "Part 1: 50% 'A'" the quotes vanish,
// "1:" becomes "1\:" and "50%" becomes "50\\%". Both "\n" and "\r" become blanks.
TEST(DrawtextTitleTest, EscapedForEveryLevel) {
  struct Case {
    const char* title;
    const char* expect;
  } cases[] = {
      {"Part 1: 50% 'A'", "Part 1\\: 50\\\\% A"},
      {"第一行\n第二行\r", "第一行 第二行 "},
      {"say \"hi\"", "say hi"},
      {"C:\\dir\\", "C\\:\\\\\\\\dir\\\\\\\\"},
      {"%{pts}", "\\\\%{pts}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(drawtext_title(c.title), c.expect);
  }
}

// The lists run: every kind of conversion on tiny files, and a hostile title
// drawn exactly as written (the frame equals one drawn from a text file).
TEST(MediaCommandFfmpegTest, ListsRunThroughTheRealConverter) {
  // Without a working ffmpeg on PATH, nothing here can run.
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir("media_ff");
  auto p = [&](const char* n) { return (dir / n).string(); };
  // Tiny inputs: 0.3 s of sine audio, a 64x48 video with sound, and a one-frame 33x21 picture
  // whose odd sides exercise the rounding.
  ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", p("a.mp3")}).exit_code, 0);
  ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3", "-f",
                         "lavfi", "-i", "sine=duration=0.3", "-shortest", p("v.mkv")}).exit_code, 0);
  ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=33x21", "-frames:v", "1", p("odd.png")}).exit_code, 0);
  MediaSettings s;
  // The real fontconfig choice; the test needs one, since drawtext cannot draw without a font
  // file.
  s.font = default_title_font();
  ASSERT_FALSE(s.font.empty());
  struct Case {
    const char *src, *dest, *img;
  } cases[] = {{"a.mp3", "out1.mp4", ""}, {"a.mp3", "out2.mkv", "odd.png"}, {"v.mkv", "out3.m4a", ""},
               {"a.mp3", "out4.flac", ""}, {"v.mkv", "out5.mp4", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    // Every case gets the same hostile title (colon, percent, quotes, backslash, "%{pts}"); an
    // empty img stays "" and means no picture.
    MediaCommand cmd = convert_media_cmd(p(c.src), p(c.dest), "标题: 50% 'A' \\ %{pts}", std::string(*c.img ? p(c.img) : ""), s);
    ASSERT_TRUE(cmd.ok);
    // "-v error" goes right after the program name, which must stay item one, so only errors are
    // printed.
    cmd.argv.insert(cmd.argv.begin() + 1, {"-v", "error"});
    EXPECT_EQ(run_program(cmd.argv).exit_code, 0) << joined(cmd.argv);
    EXPECT_GT(std::filesystem::file_size(dir / c.dest), 0u);
  }
  // The odd 33x21 picture became a 32x20 video.
  auto probe = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0:s=x", p("out2.mkv")});
  // ffprobe prints "width x height"; 33x21 rounded down to even is 32x20.
  EXPECT_EQ(probe.out, "32x20\n");

  const std::string title = "C:\\x: 50% {y} 'q' \"z\"";
  // The reference text is the title with its quotes removed, since drawtext_title deletes them;
  // expansion=none makes drawtext show the file's text unexpanded.
  std::ofstream(dir / "t.txt") << "C:\\x: 50% {y} q z";
  auto frame = [&](const std::string& filter) {
    return run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=black:s=320x120", "-vf", filter,
                        "-frames:v", "1", "-f", "rawvideo", "-"}).out;
  };
  const std::string drawn = frame("drawtext=fontfile='" + s.font + "':text='" + drawtext_title(title) + "':fontcolor=white:fontsize=20");
  const std::string reference = frame("drawtext=fontfile='" + s.font + "':textfile=" + p("t.txt") +
                                      ":expansion=none:fontcolor=white:fontsize=20");
  // Two failed renderings would both be empty and compare equal, so an empty frame fails the test
  // first.
  ASSERT_FALSE(drawn.empty());
  EXPECT_TRUE(drawn == reference);
}

}  // namespace
}  // namespace bx::tools
