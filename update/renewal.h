// renewal: the add-in's self-update check.
//
// check_and_download() asks the release service (a GitLab-style REST API) for
// the newest release of the add-in's project, compares its tag with the
// installed version recorded in the version file, and when the installed
// version is older downloads the release's zip archive, unpacks it into a
// fresh extraction folder and installs the start-up script from it into the
// host settings folder, then records the new tag in the version file.
//
// It always returns one message for the caller to show:
//   "已下载最新版<tag>文件，请重启excel"   a newer release was installed
//   "当前版本已是最新版<installed tag>"     nothing to do
//   "下载过程出错: <reason>"                any failure; the installed script and
//                                           the version file are then unchanged
//
// Files, all in the host settings folder (Settings::data_dir()):
//   "VERSION.txt"          installed tag (missing or unreadable: "v0.0.0")
//   "latest_release.zip"   the archive, only while an update runs
//   "latest_release"       the unpacked newest release (replaced per update)
//   <script_name>          the installed start-up script
//
// Blocking, on the caller's thread. Checks are serialised through a lock
// file in the settings folder: a check that finds another one installing
// fails with a message instead of interleaving with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace bx {
class Settings;
}

namespace bx::renewal {

inline constexpr char kDefaultApiUrl[] = "https://gitlab.com/api/v4";
inline constexpr char kDefaultProjectPath[] = "brivexpy/brivexpy";
inline constexpr char kDefaultScriptName[] = "brivexui.py";

struct UpdateOptions {
  // Base address of the REST API, e.g. "https://gitlab.com/api/v4"
  // (setting "update.api_url"). https only; http only to loopback hosts.
  std::string api_url = kDefaultApiUrl;
  // The project's full path, "namespace/project" ("update.project_path").
  std::string project_path = kDefaultProjectPath;
  // The host settings folder.
  std::filesystem::path settings_dir;
  // File name of the start-up script in the release's "brivex-*" folder and
  // in the settings folder ("update.script_name"); a plain file name.
  std::string script_name = kDefaultScriptName;
  // Time limit of each request ("update.timeout", seconds).
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Largest archive accepted ("update.max_archive_mb") and largest total
  // size it may unpack to ("update.max_unpacked_mb").
  std::uint64_t max_archive_bytes = 256ull << 20;
  std::uint64_t max_unpacked_bytes = 1ull << 30;

  std::filesystem::path version_file() const { return settings_dir / "VERSION.txt"; }
  std::filesystem::path download_file() const { return settings_dir / "latest_release.zip"; }
  std::filesystem::path extract_dir() const { return settings_dir / "latest_release"; }
  std::filesystem::path installed_script() const { return settings_dir / script_name; }
};

// Options from the settings ("update.*" keys, BRIVEX_UPDATE_* environment
// overrides) with the settings folder Settings::data_dir(). Unusable values
// (a timeout that is no positive number, ...) fall back to the defaults with
// a warning in the log.
UpdateOptions options_from_settings(const Settings& settings);

// What one check did, with its message.
struct CheckOutcome {
  enum class Kind { kInstalled, kUpToDate, kFailed };
  Kind kind = Kind::kFailed;
  std::string message;
};

// Runs one check with `options`; never throws.
CheckOutcome run_update_check(const UpdateOptions& options);
// The message of run_update_check(options).
std::string check_and_download(const UpdateOptions& options);
// Runs one check with options_from_settings(Settings::global()).
std::string check_and_download();

// The installed tag: the version file's text less white space at both ends
// (possibly empty); "v0.0.0" when the settings folder cannot be created or
// the file cannot be read. Creates the settings folder.
std::string read_local_version(const UpdateOptions& options);

}  // namespace bx::renewal
