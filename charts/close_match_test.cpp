// Map-name advice parity with Python's difflib (fixture made by
// testdata/gen_close_match.py from the shipped map registry).
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "charts/close_match.h"
#include "charts/map_support.h"

namespace bx::charts {
namespace {

// Reads the parity fixture from the source tree. Its "ratios" entries hold texts a and b with
// difflib's ratio. Its "matches" entries hold a word, a name list or null, and the expected best
// name or null.
nlohmann::json fixture() {
  std::ifstream in(BRIVEX_SOURCE_DIR "/charts/testdata/close_match_cases.json");
  return nlohmann::json::parse(in);
}

// Gives the registry's map names in registry order, for the match cases whose "names" is null; a
// failed read is reported as a test failure.
std::vector<std::string> registry_names() {
  auto maps = read_map_registry(BRIVEX_SOURCE_DIR "/share");
  EXPECT_TRUE(maps.ok()) << maps.status().message();
  std::vector<std::string> names;
  for (const auto& m : maps.value()) names.push_back(m.name);
  return names;
}

TEST(CloseMatch, RatiosEqualDifflib) {
  for (const auto& c : fixture()["ratios"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_DOUBLE_EQ(sequence_ratio(c["a"], c["b"]), c["ratio"].get<double>());
  }
}

TEST(CloseMatch, BestMatchEqualsGetCloseMatches) {
  const auto registry = registry_names();
  for (const auto& c : fixture()["matches"]) {
    SCOPED_TRACE(c.dump());
    // A null "names" means the word is matched against every name in the shipped registry, so
    // these cases follow the registry as it stands.
    const auto names = c["names"].is_null() ? registry : c["names"].get<std::vector<std::string>>();
    const auto best = best_close_match(c["word"], names, 0.6);
    if (c["best"].is_null()) {
      EXPECT_FALSE(best.has_value()) << *best;
    } else {
      ASSERT_TRUE(best.has_value());
      EXPECT_EQ(*best, c["best"].get<std::string>());
    }
  }
}

// check_map_type gives nullopt for an exact name and advice text otherwise: the closest name when
// one scores at or above the cutoff, or the fixed examples. The cases show that case and
// surrounding spaces are not forgiven, since "China" and " china " both get advice.
TEST(MapTypeCheck, AdviceTexts) {
  std::vector<MapEntry> maps = {{"china", "maps/js/china.js"}, {"广东", "maps/js/province/guangdong.js"}};
  struct {
    std::string maptype;
    std::optional<std::string> advice;
  } cases[] = {
      {"china", std::nullopt},
      {"广东", std::nullopt},
      {"China", "参数maptype填China有误，您可以尝试填  china"},
      {"广东省", "参数maptype填广东省有误，您可以尝试填  广东"},
      {"", "参数maptype填有误，支持 中国 上海 广东 北京 之类的"},
      {" china ", "参数maptype填 china 有误，您可以尝试填  china"},
      {"火星", "参数maptype填火星有误，支持 中国 上海 广东 北京 之类的"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maptype);
    EXPECT_EQ(check_map_type(c.maptype, maps), c.advice);
  }
}

}  // namespace
}  // namespace bx::charts
