/*
 * Asks the release service whether a release newer than the one recorded in the settings folder
 * exists and, if so, downloads it, unpacks it and installs its start-up script. run_check
 * validates the script name, looks up the project id and the latest release, then compares the
 * parsed local and remote tags; download_and_install runs only when the local tag is lower. That
 * step takes a lock file, writes the archive to disk, unpacks it into a staging folder, moves the
 * staging folder into place of the previous extraction, copies the script out and writes the
 * version file last. Failures become kFailed outcomes whose message starts with kFailed, and the
 * public entry points turn exceptions into such outcomes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/log.h"
#include "host/settings.h"
#include "update/archive_install.h"
#include "update/release_client.h"
#include "update/renewal.h"
#include "update/version_tag.h"

namespace bx::renewal {
namespace fs = std::filesystem;
namespace {

constexpr char kDownloaded[] = "已下载最新版";
constexpr char kRestart[] = "文件，请重启excel";
constexpr char kUpToDate[] = "当前版本已是最新版";
constexpr char kFailed[] = "下载过程出错: ";
constexpr char kNoVersion[] = "v0.0.0";

// Trims ASCII whitespace at both ends; empty or all-whitespace input gives "", and "  1.2\r\n"
// gives "1.2".
std::string strip(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Holds an exclusive lock on the settings folder's lock file for one update.
class UpdateLock {
 public:
  static Result<std::unique_ptr<UpdateLock>> acquire(const fs::path& file) {
    // O_NOFOLLOW refuses a link planted at the lock path; O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Status::IOError("cannot open " + file.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a second concurrent update fail at once with Cancelled instead of waiting; the
    // lock lasts as long as the descriptor stays open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved first because close may overwrite it.
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return Status::Cancelled("another update is already running");
      return Status::IOError("cannot lock " + file.string() + ": " + std::strerror(e));
    }
    return std::unique_ptr<UpdateLock>(new UpdateLock(fd));
  }
  ~UpdateLock() { ::close(fd_); }  // closing releases the lock
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_;
};

// Removes the listed paths when it goes out of scope (the update's temporary
// files and folders, whether it succeeded or not).
class Cleanup {
 public:
  void add(fs::path p) { paths_.push_back(std::move(p)); }
  ~Cleanup() {
    std::error_code ec;
    // Errors are ignored so the destructor never throws, also on early returns; paths that no
    // longer exist are not an error.
    for (const auto& p : paths_) fs::remove_all(p, ec);
  }

 private:
  std::vector<fs::path> paths_;
};

// A file name of its own in the settings folder: no path, and none of the
// names the update itself uses there.
bool is_usable_script_name(const std::string& name, const UpdateOptions& o) {
  // A '/' or NUL, or the names "." and "..", could make the installed script land outside the
  // settings folder or on the folder itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  // Refusing the version file, download file and extraction folder names keeps install_file from
  // overwriting the update's own data; the next line adds the lock and staging names, which have
  // no accessor.
  for (const fs::path& own : {o.version_file(), o.download_file(), o.extract_dir()}) {
    if (name == own.filename().string()) return false;
  }
  return name != ".update.lock" && name != "latest_release.new";
}

// Downloads the archive at `url`, unpacks it into a fresh folder, installs
// the start-up script from it and records `tag` as installed. The installed
// script is replaced only after the archive was received whole, unpacked
// without error and found to hold the script.
Status download_and_install(const std::string& url, const std::string& tag, const UpdateOptions& o) {
  std::error_code ec;
  // The folder must exist before the lock file can be created in it.
  fs::create_directories(o.settings_dir, ec);
  if (ec) return Status::IOError("cannot create " + o.settings_dir.string() + ": " + ec.message());
  Result<std::unique_ptr<UpdateLock>> lock = UpdateLock::acquire(o.settings_dir / ".update.lock");
  if (!lock.ok()) return lock.status();

  // Declared after the lock, so it is destroyed first and the temporary paths are removed while
  // the lock is still held.
  Cleanup cleanup;
  const fs::path download = o.download_file();
  const fs::path staging = o.settings_dir / "latest_release.new";
  cleanup.add(download);
  cleanup.add(staging);
  // The archive goes straight to its file; a failed transfer leaves none.
  Result<net::HttpResponse> got =
      net::download(net::HttpRequest::get(url), download, http_options({o.timeout, o.max_archive_bytes}));
  if (!got.ok()) return got.status();
  log::info("update: received " + std::to_string(got->body_bytes) + " bytes from " + url);

  // A staging folder left by an interrupted run would otherwise mix its members with the new ones.
  fs::remove_all(staging, ec);
  if (ec) return Status::IOError("cannot empty " + staging.string() + ": " + ec.message());
  if (Status s = unpack_zip(download, staging, {o.max_unpacked_bytes}); !s.ok()) return s;
  // The script is searched only in staging, so a stale extraction from an earlier update can never
  // supply it.
  Result<fs::path> script = find_startup_script(staging, o.script_name);
  if (!script.ok()) return script.status();

  // The new release replaces the previous extraction as a whole.
  const fs::path extract = o.extract_dir();
  // Rename onto a non-empty folder fails, so the previous extraction is removed first.
  fs::remove_all(extract, ec);
  if (ec) return Status::IOError("cannot remove " + extract.string() + ": " + ec.message());
  fs::rename(staging, extract, ec);
  if (ec) return Status::IOError("cannot rename " + staging.string() + ": " + ec.message());
  // `script` points into staging, which no longer exists after the rename, so its relative part is
  // re-rooted: staging/top/s.py becomes extract/top/s.py.
  const fs::path source = extract / script->lexically_relative(staging);

  if (Status s = install_file(source, o.installed_script()); !s.ok()) return s;
  log::info("update: installed " + o.installed_script().string() + " from " + source.string());
  // Written last: any earlier failure leaves the old tag recorded, and the next check tries again.
  if (Status s = write_file_atomically(o.version_file(), strip(tag) + "\n"); !s.ok()) return s;
  return Status::Ok();
}

// Every failure message is the kFailed prefix followed by the reason.
CheckOutcome failed(const std::string& reason) { return {CheckOutcome::Kind::kFailed, kFailed + reason}; }

CheckOutcome run_check(const UpdateOptions& o) {
  // Checked before any network request, so a bad name fails without contacting the service.
  if (!is_usable_script_name(o.script_name, o)) {
    return failed("start-up script name is not a usable file name: " + o.script_name);
  }
  const FetchOptions fetch{o.timeout, 16u << 20};

  Result<std::string> project_id = get_project_id(o.api_url, o.project_path, fetch);
  if (!project_id.ok()) return failed(project_id.status().message());
  Result<Release> release = get_latest_release(o.api_url, *project_id, fetch);
  if (!release.ok()) return failed(release.status().message());

  // A missing or unreadable version file reads as kNoVersion, which any valid tag above v0.0.0
  // beats; an empty file reads as "" and fails to parse.
  const std::string local = read_local_version(o);
  Result<VersionTag> local_v = VersionTag::parse(local);
  if (!local_v.ok()) return failed(local_v.status().message());
  Result<VersionTag> latest_v = VersionTag::parse(release->tag);
  if (!latest_v.ok()) return failed(latest_v.status().message());

  // Only a strictly lower local version downloads; "1.2" against "v1.2.0" compares equal and
  // reports up to date.
  if (*local_v < *latest_v) {
    log::info("update: installed " + local + ", newest " + release->tag + "; downloading " + release->archive_url);
    if (Status s = download_and_install(release->archive_url, release->tag, o); !s.ok()) {
      log::error("update failed: " + s.message());
      return failed(s.message());
    }
    return {CheckOutcome::Kind::kInstalled, kDownloaded + release->tag + kRestart};
  }
  return {CheckOutcome::Kind::kUpToDate, kUpToDate + local};
}

// Reads a size setting in MiB, possibly fractional, and returns bytes: "2" gives 2 << 20 = 2097152
// and "0.5" gives 524288. An unset key keeps the fallback silently; zero, negative, 1e7 or more,
// or text stod cannot parse keeps it with a warning.
std::uint64_t megabytes(const Settings& s, const std::string& key, std::uint64_t fallback) {
  const auto text = s.get(key);
  if (!text) return fallback;
  try {
    const double mb = std::stod(*text);
    if (mb > 0 && mb < 1e7) return static_cast<std::uint64_t>(mb * (1 << 20));
  } catch (const std::exception&) {
  }
  log::warning("update: ignoring setting " + key + "=" + *text + " (not a positive number)");
  return fallback;
}

}  // namespace

// Creates the settings folder as a side effect; failing to create it, a missing or non-regular
// file, or a read error each yield kNoVersion instead of an error.
std::string read_local_version(const UpdateOptions& o) {
  std::error_code ec;
  fs::create_directories(o.settings_dir, ec);
  if (ec) return kNoVersion;
  const fs::path file = o.version_file();
  if (!fs::is_regular_file(file, ec)) return kNoVersion;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kNoVersion;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return kNoVersion;
  return strip(text.str());
}

UpdateOptions options_from_settings(const Settings& s) {
  UpdateOptions o;
  o.api_url = s.get_or("update.api_url", kDefaultApiUrl);
  o.project_path = s.get_or("update.project_path", kDefaultProjectPath);
  o.script_name = s.get_or("update.script_name", kDefaultScriptName);
  o.settings_dir = Settings::data_dir();
  // Fractional seconds are rounded to the nearest millisecond, so "1.5" gives 1500 ms; 0,
  // negatives, text stod rejects and values of 1e6 or more keep the default with a warning.
  if (const auto t = s.get("update.timeout")) {
    double seconds = 0;
    try {
      seconds = std::stod(*t);
    } catch (const std::exception&) {
    }
    if (seconds > 0 && seconds < 1e6) {
      o.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
    } else {
      log::warning("update: ignoring setting update.timeout=" + *t + " (not a positive number of seconds)");
    }
  }
  o.max_archive_bytes = megabytes(s, "update.max_archive_mb", o.max_archive_bytes);
  o.max_unpacked_bytes = megabytes(s, "update.max_unpacked_mb", o.max_unpacked_bytes);
  return o;
}

// Turns any std::exception escaping the check into a kFailed outcome.
CheckOutcome run_update_check(const UpdateOptions& options) {
  try {
    return run_check(options);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

std::string check_and_download(const UpdateOptions& options) { return run_update_check(options).message; }

// This catch also covers options_from_settings and Settings::global, which run outside
// run_update_check.
std::string check_and_download() {
  try {
    return check_and_download(options_from_settings(Settings::global()));
  } catch (const std::exception& e) {
    return kFailed + std::string(e.what());
  }
}

}  // namespace bx::renewal
