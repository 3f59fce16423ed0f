// Test helpers shared by every test program: a temporary folder removed at
// the end of the test, whole-file reads and writes, and fixture loading.
// Header-only; tests only (never linked into a module).
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace bx::testing {

// A fresh, empty folder under $TMPDIR (or /tmp), removed with everything in
// it when the object goes away. Names hold the tag, the process id and a
// counter, so tests running in parallel never share one.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("bx_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Give back the permissions a test may have taken from a folder first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `data` to `p`, creating its folders.
inline void write_file(const std::filesystem::path& p, const std::string& data) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The whole content of `p` ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The source tree (for committed fixtures) as the build saw it.
inline std::filesystem::path source_dir() {
#ifdef BRIVEX_SOURCE_DIR
  return BRIVEX_SOURCE_DIR;
#else
  return std::filesystem::current_path();
#endif
}

// Parses the JSON fixture `relative` (from the source tree's top, e.g.
// "core/testdata/excel_dates.json"); throws naming the file when it is
// missing or malformed.
inline nlohmann::json load_json_fixture(const std::string& relative) {
  const auto p = source_dir() / relative;
  std::ifstream in(p);
  if (!in) throw std::runtime_error("missing fixture " + p.string());
  try {
    return nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    throw std::runtime_error("malformed fixture " + p.string() + ": " + e.what());
  }
}

}  // namespace bx::testing
