// The debugging browser of the crawl functions: Chrome or Chromium started
// with remote debugging on port 9222, bound to the loopback address, and a
// profile folder of its own, so the crawl formulas can attach to the page
// the user opened in it.
//
// Where the browser is found, in this order: below each of the folders the
// environment variables "ProgramFiles", "ProgramFiles(x86)" and
// "LOCALAPPDATA" name (set and not empty), the file
// Google/Chrome/Application/chrome.exe (any existing entry counts, the first
// wins); then the programs chromium, chromium-browser, google-chrome and
// google-chrome-stable on PATH.
//
// The browser is started with an argument list (never a shell) and left to
// run on its own. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host/process/detached_process.h"

namespace bx::kit {

// The DevTools endpoint the crawler dialog offers by default.
inline constexpr const char* kDebugEndpoint = "http://127.0.0.1:9222";

// Reads an environment variable (nullopt when unset).
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_env();

// The browser program, or an empty path when there is none.
std::filesystem::path find_chrome(const EnvLookup& env = process_env());

// The per-user profile folder: "chrome_debug_profile" in the host settings
// folder ($XDG_DATA_HOME/brivexpy).
std::filesystem::path chrome_profile_dir();

// The browser's argument list: the program, the debugging port, the
// loopback address and the profile folder; empty when `program` is empty.
std::vector<std::string> chrome_start_cmd(const std::filesystem::path& program,
                                          const std::filesystem::path& profile = chrome_profile_dir());

// Where the browser's own output goes ("chrome_debug.log" beside the
// profile folder), emptied at each start.
std::filesystem::path chrome_log_file();

// Starts the browser from `parts` and returns the line to print: "" when it
// started, else "Chrome path not configured. Cannot open Chrome." (no parts),
// "Error: Chrome executable not found. Please ensure Chrome is installed."
// or "Error opening Chrome: " + the reason. A browser that gives up within
// `watch_ms` (Chromium refuses to run as root without its sandbox) is a
// failure too: the reason is its exit and the last lines it wrote to
// `log_file`. The call waits at most `watch_ms` for that.
//
// As root the browser is NOT started with --no-sandbox: a browser showing
// web pages without its sandbox, with root's rights, is not a trade this
// launcher makes for the user; the refusal is reported instead.
std::string open_chrome(const std::vector<std::string>& parts, const std::filesystem::path& log_file = chrome_log_file(),
                        int watch_ms = 1500);

// The same without waiting: `line` is the failure of the start itself ("" when
// it started); chrome_failure() then tells, whenever asked, whether the
// browser has given up since ("" while it runs or after a clean exit).
struct ChromeStart {
  std::string line;
  std::shared_ptr<const DetachedExit> exit;
  std::filesystem::path log_file;
};
ChromeStart start_chrome(const std::vector<std::string>& parts, const std::filesystem::path& log_file = chrome_log_file());
std::string chrome_failure(const ChromeStart& start);

}  // namespace bx::kit
