/*
 * Exercises the process-wide log through its public calls only: which levels reach the file, the
 * form of each line, whole lines from many threads, the file's and folder's modes, and an
 * unwritable path. The tests share one log state, so each points the log at its own temporary file
 * with set_file() and ends with set_file(""), which closes it and keeps later lines from falling
 * back to the default file in the data folder.
 */
#include "host/log.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace bx {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, LevelsLineFormAndWholeLinesFromManyThreads) {
  // The process id in the folder name keeps concurrent test processes apart.
  fs::path dir = fs::temp_directory_path() / ("brivex-log-" + std::to_string(::getpid()));
  fs::path file = dir / "sub" / "brivex.log";  // the folder is created
  log::set_file(file.string());
  log::set_file_level(log::Level::kInfo);
  // Debug sits below the kInfo file level, so this line is dropped before any formatting.
  log::debug("hidden debug line");
  log::info("信息 line");
  log::warning("warn line");
  // Eight threads each write 200 error lines; write() holds the log mutex while it formats and
  // writes, so the count below is exactly 8 * 200 = 1600 intact lines.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log::error("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  log::set_file_level(log::Level::kDebug);
  log::debug("shown debug line");
  log::set_file_level(log::Level::kInfo);
  // An empty path closes the file and marks it chosen, so the next line goes to no file at all.
  log::set_file("");
  log::info("after the file was closed");

  std::string text = read_all(file);
  EXPECT_EQ(text.find("hidden debug line"), std::string::npos);
  EXPECT_NE(text.find("DEBUG shown debug line"), std::string::npos);
  EXPECT_EQ(text.find("after the file was closed"), std::string::npos);
  std::istringstream lines(text);
  std::string line;
  std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (DEBUG|INFO|WARNING|ERROR) .*)");
  int errors = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    if (line.find(" ERROR thread ") != std::string::npos) ++errors;
  }
  EXPECT_EQ(errors, 8 * 200);
  fs::remove_all(dir);
}

// Only its owner reads the log: a new one and its new folder, and a log an
// earlier version left readable by others.
TEST(Log, TheLogAndItsFolderArePrivate) {
  struct Case {
    std::string what;
    bool existing;
  } cases[] = {{"new log in a new folder", false}, {"old log readable by all", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = fs::temp_directory_path() / ("brivex-log-mode-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::path file = dir / "data" / "brivex.log";
    if (c.existing) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "old line\n";
      // 0644 has group and other bits set, so opening the log must narrow it to 0600.
      fs::permissions(file, fs::perms(0644));
    }
    log::set_file(file.string());
    log::info("a line");
    log::set_file("");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    // Only a folder made by the log is checked for 0700; the existing case made its folder here.
    if (!c.existing) EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_NE(read_all(file).find("a line"), std::string::npos);
    fs::remove_all(dir);
  }
}

TEST(Log, UnwritableFileDoesNotFailTheCaller) {
  // The file cannot be created under /proc, so the log warns once on stderr and skips the file.
  log::set_file("/proc/brivex-cannot-write/brivex.log");
  EXPECT_NO_THROW(log::error("goes nowhere"));
  log::set_file("");
}

}  // namespace
}  // namespace bx
