#include "host/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/utf8.h"
#include "host/files/private_files.h"
#include "host/settings.h"

namespace bx::log {

namespace {

struct LogState {
  std::mutex mu;
  int stderr_level = 100;  // off until -v
  int file_level = static_cast<int>(Level::kInfo);
  bool file_chosen = false;  // set_file() called, or the default tried
  bool file_failed = false;
  std::string path;
  std::ofstream file;
  std::vector<std::string> secrets;
};

LogState& state() {
  static LogState s;
  return s;
}

std::string timestamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
  return buf;
}

void mask(std::string& line, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    for (std::size_t pos = line.find(s); pos != std::string::npos; pos = line.find(s, pos + 3))
      line.replace(pos, s.size(), "***");
  }
}

// REQUIRES: st.mu held.
void open_file(LogState& st) {
  if (st.file_chosen) return;
  st.file_chosen = true;
  if (st.path.empty()) st.path = (Settings::data_dir() / "brivex.log").string();
  // Only the user reads the log: its folder is made 0700 and the file 0600
  // (a log left readable by others earlier is narrowed too).
  const std::filesystem::path parent = std::filesystem::path(st.path).parent_path();
  if (!parent.empty()) (void)create_private_folders(parent);
  if (int fd = ::open(st.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    struct stat sb{};
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && (sb.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  st.file.open(st.path, std::ios::app);
  if (!st.file) {
    st.file_failed = true;
    std::cerr << "brivex: cannot open log file " << st.path << "\n";
  }
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarning: return "WARNING";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

void write(Level level, const std::string& message) {
  LogState& st = state();
  const int lv = static_cast<int>(level);
  std::lock_guard<std::mutex> lock(st.mu);
  const bool to_file = lv >= st.file_level;
  const bool to_err = lv >= st.stderr_level;
  if (!to_file && !to_err) return;
  std::string line = timestamp() + " " + level_name(level) + " " + message;
  mask(line, st.secrets);
  line += '\n';
  if (to_file) {
    open_file(st);
    if (st.file.is_open()) {
      st.file << line;
      st.file.flush();
    }
  }
  if (to_err) {
    // The terminal's copy: a message quoting a workbook or a peer shows its
    // control characters escaped ("\x1b"), one line a message.
    std::cerr << escape_controls(std::string_view(line).substr(0, line.size() - 1)) << '\n';
    std::cerr.flush();
  }
}

void set_stderr_level(Level level) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().stderr_level = static_cast<int>(level);
}

void set_file_level(Level level) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().file_level = static_cast<int>(level);
}

void set_file(const std::string& path) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.file.is_open()) st.file.close();
  st.file.clear();
  st.path = path;
  st.file_failed = false;
  // An empty path disables the file: mark it chosen so the default is not tried.
  st.file_chosen = path.empty();
}

void redact(const std::string& secret) {
  if (secret.size() < 4) return;
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& s : st.secrets)
    if (s == secret) return;
  st.secrets.push_back(secret);
  // Longer secrets first, so one containing another is masked whole.
  std::sort(st.secrets.begin(), st.secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

}  // namespace bx::log
