#include "core/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data_table.h"
#include "core/table_hash.h"

namespace bx {
namespace {

// A column of n distinct numbers.
std::vector<Value> numbers(std::size_t n) {
  std::vector<Value> col;
  for (std::size_t i = 0; i < n; ++i) col.emplace_back(static_cast<double>(i) * 0.5);
  return col;
}

std::uint32_t keys_of(const std::vector<Value>& col, std::size_t length) {
  std::uint32_t count = 0;
  item_keys(col.size(), length, [&](std::size_t i, std::size_t) -> const Value& { return col[i]; }, &count);
  return count;
}

// The long kernels give up at a stop, one pass or several threads alike;
// short ones finish, and nothing stops once the check is gone.
TEST(Stop, LongKernelsGiveUpShortOnesFinish) {
  const std::vector<Value> big = numbers(300000), small = numbers(60000);
  const DataTable table({"k"}, {big});
  struct Case {
    const char* name;
    std::function<void()> run;
    bool long_running;
  } cases[] = {
      {"distinct rows, one pass", [&] { keys_of(big, 1); }, true},
      {"distinct rows, columns coded on threads", [&] { keys_of(big, 4); }, true},
      {"distinct rows under 65,536", [&] { EXPECT_EQ(keys_of(small, 1), 60000u); }, false},
      {"groups of a table", [&] { table.group_codes({"k"}); }, true},
      {"distinct values of a column", [&] { table.unique("k"); }, true},
  };
  std::atomic<int> checks{0};
  {
    StopCheck stop([&] {
      ++checks;
      return true;
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.long_running) {
        EXPECT_THROW(c.run(), Stopped);
      } else {
        EXPECT_NO_THROW(c.run());
      }
    }
    EXPECT_TRUE(stop_requested());
  }
  EXPECT_GE(checks.load(), 1);
  EXPECT_FALSE(stop_requested());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(c.run());
  }
}

// A check that says "go on" is asked now and then, from one thread at a
// time, and never stops anything.
TEST(Stop, AFalseCheckIsAskedOneThreadAtATime) {
  const std::vector<Value> big = numbers(300000);
  std::atomic<int> inside{0}, most{0}, calls{0};
  StopCheck stop([&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    ++calls;
    --inside;
    return false;
  });
  EXPECT_EQ(keys_of(big, 4), 300000u);
  EXPECT_FALSE(stop.check_now());
  EXPECT_GE(calls.load(), 1);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace bx

TEST(Stop, AnInnerCheckGivesTheOuterOneBackWhenItGoes) {
  bool outer_says = false;
  bx::StopCheck outer([&] { return outer_says; });
  {
    bx::StopCheck inner([] { return true; });
    EXPECT_TRUE(inner.check_now());
  }
  EXPECT_FALSE(outer.check_now());  // the inner stop went with its check
  outer_says = true;
  EXPECT_TRUE(outer.check_now());
}
