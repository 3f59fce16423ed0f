/*
 * Checks VersionTag against fixture rows that each hold a tag's text, its validity, and either its
 * normalised form and rank or its error message, then against hand-picked update decisions and an
 * overlong tag.
 */
#include "update/version_tag.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace bx::renewal {
namespace {

// Rows written by testdata/make_version_order.py from python3-packaging.
nlohmann::json load_fixture() {
  // The path is built from the BRIVEX_SOURCE_DIR macro, so the fixture is found whatever the
  // working directory of the test run.
  std::ifstream in(std::string(BRIVEX_SOURCE_DIR) + "/update/testdata/version_order.json");
  return nlohmann::json::parse(in);
}

TEST(VersionTag, ReadsTagsLikePythonPackaging) {
  for (const auto& row : load_fixture()) {
    const std::string text = row["text"];
    SCOPED_TRACE("tag '" + text + "'");
    Result<VersionTag> v = VersionTag::parse(text);
    ASSERT_EQ(v.ok(), row["valid"].get<bool>());
    if (v.ok()) {
      EXPECT_EQ(v->normalized(), row["normalized"].get<std::string>());
    } else {
      EXPECT_EQ(v.status().message(), row["error"].get<std::string>());
    }
  }
}

// Two valid rows with equal rank must compare equal; otherwise the lower rank is older. Every
// ordered pair, each tag with itself included, is checked against the rank order.
TEST(VersionTag, OrdersEveryPairLikePythonPackaging) {
  std::vector<std::pair<std::string, int>> valid;
  for (const auto& row : load_fixture()) {
    if (row["valid"]) valid.emplace_back(row["text"], row["rank"]);
  }
  // Keeps a missing or emptied fixture from passing with no pairs compared.
  ASSERT_GT(valid.size(), 10u);
  for (const auto& [a, rank_a] : valid) {
    for (const auto& [b, rank_b] : valid) {
      SCOPED_TRACE("'" + a + "' vs '" + b + "'");
      const auto got = *VersionTag::parse(a) <=> *VersionTag::parse(b);
      EXPECT_EQ(got, rank_a <=> rank_b);
    }
  }
}

TEST(VersionTag, UpdateDecisions) {
  // installed, newest, whether the newest is an update
  const struct {
    const char* installed;
    const char* newest;
    bool newer;
  } cases[] = {
      {"v0.0.0", "v0.1.0", true},      // no version file yet
      {"v1.10.0", "v1.9.0", false},    // 10 > 9, not a text comparison
      {"v1.9.0", "v1.10.0", true},
      {"v1.2", "1.2.0", false},        // leading v and trailing zero
      {"v1.2.0", "v1.2.0rc1", false},  // a pre-release is older
      {"v1.2.0rc1", "v1.2.0", true},
      {"v2.0.0", "v1.99.99", false},   // installed newer than the newest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " -> " + c.newest);
    // An update is offered only when installed < newest, so equal versions such as "v1.2" and
    // "1.2.0" give no update.
    EXPECT_EQ(*VersionTag::parse(c.installed) < *VersionTag::parse(c.newest), c.newer);
  }
}

TEST(VersionTag, RefusesOverlongText) {
  // 5001 characters: "v" and 5000 ones.
  const std::string tag = "v" + std::string(5000, '1');
  Result<VersionTag> v = VersionTag::parse(tag);
  ASSERT_FALSE(v.ok());
  // rfind at position 0 tests a prefix only: the message must start with the quoted text, whether
  // or not the whole text is repeated.
  EXPECT_EQ(v.status().message().rfind("Invalid version: 'v111", 0), 0u);
}

}  // namespace
}  // namespace bx::renewal
