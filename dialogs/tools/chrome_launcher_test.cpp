// Where the debugging browser is found and how it is started: a table of
// environments over real folders, and a real start of a stand-in program.
#include "dialogs/tools/chrome_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "host/testing/files.h"

namespace bx::kit {
namespace {

namespace fs = std::filesystem;
using bx::testing::TempDir;

fs::path make_chrome(const fs::path& base) {
  fs::path p = base / "Google" / "Chrome" / "Application";
  fs::create_directories(p);
  std::ofstream(p / "chrome.exe") << "";
  return p / "chrome.exe";
}

fs::path make_program(const fs::path& dir, const std::string& name, const std::string& script) {
  fs::create_directories(dir);
  fs::path p = dir / name;
  std::ofstream(p) << script;
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(ChromeLauncher, FoldersAreSearchedInOrderThenPath) {
  TempDir dir("chrome_search");
  fs::path pf = dir / "pf", pf86 = dir / "pf86", local = dir / "local", bin = dir / "bin", empty = dir / "none";
  fs::create_directories(empty);
  fs::path in_pf = make_chrome(pf), in_pf86 = make_chrome(pf86), in_local = make_chrome(local);
  fs::path chromium = make_program(bin, "chromium", "#!/bin/sh\n");
  struct {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path expected;
  } cases[] = {
      {"ProgramFiles wins over (x86)", {{"ProgramFiles", pf}, {"ProgramFiles(x86)", pf86}}, in_pf},
      {"an empty folder is passed over", {{"ProgramFiles", empty}, {"LOCALAPPDATA", local}}, in_local},
      {"a variable set to the empty text is skipped", {{"ProgramFiles", ""}, {"ProgramFiles(x86)", pf86}}, in_pf86},
      {"PATH after the folders", {{"ProgramFiles", empty}, {"PATH", empty.string() + ":" + bin.string()}}, chromium},
      {"nothing anywhere", {{"PATH", empty.string()}}, fs::path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(find_chrome(env), c.expected);
  }
}

TEST(ChromeLauncher, ArgumentListBindsTheDebuggingPortToLoopback) {
  EXPECT_TRUE(chrome_start_cmd("").empty());
  EXPECT_EQ(chrome_start_cmd("/opt/My Chrome/chrome", "/home/u/prof"),
            (std::vector<std::string>{"/opt/My Chrome/chrome", "--remote-debugging-port=9222",
                                      "--remote-debugging-address=127.0.0.1", "--user-data-dir=/home/u/prof"}));
}

TEST(ChromeLauncher, StartsTheProgramWithItsArgumentsAndReportsFailures) {
  TempDir dir("chrome_start");
  fs::path out = dir / "args.txt";
  // A stand-in browser in a folder with a blank, writing its arguments.
  fs::path fake = make_program(dir / "my chrome", "chrome",
                               "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out.string() + "'\n");
  auto parts = chrome_start_cmd(fake, dir / "profile; rm -rf x");
  EXPECT_EQ(open_chrome(parts), "");
  // The stand-in writes its arguments as it gets to run (a loaded machine
  // may take a while): read until they are all there, 60 s at most.
  const std::string expected = "--remote-debugging-port=9222\n--remote-debugging-address=127.0.0.1\n--user-data-dir=" +
                               (dir / "profile; rm -rf x").string() + "\n";
  std::string all;
  for (int i = 0; i < 3000 && all != expected; ++i) {
    std::ifstream in(out);
    all.assign(std::istreambuf_iterator<char>(in), {});
    if (all != expected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(all, expected);

  EXPECT_EQ(open_chrome({}), "Chrome path not configured. Cannot open Chrome.");
  EXPECT_EQ(open_chrome({(dir / "missing" / "chrome").string()}),
            "Error: Chrome executable not found. Please ensure Chrome is installed.");
  fs::path not_exec = dir / "plain";
  std::ofstream(not_exec) << "x";
  EXPECT_EQ(open_chrome({not_exec.string()}).rfind("Error opening Chrome: ", 0), 0u);
}

// A browser that gives up at once is a failure carrying its own words; one
// that keeps running, or hands over to a running one (exit 0), is started.
TEST(ChromeLauncher, BrowserThatEndsAtOnceReportsItsOwnError) {
  TempDir dir("chrome_early");
  struct {
    const char* name;
    std::string script;
    std::string line;  // expected result of open_chrome
    int wait_ms = 60000;  // how long open_chrome watches for an early end: one that ends does so at once
  } cases[] = {
      {"refuses as root",
       "#!/bin/sh\necho 'starting' >&2\necho '[0101/000000.000:ERROR:zygote_host_impl_linux.cc(100)] Running as root "
       "without --no-sandbox is not supported. See https://crbug.com/638180.' >&2\nexit 1\n",
       "Error opening Chrome: the browser ended at once with exit code 1:\nstarting\n[0101/000000.000:ERROR:zygote_host_"
       "impl_linux.cc(100)] Running as root without --no-sandbox is not supported. See https://crbug.com/638180."},
      {"killed", "#!/bin/sh\nkill -9 $$\n", "Error opening Chrome: the browser ended at once on signal 9"},
      {"hands over", "#!/bin/sh\necho 'Opening in existing browser session.'\nexit 0\n", ""},
      // Still running after the second it is watched for, however slow the machine.
      {"keeps running", "#!/bin/sh\nsleep 3\n", "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path fake = make_program(dir / c.name, "chromium", c.script);
    EXPECT_EQ(open_chrome({fake.string()}, dir / c.name / "chrome_debug.log", c.wait_ms), c.line);
  }
}

}  // namespace
}  // namespace bx::kit
