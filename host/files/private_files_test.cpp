#include "host/files/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/testing/files.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// A name in a shared folder that someone else may have taken first: used
// only when it is this user's own folder, otherwise a fresh private one.
TEST(OwnPrivateFolderTest, UsesOnlyAFolderOfTheUsersOwn) {
  testing::TempDir dir("own_private");
  const fs::path other = dir / "elsewhere";
  fs::create_directory(other);
  struct Case {
    std::string what;
    std::function<bool(const fs::path&)> plant;  // makes the name before the call; false: not here
    bool kept;                                   // the name itself is used
  } cases[] = {
      {"missing", [](const fs::path&) { return true; }, true},
      {"own, open to all", [](const fs::path& p) { return fs::create_directory(p) && ::chmod(p.c_str(), 0777) == 0; },
       true},
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(other, p); return true; }, false},
      {"a file", [](const fs::path& p) { testing::write_file(p, "x"); return true; }, false},
      // Only root can give a folder away.
      {"another user's",
       [](const fs::path& p) {
         return fs::create_directory(p) && ::chmod(p.c_str(), 0777) == 0 && ::chown(p.c_str(), 65534, 65534) == 0;
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path name = dir / ("figures-" + std::to_string(n++));
    if (!c.plant(name)) continue;
    auto got = own_private_folder(name);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(*got == name, c.kept) << *got;
    if (!c.kept) EXPECT_EQ(got->string().rfind(name.string() + "-", 0), 0u) << *got;
    const struct stat st = stat_of(*got);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(fs::is_empty(other));
}

}  // namespace
}  // namespace bx
