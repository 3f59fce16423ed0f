/*
 * Tests the update check end to end against a loopback release service, each case in a temporary
 * XDG data folder of its own. Env builds that world: it serves the project lookup, releases list
 * and archive routes, and can plant an old installation or hold the update lock. release_zip
 * builds archives shaped like the service's, with one top folder. The cases cover a successful
 * install and its repeat, stale extractions, version pairs that need no download, failures that
 * must leave the old installation untouched, unwritable and uncreatable settings folders, refused
 * script names, and options read from settings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host/log.h"
#include "host/settings.h"
#include "update/renewal.h"
#include "host/testing/loopback_server.h"
#include "host/testing/files.h"
#include "update/testing/zip_builder.h"

namespace bx::renewal {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::build_zip;
using ::bx::testing::LoopbackServer;
using testing::ZipMember;
using Kind = CheckOutcome::Kind;

using ::bx::testing::read_file;
using ::bx::testing::write_file;

// Sorted names of a folder's direct entries, so expectations do not depend on directory order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A release archive as the service builds it: one top folder named after
// the project and the tag.
std::string release_zip(const std::string& tag, std::vector<ZipMember> extra = {}) {
  // The script prints its tag so tests can tell which release was installed; extra members are
  // appended after the top folder's, so they may carry hostile names outside it.
  const std::string top = "brivex-" + tag + "-0123abcd";
  std::vector<ZipMember> members = {
      {top + "/", "", ZipMember::Kind::kFolder},
      {top + "/brivexui.py", "print('" + tag + "')"},
      {top + "/README.md", "readme"},
  };
  members.insert(members.end(), extra.begin(), extra.end());
  return build_zip(members);
}

// One test's world: a settings folder in a fresh XDG data folder and a
// release service on loopback.
class Env {
 public:
  Env() {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and end in
    // those six characters.
    std::string tmpl = (fs::temp_directory_path() / "brivex-update-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    // The listing checks expect the settings folder's exact entries, so a log file there would
    // break them.
    log::set_file((root_ / "test.log").string());  // not in the settings folder
    options.api_url = server.url("/api/v4");
    options.project_path = "grp/proj";
    options.settings_dir = root_ / "brivexpy";
    options.timeout = milliseconds(120000);  // only ends a run gone wrong: a loaded machine takes seconds
  }
  ~Env() {
    if (held_lock_ >= 0) ::close(held_lock_);
    ::chmod(options.settings_dir.c_str(), 0755);
    fs::remove_all(root_);
  }

  const fs::path& dir() const { return options.settings_dir; }

  // The project, its releases list and the archive at "/archive.zip".
  void serve(const std::string& releases_json, LoopbackServer::Response archive = {}) {
    // The project path is requested URL-encoded as grp%2Fproj; the answer's id 7 is what the
    // releases route is keyed on.
    server.route("/api/v4/projects/grp%2Fproj", {200, R"({"id": 7, "path_with_namespace": "grp/proj"})"});
    server.route("/api/v4/projects/7/releases", {200, releases_json});
    archive.content_type = "application/zip";
    server.route("/archive.zip", std::move(archive));
  }
  // The given tag comes first with its zip source pointing at the loopback archive, or at `url`
  // when given. The tar.gz source and the older v1.0.0 point at .invalid hosts, which never
  // resolve, so a download from them cannot succeed.
  std::string releases(const std::string& tag, const std::string& url = "") {
    return R"([{"tag_name":")" + tag + R"(","assets":{"count":2,"sources":[{"format":"zip","url":")" +
           (url.empty() ? server.url("/archive.zip") : url) +
           R"("},{"format":"tar.gz","url":"https://example.invalid/a.tar.gz"}]}},
              {"tag_name":"v1.0.0","assets":{"sources":[{"format":"zip","url":"https://example.invalid/old.zip"}]}}])";
  }
  void serve_release(const std::string& tag, std::string archive_bytes) {
    serve(releases(tag), {200, std::move(archive_bytes)});
  }

  // An installed v1.0.0: script, version file and its extraction.
  void install_old() {
    write_file(dir() / "brivexui.py", "old script");
    write_file(dir() / "VERSION.txt", "v1.0.0\n");
    write_file(dir() / "latest_release" / "brivex-v1.0.0-aaaa" / "brivexui.py", "old script");
  }

  // A separate open gets its own flock, so the update's LOCK_NB attempt fails with EWOULDBLOCK
  // even within this process.
  void hold_update_lock() {
    fs::create_directories(dir());
    held_lock_ = ::open((dir() / ".update.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(held_lock_, LOCK_EX), 0);
  }

  LoopbackServer server;
  UpdateOptions options;

 private:
  fs::path root_;
  int held_lock_ = -1;
};

// Request paths as the server records them, in the order the check makes them.
const std::string kProjectRequest = "/api/v4/projects/grp%2Fproj";
const std::string kReleasesRequest = "/api/v4/projects/7/releases";

TEST(UpdateCheck, NewerReleaseIsDownloadedInstalledAndRecorded) {
  Env env;
  // Hostile members aimed at the settings folder land inside the extraction.
  env.serve_release("v1.2.0", release_zip("v1.2.0", {{"../brivexui.py", "evil"},
                                                     {"../VERSION.txt", "v9.9.9"},
                                                     {"../../brivexui.py", "evil"}}));
  const CheckOutcome first = run_update_check(env.options);
  EXPECT_EQ(first.kind, Kind::kInstalled);
  EXPECT_EQ(first.message, "已下载最新版v1.2.0文件，请重启excel");
  EXPECT_EQ(read_file(env.dir() / "brivexui.py"), "print('v1.2.0')");
  EXPECT_EQ(read_file(env.dir() / "VERSION.txt"), "v1.2.0\n");
  // Only the lock file, version file, script and extraction remain; the downloaded archive and
  // staging folder were removed.
  EXPECT_EQ(listing(env.dir()), (std::vector<std::string>{".update.lock", "VERSION.txt", "brivexui.py", "latest_release"}));
  // The ../ and ../../ members end up at the extraction's top level beside the release folder, and
  // the installed script still comes from the release folder.
  EXPECT_EQ(listing(env.dir() / "latest_release"),
            (std::vector<std::string>{"VERSION.txt", "brivex-v1.2.0-0123abcd", "brivexui.py"}));
  // One request each for project, releases and archive.
  EXPECT_EQ(env.server.requests(), (std::vector<std::string>{kProjectRequest, kReleasesRequest, "/archive.zip"}));

  // The recorded tag stops the same release from being fetched again.
  const CheckOutcome second = run_update_check(env.options);
  EXPECT_EQ(second.kind, Kind::kUpToDate);
  EXPECT_EQ(second.message, "当前版本已是最新版v1.2.0");
  // The second run adds only the project and releases requests, 3 + 2 = 5, with no archive fetch.
  EXPECT_EQ(env.server.requests().size(), 5u);
}

TEST(UpdateCheck, StaleExtractionIsNeverInstalled) {
  Env env;
  env.install_old();
  // Left by an earlier update; it would come last in a walk over the folder.
  write_file(env.dir() / "latest_release" / "brivex-zzz-stale" / "brivexui.py", "stale script");
  env.serve_release("v1.2.0", release_zip("v1.2.0"));
  EXPECT_EQ(check_and_download(env.options), "已下载最新版v1.2.0文件，请重启excel");
  EXPECT_EQ(read_file(env.dir() / "brivexui.py"), "print('v1.2.0')");
  // Both the old and the stale extraction folders are gone, replaced as a whole by the new release
  // folder.
  EXPECT_EQ(listing(env.dir() / "latest_release"), std::vector<std::string>{"brivex-v1.2.0-0123abcd"});
}

TEST(UpdateCheck, UpToDateDownloadsNothing) {
  // The newest tag in each case does not compare above the installed one; the message echoes the
  // stripped local text, so "  1.2\r\n" shows as "1.2", equal to v1.2.0 once trailing zero
  // components are dropped.
  const struct {
    const char* name;
    const char* installed;  // version file content
    const char* newest;
    const char* message;
  } cases[] = {
      {"same tag with line break", "v1.2.0\n", "v1.2.0", "当前版本已是最新版v1.2.0"},
      {"same version without v and zero", "  1.2\r\n", "v1.2.0", "当前版本已是最新版1.2"},
      {"component 10 against 9", "v1.10.0", "v1.9.0", "当前版本已是最新版v1.10.0"},
      {"installed newer", "v2.0.0", "v1.9.9", "当前版本已是最新版v2.0.0"},
      {"newest is a pre-release of the installed", "v1.2.0", "v1.2.0rc1", "当前版本已是最新版v1.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.install_old();
    write_file(env.dir() / "VERSION.txt", c.installed);
    env.serve_release(c.newest, release_zip(c.newest));
    const CheckOutcome out = run_update_check(env.options);
    EXPECT_EQ(out.kind, Kind::kUpToDate);
    EXPECT_EQ(out.message, c.message);
    // No archive request shows nothing was downloaded.
    EXPECT_EQ(env.server.requests(), (std::vector<std::string>{kProjectRequest, kReleasesRequest}));
    EXPECT_EQ(read_file(env.dir() / "brivexui.py"), "old script");
  }
}

TEST(UpdateCheck, FailuresLeaveTheInstalledScriptAlone) {
  const std::string good = release_zip("v1.2.0");
  // Each setup makes one step of the check fail; `message` is a required prefix of the outcome's
  // message, with {url} replaced by the server's address.
  const struct {
    const char* name;
    std::function<void(Env&)> setup;
    std::string message;  // start of the message; "{url}" stands for the server's address
  } cases[] = {
      {"unknown project", [](Env& e) { e.serve("[]"); e.server.route(kProjectRequest, {404, "{}"}); },
       "下载过程出错: 404 Client Error: Not Found for url: {url}/api/v4/projects/grp%2Fproj"},
      {"releases fail", [](Env& e) { e.serve("[]"); e.server.route(kReleasesRequest, {500, "oops"}); },
       "下载过程出错: 500 Server Error: Internal Server Error for url: {url}/api/v4/projects/7/releases"},
      {"no releases", [](Env& e) { e.serve("[]"); }, "下载过程出错: No releases found in the repository"},
      {"malformed releases", [](Env& e) { e.serve(R"([{"tag_name": "v1.2.0", )"); },
       "下载过程出错: answer from {url}/api/v4/projects/7/releases is not JSON"},
      {"tag not a version", [&](Env& e) { e.serve(e.releases("latest"), {200, good}); },
       "下载过程出错: Invalid version: 'latest'"},
      {"empty version file", [&](Env& e) { write_file(e.dir() / "VERSION.txt", "\n"); e.serve_release("v1.2.0", good); },
       "下载过程出错: Invalid version: ''"},
      {"archive missing", [](Env& e) { e.serve(e.releases("v1.2.0"), {404, "{}"}); },
       "下载过程出错: 404 Client Error: Not Found for url: {url}/archive.zip"},
      {"archive truncated", [&](Env& e) { e.serve(e.releases("v1.2.0"), {.body = good, .declared_length = good.size() + 999}); },
       "下载过程出错: Transferred a partial file"},
      {"archive cut short", [&](Env& e) { e.serve_release("v1.2.0", good.substr(0, good.size() - 30)); },
       "下载过程出错: cannot open the release archive:"},
      {"archive not a zip", [](Env& e) { e.serve_release("v1.2.0", "<html>login</html>"); },
       "下载过程出错: cannot open the release archive: Not a zip archive"},
      {"archive too slow",
       [&](Env& e) {
         // A one second timeout against a ten minute delay makes the transfer time out.
         e.options.timeout = milliseconds(1000);
         e.serve(e.releases("v1.2.0"), {.body = good, .delay = std::chrono::minutes(10)});  // ended with the server
       },
       "下载过程出错: Timeout was reached"},
      {"archive too large", [&](Env& e) { e.options.max_archive_bytes = 100; e.serve_release("v1.2.0", good); },
       "下载过程出错: answer from {url}/archive.zip is larger than 100 bytes"},
      {"archive without start-up script",
       [](Env& e) { e.serve_release("v1.2.0", build_zip({{"brivex-v1.2.0-abc/README.md", "no script"}})); },
       "下载过程出错: the release archive holds no start-up script brivexui.py in a brivex-* folder"},
      {"zip-slip members only",
       [](Env& e) {
         // No member sits inside a top folder, whether it climbs with ../, uses a backslash or is
         // absolute, so none counts as the start-up script.
         e.serve_release("v1.2.0", build_zip({{"../brivexui.py", "evil"},
                                               {"../../brivexui.py", "evil"},
                                               {"..\\brivexui.py", "evil"},
                                               {"/brivexui.py", "evil"}}));
       },
       "下载过程出错: the release archive holds no start-up script"},
      {"script as a link", [](Env& e) {
         // A link named like the script and pointing outside the archive is not accepted as the
         // script.
         e.serve_release("v1.2.0", build_zip({{"brivex-v1.2.0/brivexui.py", "/etc/passwd", ZipMember::Kind::kSymlink}}));
       },
       "下载过程出错: the release archive holds no start-up script"},
      {"plain http archive elsewhere", [](Env& e) { e.serve(e.releases("v1.2.0", "http://192.0.2.1/a.zip")); },
       "下载过程出错: refusing plain http address (https required): http://192.0.2.1/a.zip"},
      {"file address", [](Env& e) { e.serve(e.releases("v1.2.0", "file:///etc/passwd")); },
       "下载过程出错: unsupported address scheme: file:///etc/passwd"},
      {"plain http service elsewhere", [](Env& e) { e.options.api_url = "http://gitlab.example.com/api/v4"; },
       "下载过程出错: refusing plain http address (https required): http://gitlab.example.com/api/v4/projects/grp%2Fproj"},
      {"another update running", [&](Env& e) { e.serve_release("v1.2.0", good); e.hold_update_lock(); },
       "下载过程出错: another update is already running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.install_old();
    c.setup(env);
    // Read after setup, because the empty version file case rewrites the file.
    const std::string version_before = read_file(env.dir() / "VERSION.txt");
    const CheckOutcome out = run_update_check(env.options);
    std::string expect = c.message;
    // Only the first {url} is replaced; no expectation holds more than one.
    if (auto at = expect.find("{url}"); at != std::string::npos) expect.replace(at, 5, env.server.url());
    EXPECT_EQ(out.kind, Kind::kFailed);
    // rfind from position 0 returns 0 exactly when the message starts with `expect`.
    EXPECT_EQ(out.message.rfind(expect, 0), 0u) << out.message;
    EXPECT_EQ(read_file(env.dir() / "brivexui.py"), "old script");
    EXPECT_EQ(read_file(env.dir() / "VERSION.txt"), version_before);
    EXPECT_EQ(read_file(env.dir() / "latest_release" / "brivex-v1.0.0-aaaa" / "brivexui.py"), "old script");
    // Neither the archive file nor the staging folder may survive a failure.
    EXPECT_FALSE(fs::exists(env.dir() / "latest_release.zip"));
    EXPECT_FALSE(fs::exists(env.dir() / "latest_release.new"));
  }
}

// Without a version file the local version reads as v0.0.0, below v0.0.1, so the release installs.
TEST(UpdateCheck, MissingVersionFileCountsAsNoVersion) {
  Env env;
  env.serve_release("v0.0.1", release_zip("v0.0.1"));
  EXPECT_EQ(read_local_version(env.options), "v0.0.0");
  EXPECT_TRUE(fs::is_directory(env.dir()));  // created on the way
  EXPECT_EQ(check_and_download(env.options), "已下载最新版v0.0.1文件，请重启excel");
}

// Runs `fn` on a thread that does not bypass file permissions, even as root
// (capabilities are per thread). False when that cannot be arranged.
bool run_without_permission_override(const std::function<void()>& fn) {
  bool dropped = false;
  std::thread t([&] {
    // Version 3 headers take two data words covering capabilities 0 to 63; pid 0 means the calling
    // thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // Capability n is bit n % 32 of word n / 32; only the effective set is cleared.
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    fn();
  });
  // fn runs only after the drop succeeded; join makes whatever fn wrote visible to the caller.
  t.join();
  return dropped;
}

TEST(UpdateCheck, ReadOnlySettingsFolder) {
  const struct {
    const char* name;
    const char* newest;
    Kind kind;
    const char* message;
  } cases[] = {
      {"update needed", "v1.2.0", Kind::kFailed, "下载过程出错: cannot open "},
      {"nothing to write", "v1.0.0", Kind::kUpToDate, "当前版本已是最新版v1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.install_old();
    env.serve_release(c.newest, release_zip(c.newest));
    // 0555 leaves the folder readable but not writable; root bypasses that unless the override
    // capabilities are dropped.
    ASSERT_EQ(::chmod(env.dir().c_str(), 0555), 0);
    CheckOutcome out;
    // When an update is needed the lock file cannot be created, so the check fails with "cannot
    // open"; when none is needed nothing is written and the check succeeds.
    if (!run_without_permission_override([&] { out = run_update_check(env.options); })) {
      GTEST_SKIP() << "cannot drop the permission override capability";
    }
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message;
    EXPECT_EQ(read_file(env.dir() / "brivexui.py"), "old script");
    EXPECT_EQ(read_file(env.dir() / "VERSION.txt"), "v1.0.0\n");
  }
}

TEST(UpdateCheck, SettingsFolderThatCannotBeCreated) {
  Env env;
  // A regular file where the settings folder's parent should be makes create_directories fail.
  write_file(env.dir().parent_path() / "blocker", "a file where a folder should be");
  env.options.settings_dir = env.dir().parent_path() / "blocker" / "brivexpy";
  env.serve_release("v1.2.0", release_zip("v1.2.0"));
  // read_local_version turns that failure into v0.0.0, while the check reports it.
  EXPECT_EQ(read_local_version(env.options), "v0.0.0");
  const CheckOutcome out = run_update_check(env.options);
  EXPECT_EQ(out.kind, Kind::kFailed);
  EXPECT_EQ(out.message.rfind("下载过程出错: cannot create " + env.options.settings_dir.string(), 0), 0u) << out.message;
}

TEST(UpdateCheck, RefusesAScriptNameThatIsAPath) {
  // A path escape, the empty name, dot-dot, a subpath and each name the update itself uses in the
  // settings folder.
  for (const char* name : {"../brivexui.py", "", "..", "a/b.py", "VERSION.txt", "latest_release", ".update.lock"}) {
    SCOPED_TRACE(name);
    Env env;
    env.options.script_name = name;
    EXPECT_EQ(check_and_download(env.options).rfind("下载过程出错: start-up script name is not a usable file name", 0), 0u);
    // Refused before any request reaches the server.
    EXPECT_TRUE(env.server.requests().empty());
  }
}

TEST(UpdateOptionsFromSettings, ReadsUpdateKeysAndTheDataFolder) {
  Env env;  // sets XDG_DATA_HOME
  const char* xdg = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(xdg, nullptr);

  // A Settings without keys yields the defaults, with the settings folder under XDG_DATA_HOME and
  // a 120 second timeout.
  Settings defaults;
  UpdateOptions o = options_from_settings(defaults);
  EXPECT_EQ(o.api_url, kDefaultApiUrl);
  EXPECT_EQ(o.project_path, kDefaultProjectPath);
  EXPECT_EQ(o.script_name, "brivexui.py");
  EXPECT_EQ(o.settings_dir, fs::path(xdg) / "brivexpy");
  EXPECT_EQ(o.version_file(), fs::path(xdg) / "brivexpy" / "VERSION.txt");
  EXPECT_EQ(o.timeout, std::chrono::seconds(120));

  Settings s;
  s.set("update.api_url", env.server.url("/api/v4"));
  s.set("update.project_path", "grp/proj");
  s.set("update.timeout", "1.5");
  s.set("update.max_archive_mb", "2");
  o = options_from_settings(s);
  EXPECT_EQ(o.api_url, env.server.url("/api/v4"));
  EXPECT_EQ(o.project_path, "grp/proj");
  // "1.5" seconds becomes 1500 ms, and "2" MiB becomes 2 << 20 bytes.
  EXPECT_EQ(o.timeout, milliseconds(1500));
  EXPECT_EQ(o.max_archive_bytes, 2u << 20);

  // Zero, negative, non-numeric and empty timeouts each fall back to the 120 second default.
  for (const char* bad : {"0", "-3", "soon", ""}) {
    SCOPED_TRACE(bad);
    s.set("update.timeout", bad);
    EXPECT_EQ(options_from_settings(s).timeout, std::chrono::seconds(120));
  }

  // The whole check through the settings-built options.
  s.set("update.timeout", "1");
  // Options built from settings point at the XDG folder, so the script lands there.
  env.serve_release("v1.2.0", release_zip("v1.2.0"));
  EXPECT_EQ(check_and_download(options_from_settings(s)), "已下载最新版v1.2.0文件，请重启excel");
  EXPECT_EQ(read_file(fs::path(xdg) / "brivexpy" / "brivexui.py"), "print('v1.2.0')");
}

}  // namespace
}  // namespace bx::renewal
