#include "host/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>

#include "host/testing/files.h"
#include "host/testing/sync_order.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, WritesNewFileAndReplacesOldKeepingItsMode) {
  TempDir dir("atomic");
  const fs::path t = dir / "out.txt";
  ASSERT_TRUE(write_file_atomic(t, "first").ok());
  EXPECT_EQ(read_file(t), "first");
  ::chmod(t.c_str(), 0600);
  ASSERT_TRUE(write_file_atomic(t, "second").ok());
  EXPECT_EQ(read_file(t), "second");
  struct stat st {};
  ::stat(t.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  AtomicOptions exec;
  exec.mode = 0755;
  ASSERT_TRUE(write_file_atomic(t, "third", exec).ok());
  ::stat(t.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, UncommittedOrFailedWriteLeavesTargetAndNoTemporary) {
  TempDir dir("atomic");
  const fs::path t = dir / "keep.txt";
  write_file(t, "old");
  {
    auto f = AtomicFile::create(t);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->write("half of the new").ok());
    EXPECT_TRUE(fs::exists(f->temp_path()));
  }  // dropped without commit
  EXPECT_EQ(read_file(t), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.txt"});

  auto missing = write_file_atomic(dir / "no_such_folder" / "x.txt", "data");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("no_such_folder"), std::string::npos);
}

TEST(AtomicFile, RefusesTargetsThatAreNotRegularFiles) {
  TempDir dir("atomic");
  fs::create_directories(dir / "folder");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  struct Case {
    fs::path target;
    bool ok;
  } cases[] = {
      {dir / "folder", false},
      {dir / "fifo", false},
      {"/dev/null", false},
      {dir / "new.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    Status s = write_file_atomic(c.target, "x");
    EXPECT_EQ(s.ok(), c.ok) << s.message();
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// A file nobody may write is write-protected for every user, the superuser
// too (who may write it all the same); a link is followed.
TEST(AtomicFile, WriteProtectedFiles) {
  TempDir dir("atomic");
  write_file(dir / "free.txt", "");
  write_file(dir / "kept.txt", "");
  write_file(dir / "owner.txt", "");
  ::chmod((dir / "kept.txt").c_str(), 0444);
  ::chmod((dir / "owner.txt").c_str(), 0244);
  fs::create_symlink(dir / "kept.txt", dir / "link.txt");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    bool protected_;
  } cases[] = {{"free.txt", false}, {"kept.txt", true},    {"owner.txt", false},
               {"link.txt", true},  {"missing.txt", false}, {"folder", false}};
  for (const auto& c : cases) EXPECT_EQ(write_protected(dir / c.name), c.protected_) << c.name;
}

// A file of several names keeps them when asked: every name shows the new
// content, one file still (its inode, mode and the other names); a file of
// one name is renamed over as always, and without the option the name
// written is split off from the others.
TEST(AtomicFile, AFileOfSeveralNamesIsRewrittenInPlaceWhenAsked) {
  TempDir dir("atomic_links");
  struct Case {
    const char* what;
    bool linked;      // a second name, in another folder
    bool keep_links;
    bool same_inode;  // the name written names the file it named before
  } cases[] = {
      {"two names kept", true, true, true},
      {"one name", false, true, false},
      {"two names split without the option", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path book = dir / (std::string(c.what) + ".xlsx"), other = dir / "elsewhere" / c.what;
    write_file(book, std::string(3000, 'o'));  // longer than the new content
    ::chmod(book.c_str(), 0640);
    if (c.linked) {
      fs::create_directories(other.parent_path());
      fs::create_hard_link(book, other);
    }
    struct stat before {}, after {};
    ::stat(book.c_str(), &before);
    AtomicOptions opt;
    opt.keep_links = c.keep_links;
    opt.mode = 0600;  // not applied to a file kept
    ASSERT_TRUE(write_file_atomic(book, "new", opt).ok());
    ::stat(book.c_str(), &after);
    EXPECT_EQ(read_file(book), "new");
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
    EXPECT_EQ(after.st_mode & 07777, c.same_inode ? 0640u : 0600u);
    if (c.linked) EXPECT_EQ(read_file(other), c.same_inode ? "new" : std::string(3000, 'o'));
    EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path()), fs::directory_iterator(),
                            [](const fs::directory_entry& e) { return e.path().filename().string()[0] == '.'; }),
              0)
        << "a temporary file left";
  }
}

// What keeps a write from happening is known before one is tried, told by
// kind and naming the folder the temporary file would go to.
TEST(AtomicFile, WhyAWriteCannotHappenIsKnownBeforehand) {
  TempDir dir("atomic_check");
  using Kind = WriteBlock::Kind;
  write_file(dir / "file.txt", "");
  write_file(dir / "kept.txt", "");
  ::chmod((dir / "kept.txt").c_str(), 0444);
  fs::create_directory(dir / "folder");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  fs::create_directory(dir / "shut");
  ::chmod((dir / "shut").c_str(), 0555);
  struct Case {
    fs::path target;
    Kind kind;
    fs::path folder;
  } cases[] = {
      {dir / "file.txt", Kind::kOk, dir.path()},
      {dir / "new.txt", Kind::kOk, dir.path()},
      {dir / "kept.txt", Kind::kWriteProtected, dir.path()},
      {dir / "folder", Kind::kIsFolder, dir.path()},
      {dir / "fifo", Kind::kNotRegular, dir.path()},
      {dir / "missing" / "new.txt", Kind::kFolderMissing, dir / "missing"},
      {dir / "missing" / "deeper" / "new.txt", Kind::kFolderMissing, dir / "missing" / "deeper"},
      {dir / "file.txt" / "new.txt", Kind::kNotAFolder, dir / "file.txt"},
      {dir / "file.txt" / "sub" / "new.txt", Kind::kNotAFolder, dir / "file.txt" / "sub"},
      // The superuser may write a folder without write permission.
      {dir / "shut" / "new.txt", ::geteuid() == 0 ? Kind::kOk : Kind::kFolderNotWritable, dir / "shut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    const WriteBlock block = check_write_target(c.target);
    EXPECT_EQ(static_cast<int>(block.kind), static_cast<int>(c.kind));
    EXPECT_EQ(block.folder, c.folder);
    // What it says matches what a write does (which replaces a file made
    // read-only: the writers of books refuse that themselves).
    if (c.kind != Kind::kWriteProtected) EXPECT_EQ(write_file_atomic(c.target, "x").ok(), block.ok());
  }
}

TEST(AtomicFile, SymlinkToRegularFileIsReplacedByTheNewFile) {
  TempDir dir("atomic");
  write_file(dir / "real.txt", "real");
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  ASSERT_TRUE(write_file_atomic(dir / "link.txt", "new").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(dir / "link.txt"), "new");
  EXPECT_EQ(read_file(dir / "real.txt"), "real");
}

TEST(AtomicFile, LongTargetNameStillWorksAndStaleTemporariesAreSwept) {
  TempDir dir("atomic");
  const std::string longest(250, 'n');  // 255 is the usual limit of a name
  ASSERT_TRUE(write_file_atomic(dir / (longest + ".xlsx"), "ok").ok());

  // A writer killed mid-way left a temporary an hour old, and a fresh one
  // (another writer still at work) is left alone.
  write_file(dir / ".brivex-tmp-stale1", std::string(1000, 'x'));
  write_file(dir / ".brivex-tmp-fresh1", "y");
  struct timespec old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
  ::utimensat(AT_FDCWD, (dir / ".brivex-tmp-stale1").c_str(), old, 0);
  ASSERT_TRUE(write_file_atomic(dir / "next.txt", "z").ok());
  EXPECT_FALSE(fs::exists(dir / ".brivex-tmp-stale1"));
  EXPECT_TRUE(fs::exists(dir / ".brivex-tmp-fresh1"));
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// The data reaches the disk before the new file takes the target's name, and
// the rename itself is made durable after: a crash at any point leaves the
// old file or the whole new one.
TEST(AtomicFile, FlushesTheDataBeforeTheRenameAndTheFolderAfter) {
  TempDir dir("atomic_order");
  struct Case {
    const char* what;
    bool existing;  // a file to replace
  } cases[] = {{"new target", false}, {"replaced target", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto target = dir / (std::string(c.what) + ".txt");
    if (c.existing) write_file(target, "old");
    testing::SyncRecorder rec;
    ASSERT_TRUE(write_file_atomic(target, "new content").ok());
    EXPECT_EQ(rec.check(target), "");
    EXPECT_EQ(read_file(target), "new content");
  }
}

}  // namespace
}  // namespace bx
