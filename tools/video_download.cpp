#include "tools/video_download.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "host/process/child_process.h"
#include "host/log.h"
#include "host/run/stream.h"
#include "host/services/utils.h"
#include "host/xlsx/xml_scan.h"

namespace bx::tools {

namespace {

// Python's wording for undecodable bytes, as the log has always shown it.
void check_utf8(const std::string& s) {
  std::size_t at = xml::invalid_utf8_at(s);
  if (at == std::string::npos) return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(s[at]));
  throw std::runtime_error("'utf-8' codec can't decode byte " + std::string(byte) + " in position " +
                           std::to_string(at) + ": invalid start byte");
}

}  // namespace

std::string tools_folder_of(const std::string& executable) {
  if (executable.empty()) return {};
  std::filesystem::path p(executable);
  return p.parent_path().parent_path().string();
}

VideoCommand video_command(const std::string& url, const std::string& media_type, const std::string& proxy,
                           const std::string& output_fullpath) {
  VideoCommand c;
  const char* exe = std::getenv(kExecutableVariable);
  c.tools_folder = tools_folder_of(exe ? exe : "");
  // No configuration file is read: one in a folder a workbook can write to
  // could add options ("--exec" runs a command).
  c.argv = {"yt-dlp", "--ignore-config"};
  std::error_code ec;
  c.home = c.tools_folder.empty() ? std::filesystem::current_path(ec).string() : c.tools_folder;
  if (!c.home.empty()) {
    c.argv.push_back("-P");
    c.argv.push_back(c.home);
  }
  c.argv.push_back("-f");
  if (media_type == "video") {
    c.argv.push_back("bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best");
  } else {
    for (const char* a : {"bestaudio", "--extract-audio", "--audio-format", "mp3"}) c.argv.push_back(a);
  }
  if (!output_fullpath.empty()) {
    c.argv.push_back("-o");
    c.argv.push_back(output_fullpath);
  }
  if (!proxy.empty()) {
    c.argv.push_back("--proxy");
    c.argv.push_back(proxy);
  }
  c.argv.push_back("--");
  c.argv.push_back(url);
  return c;
}

namespace {

// A new empty folder of this user's only, removed with everything in it.
struct PrivateFolder {
  std::filesystem::path path;
  PrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivex-video-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
  }
  static void remove(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
  }
};

}  // namespace

Stream download_video(std::string url, std::string media_type, std::string proxy, std::string output_fullpath) {
  co_yield Value("处理中");
  VideoCommand cmd = video_command(url, media_type, proxy, output_fullpath);
  std::string final_text = "执行出错";
  std::string failure;  // "执行命令出错：" reason
  std::unique_ptr<ChildProcess> child;
  std::filesystem::path work;
  try {
    ChildOptions opts;
    // yt-dlp runs in a new empty folder (it reads a configuration file from
    // its working folder, and the tools folder is one a cell may write to);
    // the file still goes where "-P" says.
    work = PrivateFolder().path;
    opts.cwd = work.string();
    const char* path = std::getenv("PATH");
    opts.env = {{"PATH", path_with(path ? path : "", cmd.tools_folder)}};
    opts.after_stop = [part = output_fullpath.empty() ? std::string() : output_fullpath + ".part", work] {
      std::error_code ec;
      if (!part.empty()) std::filesystem::remove(part, ec);
      PrivateFolder::remove(work);
    };
    child = ChildProcess::start(cmd.argv, std::move(opts));
    if (!child->start_error().empty()) throw std::runtime_error(child->start_error());
    const std::vector<std::string>& frames = utils::ANIMATION;
    if (frames.empty()) throw std::out_of_range("list index out of range");
    std::size_t i = 0;
    while (!child->finished()) {
      co_yield Value(frames[i]);
      i = (i + 1) % frames.size();
      co_await sleep_for(std::chrono::seconds(1));
    }
    if (child->exit_code() == 0) {
      final_text = "已下载";
    } else {
      check_utf8(child->err());
      log::error("执行出错: " + child->err());
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!work.empty() && (!child || child->finished())) PrivateFolder::remove(work);
  if (!failure.empty()) log::error("执行命令出错：" + failure);
  co_yield Value(final_text);
}

}  // namespace bx::tools
