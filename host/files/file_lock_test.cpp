#include "host/files/file_lock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/files.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A writer on a thread of its own: takes a lock with `take`, waiting as long
// as it must, and holds it until the Waiter ends.
template <typename Lock>
class Waiter {
 public:
  explicit Waiter(std::function<Result<Lock>()> take)
      : thread_([this, take = std::move(take)] {
          auto taken = take();
          EXPECT_TRUE(taken.ok()) << taken.status().message();
          holds_ = true;
          while (!done_) std::this_thread::sleep_for(milliseconds(1));
        }) {}
  ~Waiter() {
    done_ = true;
    thread_.join();
  }
  void wait_until_it_holds() const {
    while (!holds_) std::this_thread::sleep_for(milliseconds(1));
  }

 private:
  std::atomic<bool> holds_{false}, done_{false};
  std::thread thread_;
};

// Whether this process holds two descriptors open on what `is` accepts (a
// holder's and a waiter's), waiting for that at most a minute: a bound that
// only ends a run gone wrong.
bool opened_twice(const std::function<bool(const fs::path& fd)>& is) {
  auto count = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
      if (is(fd.path())) ++n;
    return n;
  };
  for (int i = 0; i < 60'000 && count() < 2; ++i) std::this_thread::sleep_for(milliseconds(1));
  return count() >= 2;
}

TEST(FileLockTest, OneHolderAtATimeAndNoFileLeft) {
  testing::TempDir dir("file_lock");
  const fs::path book = dir / "book.xlsx";
  EXPECT_EQ(FileLock::lock_path(book), dir / ".~brivex-lock.book.xlsx#");
  {
    auto first = FileLock::take(book, milliseconds(0));
    ASSERT_TRUE(first.ok()) << first.status().message();
    EXPECT_TRUE(fs::exists(FileLock::lock_path(book)));
    auto second = FileLock::take(book, milliseconds(0));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.status().code(), Status::Code::kCancelled);
    EXPECT_NE(second.status().message().find(".~brivex-lock.book.xlsx#"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(FileLock::lock_path(book)));  // let go: removed
  EXPECT_TRUE(FileLock::take(book, milliseconds(0)).ok());
}

// A writer waiting while the holder lets go locks the file the holder
// removes: it must take the lock file there now, or two would hold the lock.
TEST(FileLockTest, AWaiterTakesTheLockFileThereNow) {
  testing::TempDir dir("file_lock_wait");
  const fs::path book = dir / "book.xlsx";
  std::optional<FileLock> first(FileLock::take(book, milliseconds(0)).value());
  {
    Waiter<FileLock> waiter([&] { return FileLock::take(book, milliseconds(600'000)); });
    // Once it has the lock file open too (it waits on it), let it go.
    const bool waits = opened_twice([&](const fs::path& fd) {
      std::error_code ec;
      return fs::read_symlink(fd, ec) == FileLock::lock_path(book);
    });
    first.reset();
    ASSERT_TRUE(waits) << "the waiter never waited on the lock file";
    waiter.wait_until_it_holds();
    auto third = FileLock::take(book, milliseconds(0));
    EXPECT_FALSE(third.ok()) << "two writers hold the lock";
  }
  EXPECT_FALSE(fs::exists(FileLock::lock_path(book)));
}

// Every name a file may have has a lock whose name fits the folder: whole
// up to 240 bytes, past that its head (whole characters) and a digest of the
// whole name; names differing only at the end have two locks.
TEST(FileLockTest, EveryLegalNameHasItsOwnLockWithinTheNameLimit) {
  testing::TempDir dir("file_lock_names");
  std::string han;
  for (int i = 0; i < 83; ++i) han += "甲";  // 249 bytes
  struct Case {
    std::string name;
    std::string lock;       // the lock's name; empty: shortened, to
    std::size_t length = 0;  // this many bytes
  } cases[] = {
      {"book.xlsx", ".~brivex-lock.book.xlsx#"},
      {std::string(235, 'a') + ".xlsx", ".~brivex-lock." + std::string(235, 'a') + ".xlsx#"},  // 240 bytes
      {std::string(236, 'a') + ".xlsx", "", 255},
      {han.substr(0, 240) + ".xlsx", "", 255},  // 80 characters of 3 bytes
      {han + "a.xlsx", "", 255},                // 255 bytes
      {han + "b.xlsx", "", 255},
      {"a" + han + ".xlsx", "", 253},  // the character the limit would cut is left out whole
  };
  std::set<fs::path> locks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path lock = FileLock::lock_path(dir / c.name);
    EXPECT_EQ(lock.parent_path(), dir.path());
    const std::string name = lock.filename().string();
    if (!c.lock.empty()) {
      EXPECT_EQ(name, c.lock);
    } else {
      EXPECT_EQ(name.size(), c.length) << name;
      const std::size_t head = name.size() - 14 - 34;
      EXPECT_EQ(name.substr(0, 14 + head), ".~brivex-lock." + c.name.substr(0, head));
      EXPECT_EQ(name.substr(14 + head, 1), "~");
      EXPECT_EQ(name.back(), '#');
    }
    EXPECT_TRUE(locks.insert(lock).second) << "two names, one lock";
    // The name is the same every time, and the lock can be taken.
    EXPECT_EQ(FileLock::lock_path(dir / "." / c.name), dir / "." / name);
    auto taken = FileLock::take(dir / c.name, milliseconds(0));
    EXPECT_TRUE(taken.ok()) << taken.status().message();
  }
}

// Writers that each add to a file under its lock lose none of the others'
// additions.
TEST(FileLockTest, RewritesUnderTheLockKeepEveryChange) {
  testing::TempDir dir("file_lock_rewrite");
  const fs::path list = dir / "list.txt";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int r = 0; r < 10; ++r) {
        Status s = rewrite_locked(list, milliseconds(600'000), [&]() -> Result<std::string> {
          std::ifstream in(list);
          std::string had((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          return had + std::to_string(w) + "." + std::to_string(r) + "\n";
        });
        EXPECT_TRUE(s.ok()) << s.message();
      }
    });
  for (auto& t : writers) t.join();
  std::ifstream in(list);
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines.size(), 80u);
  EXPECT_FALSE(fs::exists(FileLock::lock_path(list)));
}

// The lock of a book is one for every name of the file: a writer through
// another name (a hard link, in this folder or another) waits as one
// through the same name does; a writer of an earlier version, which takes
// only the lock file of the name, keeps one of that name out too.
TEST(BookLockTest, EveryNameOfAFileSharesItsLock) {
  testing::TempDir dir("book_lock");
  const fs::path book = dir / "book.xlsx", twin = dir / "twin.xlsx", far = dir / "far" / "book.xlsx";
  testing::write_file(book, "book");
  testing::write_file(dir / "other.xlsx", "other");
  fs::create_hard_link(book, twin);
  fs::create_directories(far.parent_path());
  fs::create_hard_link(book, far);
  struct Case {
    const char* what;
    fs::path held, taken;
    bool earlier_writer;  // held by the lock file of the name only
    bool waits;
    bool file_held;
  } cases[] = {
      {"the same name", book, book, false, true, false},
      {"a hard link beside it", book, twin, false, true, true},
      {"a hard link in another folder", twin, far, false, true, true},
      {"another file", book, dir / "other.xlsx", false, false, false},
      {"a new file", book, dir / "new.xlsx", false, false, false},
      {"an earlier writer of the name", book, book, true, true, false},
      {"an earlier writer of another name", book, twin, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FileLock> earlier;
    std::optional<BookLock> held;
    if (c.earlier_writer) earlier.emplace(FileLock::take(c.held, milliseconds(0)).value());
    else held.emplace(BookLock::take(c.held, milliseconds(0)).value());
    bool file_held = false;
    auto taken = BookLock::take(c.taken, milliseconds(0), &file_held);
    EXPECT_EQ(!taken.ok(), c.waits) << (taken.ok() ? "" : taken.status().message());
    if (!taken.ok()) EXPECT_EQ(taken.status().code(), Status::Code::kCancelled);
    EXPECT_EQ(file_held, c.file_held);
    if (taken.ok()) EXPECT_EQ(taken->holds_file(), fs::exists(c.taken));
  }
  // Let go: no lock file left, the book itself untouched.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().rfind(".~brivex-lock.", 0), 0u) << e.path();
  EXPECT_EQ(testing::read_file(far), "book");
}

// A writer that waited for a book through one name while the file at that
// name was replaced (renamed over by another program) locked the file gone
// from the name: it must take the file there now, which the file's other
// names then find held.
TEST(BookLockTest, AWaiterTakesTheFileAtItsNameNow) {
  testing::TempDir dir("book_lock_wait");
  const fs::path book = dir / "book.xlsx", twin = dir / "twin.xlsx", later = dir / "later.xlsx";
  testing::write_file(book, "old");
  fs::create_hard_link(book, twin);
  struct stat old_file {};
  ::stat(book.c_str(), &old_file);
  std::optional<BookLock> first(BookLock::take(book, milliseconds(0)).value());
  Waiter<BookLock> waiter([&] { return BookLock::take(twin, milliseconds(600'000)); });
  // Once it waits on the file itself (open twice: the holder's and its own).
  if (!opened_twice([&](const fs::path& fd) {
        struct stat st {};
        return ::stat(fd.c_str(), &st) == 0 && st.st_ino == old_file.st_ino && st.st_dev == old_file.st_dev;
      })) {
    first.reset();
    FAIL() << "the waiter never waited on the file itself";
  }
  // Another program puts a new file at the waiter's name (which gets a
  // second name of its own); then the holder lets go.
  ASSERT_TRUE(write_file_atomic(twin, "new").ok());
  fs::create_hard_link(twin, later);
  first.reset();
  waiter.wait_until_it_holds();
  auto third = BookLock::take(later, milliseconds(0));
  EXPECT_FALSE(third.ok()) << "the waiter holds the file its name no longer names";
}

TEST(FileLockTest, ALockFileThatIsNoFileIsAnError) {
  testing::TempDir dir("file_lock_odd");
  const fs::path book = dir / "book.xlsx";
  ASSERT_EQ(::mkfifo(FileLock::lock_path(book).c_str(), 0600), 0);
  auto fifo = FileLock::take(book, milliseconds(0));
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.status().code(), Status::Code::kIOError);
  auto missing = FileLock::take(dir / "no" / "book.xlsx", milliseconds(0));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), Status::Code::kIOError);
}

}  // namespace
}  // namespace bx
