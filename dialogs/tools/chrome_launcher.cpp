/*
 * Finds, starts and watches the debugging browser. find_chrome yields a program path,
 * chrome_start_cmd turns it into the argument list, and start hands that list to start_detached
 * with output sent to the log file. open_chrome waits up to watch_ms and reports either the start
 * failure or chrome_failure's reading of the exit. start_chrome skips the wait and leaves
 * chrome_failure to be called later on the ChromeStart it returns.
 */
#include "dialogs/tools/chrome_launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "host/process/detached_process.h"
#include "host/settings.h"

namespace bx::kit {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  };
}

std::filesystem::path find_chrome(const EnvLookup& env) {
  namespace fs = std::filesystem;
  for (const char* base : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    auto folder = env(base);
    if (!folder || folder->empty()) continue;
    fs::path p = fs::path(*folder) / "Google" / "Chrome" / "Application" / "chrome.exe";
    std::error_code ec;
    // symlink_status with an error code does not throw, and any entry here counts, even a dangling
    // link or a folder.
    if (fs::exists(fs::symlink_status(p, ec))) return p;
  }
  auto path = env("PATH");
  if (!path) return {};
  // Each name is tried across the whole PATH before the next, so chromium in the last folder beats
  // google-chrome in the first.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    std::stringstream dirs(*path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      // Empty PATH items are skipped rather than read as the current folder.
      if (dir.empty()) continue;
      fs::path p = fs::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p)) return p;
    }
  }
  return {};
}

std::filesystem::path chrome_profile_dir() { return Settings::data_dir() / "chrome_debug_profile"; }

std::vector<std::string> chrome_start_cmd(const std::filesystem::path& program, const std::filesystem::path& profile) {
  if (program.empty()) return {};
  return {program.string(), "--remote-debugging-port=9222", "--remote-debugging-address=127.0.0.1",
          "--user-data-dir=" + profile.string()};
}

std::filesystem::path chrome_log_file() { return Settings::data_dir() / "chrome_debug.log"; }

namespace {

// The last `max_lines` non-empty lines of a file, joined by newlines.
std::string last_lines(const std::filesystem::path& file, std::size_t max_lines) {
  std::ifstream in(file);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    lines.push_back(line);
    // Dropping the front once past max_lines keeps the last max_lines lines; a file that does not
    // open leaves the deque empty and the result "".
    if (lines.size() > max_lines) lines.pop_front();
  }
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

namespace {

ChromeStart start(const std::vector<std::string>& parts, const std::filesystem::path& log_file, int watch_ms) {
  ChromeStart out;
  if (parts.empty()) {
    out.line = "Chrome path not configured. Cannot open Chrome.";
    return out;
  }
  DetachedOptions options;
  options.watch_ms = watch_ms;
  std::error_code ec;
  // The comma operator tests ec after create_directories; when that fails, output is not
  // redirected and out.log_file stays empty, so chrome_failure reads no log.
  if (!log_file.empty() && (std::filesystem::create_directories(log_file.parent_path(), ec), !ec)) {
    options.output_file = log_file.string();
    out.log_file = log_file;
  }
  StartResult r = start_detached(parts, options);
  if (r.error == ENOENT) out.line = "Error: Chrome executable not found. Please ensure Chrome is installed.";
  else if (!r.ok()) out.line = "Error opening Chrome: " + r.message();
  out.exit = r.exit;
  return out;
}

}  // namespace

ChromeStart start_chrome(const std::vector<std::string>& parts, const std::filesystem::path& log_file) {
  return start(parts, log_file, 0);
}

std::string chrome_failure(const ChromeStart& started) {
  if (!started.exit) return {};
  auto st = started.exit->wait_status();
  // No wait status yet means the process is still running.
  if (!st || (WIFEXITED(*st) && WEXITSTATUS(*st) == 0)) return {};  // running, or handed over to a running one
  // Example: a script that writes two lines and exits 1 gives "Error opening Chrome: the browser
  // ended at once with exit code 1:" followed by those two lines.
  std::string why = WIFEXITED(*st) ? "the browser ended at once with exit code " + std::to_string(WEXITSTATUS(*st))
                                   : "the browser ended at once on signal " + std::to_string(WTERMSIG(*st));
  std::string own = started.log_file.empty() ? std::string() : last_lines(started.log_file, 6);
  return "Error opening Chrome: " + why + (own.empty() ? std::string() : ":\n" + own);
}

std::string open_chrome(const std::vector<std::string>& parts, const std::filesystem::path& log_file, int watch_ms) {
  ChromeStart started = start(parts, log_file, watch_ms);
  return started.line.empty() ? chrome_failure(started) : started.line;
}

}  // namespace bx::kit
