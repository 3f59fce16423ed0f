/*
 * Tests WordDict against small jieba-style dictionaries written fresh for each test. The tests
 * cover lookups and weights, reuse and rebuilding of the compiled cache file, keeping the trie in
 * memory when no cache can be written, and the error for a missing or frequency-less source. Each
 * test works in its own temporary folder, which is cleared before and after the test.
 */
#include "cellfuncs/text/word_dict.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "core/status.h"

namespace bx::text {
namespace {

namespace fs = std::filesystem;

class WordDictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and sibling tests from sharing a folder.
    dir_ = fs::temp_directory_path() / ("word_dict_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    source_ = dir_ / "src" / "dict.txt";
    cache_ = dir_ / "cache";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_source(const std::string& text) {
    std::ofstream(source_, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path dir_, source_, cache_;
};

TEST_F(WordDictTest, LookupsFollowJiebaWeights) {
  // Duplicate words: the last line wins; every line counts towards the total.
  write_source("中国 6 ns\n中国人 2 n\n人 0 n\n中 1 n\n中国 3 ns\nab 0\n");
  WordDict d(source_, cache_);
  // The frequencies sum to 6+2+0+1+3+0 = 12, so 中国 weighs log 3 - log 12 even though its
  // overwritten line of 6 still counts towards the total.
  const double log_total = std::log(12.0);
  struct {
    std::u32string word;
    bool word_expected;
    double weight;
  } cases[] = {
      {U"中国", true, std::log(3.0) - log_total},
      {U"中国人", true, std::log(2.0) - log_total},
      {U"中", true, std::log(1.0) - log_total},
      {U"人", false, 0},   // frequency 0: no word
      {U"ab", false, 0},
      {U"a", false, 0},    // only a prefix
      {U"国", false, 0},   // absent
      {U"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word.begin(), c.word.end()).size());
    EXPECT_EQ(d.contains(c.word), c.word_expected);
    if (!c.word_expected) continue;
    // Walks from the root (node 0), one character at a time, to reach the word's node.
    WordDict::Node n = 0;
    for (char32_t ch : c.word) n = d.child(n, ch);
    EXPECT_DOUBLE_EQ(d.weight(n), c.weight);
  }
  // A missing character weighs what a frequency-1 word would: log 1 - log 12.
  EXPECT_DOUBLE_EQ(d.unknown_weight(), -log_total);
  // A kNone parent yields kNone, so a walk that has already failed stays failed.
  EXPECT_EQ(d.child(WordDict::kNone, U'中'), WordDict::kNone);
}

TEST_F(WordDictTest, CompiledFileIsReusedAndRebuiltWhenStaleOrDamaged) {
  write_source("甲乙 5 n\n丙 1 n\n");
  fs::path file = WordDict::cache_path(source_, cache_);
  {
    WordDict first(source_, cache_);
    EXPECT_FALSE(first.loaded_from_cache());
    EXPECT_TRUE(fs::exists(file));
  }
  {
    WordDict again(source_, cache_);
    EXPECT_TRUE(again.loaded_from_cache());
    EXPECT_TRUE(again.contains(U"甲乙"));
  }
  // The source changes: the compiled file is stale.
  write_source("甲乙 5 n\n丙 1 n\n丁戊 2 n\n");
  // The rewrite also changes the size, and moving the modification time 5 s ahead makes it differ
  // from the recorded time even if the rewrite fell in the same clock tick.
  fs::last_write_time(source_, fs::last_write_time(source_) + std::chrono::seconds(5));
  {
    WordDict changed(source_, cache_);
    EXPECT_FALSE(changed.loaded_from_cache());
    EXPECT_TRUE(changed.contains(U"丁戊"));
  }
  // A damaged file (an edge pointing past the nodes, a cut file) is rebuilt.
  for (int damage = 0; damage < 2; ++damage) {
    SCOPED_TRACE(damage);
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (damage == 0) {
      for (std::size_t i = bytes.size() - 4; i < bytes.size(); ++i) bytes[i] = '\xff';
    } else {
      bytes.resize(bytes.size() / 2);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    WordDict repaired(source_, cache_);
    EXPECT_FALSE(repaired.loaded_from_cache());
    EXPECT_TRUE(repaired.contains(U"丁戊"));
    // The next load maps the rebuilt file, which shows the rebuild was written back to the cache.
    EXPECT_TRUE(WordDict(source_, cache_).loaded_from_cache());
  }
}

TEST_F(WordDictTest, WithoutAWritableCacheTheTrieStaysInMemory) {
  write_source("甲乙 5 n\n");
  // A file where the cache folder should be: nothing can be written there.
  std::ofstream(dir_ / "blocker") << "x";
  // The empty path asks for no cache, and a folder below a regular file can never be created, so
  // both cases must compile in memory.
  for (const fs::path& cache : {fs::path(), dir_ / "blocker" / "cache"}) {
    SCOPED_TRACE(cache.string());
    WordDict d(source_, cache);
    EXPECT_FALSE(d.loaded_from_cache());
    EXPECT_TRUE(d.contains(U"甲乙"));
  }
}

TEST_F(WordDictTest, MissingOrEmptySourceIsAnError) {
  EXPECT_THROW(WordDict(dir_ / "none.txt", cache_), CallError);
  // No line carries a frequency, so the total is zero and loading must fail.
  write_source("no frequencies here\n\n");
  EXPECT_THROW(WordDict(source_, cache_), CallError);
}

}  // namespace
}  // namespace bx::text
