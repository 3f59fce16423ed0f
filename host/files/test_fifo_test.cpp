#include "host/files/test_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/stop.h"
#include "host/testing/files.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
constexpr char kVar[] = "BRIVEX_TEST_UNIT_FIFO";

class TestFifo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0); }
  void TearDown() override { ::unsetenv(kVar); }

  // The hold, on another thread, with the variable naming `path`.
  std::future<void> hold(const fs::path& path) {
    ::setenv(kVar, path.c_str(), 1);
    return std::async(std::launch::async, [] { hold_at_test_fifo(kVar); });
  }
  // Waits until this process holds the FIFO open, on a descriptor other
  // than `mine` (the hold has begun); false after a minute, for a run gone
  // wrong.
  bool held(int mine = -1) const {
    for (int i = 0; i < 6000; ++i) {
      for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fd.path().filename() != std::to_string(mine) && fs::read_symlink(fd.path(), ec) == fifo_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Whether the hold returns (within a minute); one that does not is let go
  // as its writer or a person would, so the test ends.
  bool ends(std::future<void>& f) const {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
    int w = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    count_interrupt();
    count_interrupt();
    f.wait();
    return false;
  }

  testing::TempDir dir_{"test_fifo"};
  fs::path fifo_ = dir_ / "hold";
};

TEST_F(TestFifo, HoldsUntilAWriterHasComeAndGone) {
  auto f = hold(fifo_);
  ASSERT_TRUE(held());
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  int w = ::open(fifo_.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "x", 1), 1);
  ::close(w);
  EXPECT_TRUE(ends(f));
}

// A writer that came before the hold opened the FIFO (while a reader of the
// hold before it still had it open) and leaves during the hold is seen.
TEST_F(TestFifo, AWriterAlreadyThereIsSeenLeaving) {
  int keep = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);  // the earlier hold's reader
  ASSERT_GE(keep, 0);
  int w = ::open(fifo_.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ::close(keep);
  auto f = hold(fifo_);
  ASSERT_TRUE(held(w));
  ::close(w);
  EXPECT_TRUE(ends(f));
}

// Set by mistake: a path that is no FIFO is not waited on (nor read for
// ever), and a FIFO nobody opens is left at the second interrupt.
TEST_F(TestFifo, NoFifoIsNotHeldAndTwoInterruptsEndTheWait) {
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "not a fifo";
  for (const fs::path& p : {fs::path("/dev/zero"), file, dir_.path(), dir_ / "missing"}) {
    SCOPED_TRACE(p.string());
    auto f = hold(p);
    EXPECT_TRUE(ends(f));
  }
  auto f = hold(fifo_);
  ASSERT_TRUE(held());
  count_interrupt();
  count_interrupt();
  EXPECT_TRUE(ends(f));
}

}  // namespace
}  // namespace bx
