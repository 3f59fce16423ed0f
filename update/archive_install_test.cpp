/*
 * Checks the unpack and install helpers against files in temporary folders. It covers
 * member_path's rewriting of hostile names, unpack_zip's handling of escaping paths, links,
 * damaged archives and size limits, and the folder walk order of find_startup_script. It also
 * checks that install_file keeps the mode and times and leaves nothing behind when it fails.
 * Archives are built in memory by build_zip and written to disk before each call.
 */
#include "update/archive_install.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "host/testing/files.h"
#include "update/testing/zip_builder.h"

namespace bx::renewal {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::ZipMember;
using Kind = ZipMember::Kind;

using ::bx::testing::TempDir;

using ::bx::testing::read_file;
using ::bx::testing::write_file;

// Every file and folder below `root`, as relative paths, sorted.
std::vector<std::string> tree(const fs::path& root) {
  // A suffix marks each entry's kind: "@" for a link and "/" for a folder. This lets one
  // comparison also prove that no link was created. The iterator lists folder links but does not
  // enter them.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string() + (e.is_symlink() ? "@" : e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each row traces member_path's rules. "c:x.txt" loses its drive even without a slash, "a//b"
// drops the empty step, and "..." is kept because only exactly ".." is removed.
TEST(MemberPath, KeepsEveryMemberInsideTheFolder) {
  const struct {
    const char* name;
    const char* path;  // nullptr: nothing left to write
  } cases[] = {
      {"brivex-main/brivexui.py", "brivex-main/brivexui.py"},
      {"brivex-main/", "brivex-main"},
      {"../evil.py", "evil.py"},
      {"../../a/../b.py", "a/b.py"},
      {"/etc/cron.d/x", "etc/cron.d/x"},
      {"//server/share/x", "server/share/x"},
      {"C:/Windows/x.dll", "Windows/x.dll"},
      {"c:x.txt", "x.txt"},
      {"..\\..\\win.py", "win.py"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"./a/./b", "a/b"},
      {"a//b", "a/b"},
      {"..", nullptr},
      {"/", nullptr},
      {"../", nullptr},
      {"C:", nullptr},
      {"", nullptr},
      {"...", "..."},  // an ordinary name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = member_path(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->string(), c.path);
    }
  }
}

// Members aim above the destination, at an absolute path, at a drive, and through links. All must
// land inside dest or be skipped.
TEST(UnpackZip, HostileMembersStayInsideAndLinksAreNotCreated) {
  TempDir tmp;
  const fs::path dest = tmp.path() / "out" / "unpacked";
  const fs::path zip = tmp.path() / "a.zip";
  write_file(zip, build_zip({
                 {"brivex-main/", "", Kind::kFolder},
                 {"brivex-main/brivexui.py", "print('new')"},
                 {"../escaped.py", "outside?"},
                 {"../../escaped2.py", "outside?"},
                 {tmp.path().string() + "/absolute.py", "absolute?"},
                 {"C:/drive.py", "drive?"},
                 {"brivex-main/link", "/etc/passwd", Kind::kSymlink},
                 {"brivex-main/dirlink", "../..", Kind::kSymlink},
             }));
  ASSERT_TRUE(unpack_zip(zip, dest, {}).ok());

  EXPECT_EQ(read_file(dest / "brivex-main/brivexui.py"), "print('new')");
  EXPECT_EQ(read_file(dest / "escaped.py"), "outside?");
  EXPECT_EQ(read_file(dest / "escaped2.py"), "outside?");
  EXPECT_EQ(read_file(dest / "drive.py"), "drive?");
  // An absolute member loses its leading slash, so it lands under dest at the temporary folder's
  // path relative to "/".
  EXPECT_EQ(read_file(dest / fs::relative(tmp.path(), "/") / "absolute.py"), "absolute?");
  // Nothing next to the destination or above it.
  std::vector<std::string> outside;
  // Listing both the temporary folder and dest's parent would show any file that escaped to a
  // sibling or ancestor of dest.
  for (const auto& e : fs::directory_iterator(tmp.path())) outside.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(tmp.path() / "out")) outside.push_back(e.path().filename().string());
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"a.zip", "out", "unpacked"}));
  // No "@" anywhere means no link of either kind was written.
  for (const auto& entry : tree(dest)) EXPECT_EQ(entry.find('@'), std::string::npos) << entry;
  // symlink_status would see a dangling link that exists() on the target would miss.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "brivex-main/link")));
}

TEST(UnpackZip, RefusesBrokenArchives) {
  // The archive still opens after the byte flip, so the failure comes from reading the member. The
  // expected text is therefore "damaged member", not an open error.
  const std::string good = build_zip({{"brivex-main/brivexui.py", std::string(20000, 'a') + "print(1)"}});
  std::string flipped = good;
  flipped[60] = static_cast<char>(flipped[60] ^ 0x55);  // inside the compressed data
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // start of the message
  } cases[] = {
      {"not a zip", "<html>not found</html>", "cannot open the release archive: Not a zip archive"},
      {"empty", "", "cannot open the release archive:"},
      {"cut in half", good.substr(0, good.size() / 2), "cannot open the release archive:"},
      {"damaged data", flipped, "damaged member brivex-main/brivexui.py"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp.path() / "a.zip", c.bytes);
    const Status s = unpack_zip(tmp.path() / "a.zip", tmp.path() / "dest", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message().rfind(c.error, 0), 0u) << s.message();
  }
}

TEST(UnpackZip, StopsAtTheSizeAndMemberLimits) {
  TempDir tmp;
  // Two members of 3000 bytes give 6000 in total. A limit of 5000 fails on the second member, and
  // a member limit of 1 fails before anything is read. 6000 passes because only a total above the
  // limit fails.
  write_file(tmp.path() / "a.zip", build_zip({{"a", std::string(3000, 'a')}, {"b", std::string(3000, 'b')}}));
  Status s = unpack_zip(tmp.path() / "a.zip", tmp.path() / "d1", {.max_total_bytes = 5000});
  EXPECT_EQ(s.message(), "the release archive unpacks to more than 5000 bytes");
  s = unpack_zip(tmp.path() / "a.zip", tmp.path() / "d2", {.max_members = 1});
  EXPECT_EQ(s.message(), "the release archive has too many members");
  EXPECT_TRUE(unpack_zip(tmp.path() / "a.zip", tmp.path() / "d3", {.max_total_bytes = 6000}).ok());
}

// The walk visits a folder before its children and siblings in name order. So "brivex-b" comes
// after "brivex-a", and "brivex-a/brivex-z" after its parent, and the last one visited wins. Case
// and position matter: "Brivex-a" and "my-brivex-a" do not match.
TEST(FindStartupScript, LastMatchingFolderInWalkOrder) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char* expect;  // relative path, or nullptr for NotFound
  } cases[] = {
      {"top folder", {"brivex-v1.2/brivexui.py", "brivex-v1.2/other.py"}, "brivex-v1.2/brivexui.py"},
      {"nested", {"release/src/brivex-main/brivexui.py"}, "release/src/brivex-main/brivexui.py"},
      {"two matches: last in name order", {"brivex-a/brivexui.py", "brivex-b/brivexui.py"}, "brivex-b/brivexui.py"},
      {"deeper match after its parent", {"brivex-a/brivexui.py", "brivex-a/brivex-z/brivexui.py"},
       "brivex-a/brivex-z/brivexui.py"},
      {"script not directly inside", {"brivex-a/sub/brivexui.py"}, nullptr},
      {"folder name case", {"Brivex-a/brivexui.py"}, nullptr},
      {"name is a prefix test", {"my-brivex-a/brivexui.py"}, nullptr},
      {"wrong script name", {"brivex-a/brivexui.pyc"}, nullptr},
      {"empty archive", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path root = tmp.path() / "latest_release";
    fs::create_directories(root);
    for (const auto& f : c.files) write_file(root / f, f);
    Result<fs::path> got = find_startup_script(root, "brivexui.py");
    if (c.expect == nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().message(),
                "the release archive holds no start-up script brivexui.py in a brivex-* folder");
    } else {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(*got, root / c.expect);
    }
  }
}

// The root's own name is tested too, not only the folders below it.
TEST(FindStartupScript, RootFolderItselfCounts) {
  TempDir tmp;
  write_file(tmp.path() / "brivex-root" / "brivexui.py", "x");
  Result<fs::path> got = find_startup_script(tmp.path() / "brivex-root", "brivexui.py");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, tmp.path() / "brivex-root" / "brivexui.py");
}

TEST(InstallFile, ReplacesKeepingModeAndTimes) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src" / "brivexui.py";
  const fs::path dest = tmp.path() / "brivexui.py";
  write_file(src, "new script");
  write_file(dest, "old script, longer than the new one");
  ::chmod(src.c_str(), 0750);
  // The first entry is the access time and the second the modification time, as utimensat takes
  // them. The nanosecond values check that full precision is kept.
  const timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  ASSERT_TRUE(install_file(src, dest).ok());
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);  // before reading it moves the access time
  EXPECT_EQ(read_file(dest), "new script");
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  // Only the source and the new file remain, so no temporary file was left beside dest.
  EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{"brivexui.py", "src/", "src/brivexui.py"}));
}

// A missing source fails at stat before dest is touched. A non-empty folder at the destination
// makes the final rename fail. In both cases the old file and the folder contents stay as they
// were.
TEST(InstallFile, FailureLeavesTheOldFile) {
  TempDir tmp;
  const fs::path dest = tmp.path() / "brivexui.py";
  write_file(dest, "old");
  EXPECT_FALSE(install_file(tmp.path() / "missing.py", dest).ok());
  // A folder in the way of the destination: the copy cannot be renamed over it.
  fs::create_directories(tmp.path() / "blocked.py" / "x");
  write_file(tmp.path() / "new.py", "new");
  EXPECT_FALSE(install_file(tmp.path() / "new.py", tmp.path() / "blocked.py").ok());
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{"blocked.py/", "blocked.py/x/", "brivexui.py", "new.py"}));
}

}  // namespace
}  // namespace bx::renewal
