#include "core/table_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/testing/process.h"

namespace bx {
namespace {

// Numbers chosen to share a run of slots are only as far away as the seed is
// unknown: each process draws its own (never 0), and keeps it.
TEST(HashSeed, DrawnAfreshInEachProcess) {
  if (std::getenv("BRIVEX_PRINT_HASH_SEED")) {  // this test run by itself in a process of its own
    std::printf("seed=%llx\n", static_cast<unsigned long long>(hash_seed()));
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto seed_of_a_new_process = [&] {
    testing::RunResult r = testing::run_program({self, "--gtest_filter=HashSeed.DrawnAfreshInEachProcess"},
                                                {"BRIVEX_PRINT_HASH_SEED=1"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto at = r.out.find("seed=");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  const std::string a = seed_of_a_new_process(), b = seed_of_a_new_process();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_NE(a, "seed=" + std::to_string(0));
  EXPECT_EQ(hash_seed(), hash_seed());
  EXPECT_NE(hash_seed(), 0u);
}

}  // namespace
}  // namespace bx
