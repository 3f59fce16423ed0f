// Key derivation against pycryptodome: the byte source's chain and the key
// pairs of testdata/cipher_fixtures.json (made by gen_cipher_fixtures.py).
#include "tools/key_derivation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "tools/hybrid_cipher.h"

namespace bx::tools {
namespace {

// Parses the fixture file in the directory named by the TOOLS_TESTDATA build definition, afresh on
// each call.
nlohmann::json fixture() {
  std::ifstream in(std::string(TOOLS_TESTDATA) + "/cipher_fixtures.json");
  return nlohmann::json::parse(in);
}

// Lowercase hex, two digits per byte with the high nibble first, so the byte 0xAB becomes "ab";
// expected byte strings are compared in this form.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) (out += d[c >> 4]) += d[c & 15];
  return out;
}

// One source serves every read in order, so each read continues the digest chain where the
// previous one stopped.
TEST(DeterministicRandomTest, ReadsStartOnAFreshDigestLikeTheReference) {
  const auto f = fixture()["reads"];
  DeterministicRandom rng(f["seed"].get<std::string>());
  const auto sizes = f["sizes"].get<std::vector<long>>();
  const auto expected = f["bytes"].get<std::vector<std::string>>();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("read(" + std::to_string(sizes[i]) + ")");
    EXPECT_EQ(hex(rng.read(sizes[i])), expected[i]);
  }
}

TEST(DeterministicRandomTest, DigestsPerRead) {
  // Each case uses a fresh source, so the digest count is n divided by 32 and rounded up, or zero
  // for n <= 0: 33 bytes take 2 digests and 65 take 3.
  struct Case {
    long n;
    std::uint64_t digests;
  } cases[] = {{0, 0}, {-5, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    DeterministicRandom rng("seed");
    EXPECT_EQ(rng.read(c.n).size(), static_cast<std::size_t>(c.n > 0 ? c.n : 0));
    EXPECT_EQ(rng.digests(), c.digests);
    if (c.digests == 0) {
      EXPECT_EQ(rng.state(), "seed");
    }
  }
}

// The same key text gives pycryptodome's key pair; texts differing only in
// blanks, case or Unicode normalisation give other pairs.
TEST(KeyDerivationTest, PublicKeysEqualTheReferenceForEveryKeyText) {
  // Every PEM is remembered, so two key texts that map to one key fail the test.
  std::set<std::string> seen;
  const auto f = fixture();
  for (const auto& c : f["keys"]) {
    const std::string text = c["key_text"];
    SCOPED_TRACE("key text '" + text + "'");
    const std::string pem = public_key_pem(text);
    EXPECT_EQ(pem, c["public_pem"].get<std::string>());
    EXPECT_NE(pem.back(), '\n');
    EXPECT_TRUE(seen.insert(pem).second) << "two key texts gave one key";
  }
}

TEST(KeyDerivationTest, TheSameTextGivesTheSameKeyOnEveryCall) {
  EXPECT_EQ(public_key_pem("再来一次"), public_key_pem("再来一次"));
}

}  // namespace
}  // namespace bx::tools
