#include "dialogs/tools/chrome_launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    if (fs::exists(fs::symlink_status(p, ec))) return p;
  }
  auto path = env("PATH");
  if (!path) return {};
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    std::stringstream dirs(*path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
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

std::string open_chrome(const std::vector<std::string>& parts) {
  if (parts.empty()) return "Chrome path not configured. Cannot open Chrome.";
  StartResult r = start_detached(parts);
  if (r.ok()) return {};
  if (r.error == ENOENT) return "Error: Chrome executable not found. Please ensure Chrome is installed.";
  return "Error opening Chrome: " + r.message();
}

}  // namespace bx::kit
