#include "host/files/file_lock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "host/testing/files.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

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
  std::atomic<bool> holds{false}, done{false};
  std::thread waiter([&] {
    auto taken = FileLock::take(book, milliseconds(600'000));
    EXPECT_TRUE(taken.ok()) << taken.status().message();
    holds = true;
    while (!done) std::this_thread::sleep_for(milliseconds(1));
  });
  // Once it has the lock file open too (it waits on it), let it go.
  auto opened = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
      if (fs::read_symlink(fd.path(), ec) == FileLock::lock_path(book)) ++n;
    return n;
  };
  while (opened() < 2) std::this_thread::sleep_for(milliseconds(1));
  first.reset();
  while (!holds) std::this_thread::sleep_for(milliseconds(1));
  auto third = FileLock::take(book, milliseconds(0));
  EXPECT_FALSE(third.ok()) << "two writers hold the lock";
  done = true;
  waiter.join();
  EXPECT_FALSE(fs::exists(FileLock::lock_path(book)));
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
