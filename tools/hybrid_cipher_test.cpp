// Records between us and pycryptodome: its records open here, ours open
// there, and every broken record or wrong key gives the failure text.
#include "tools/hybrid_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace bx::tools {
namespace {

nlohmann::json fixture() {
  std::ifstream in(std::string(TOOLS_TESTDATA) + "/cipher_fixtures.json");
  return nlohmann::json::parse(in);
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

TEST(HybridCipherTest, ReferenceRecordsDecrypt) {
  const auto f = fixture();
  for (const auto& c : f["keys"]) {
    SCOPED_TRACE(c["key_text"].get<std::string>());
    EXPECT_EQ(decrypt_record(c["key_text"].get<std::string>(), c["record"].get<std::string>()),
              c["plaintext"].get<std::string>());
  }
}

TEST(HybridCipherTest, OwnRecordsRoundTripAndDifferEachTime) {
  const auto keys = fixture()["keys"];
  // The empty key text, an empty plaintext, text beyond the BMP.
  for (const auto& c : {keys[0], keys[2], keys[3]}) {
    const std::string text = c["key_text"], pem = c["public_pem"], plain = c["plaintext"];
    SCOPED_TRACE(text);
    const std::string a = encrypt_record(pem, plain), b = encrypt_record("\n  " + pem + "\n", plain);
    EXPECT_NE(a, b);
    EXPECT_TRUE(is_ascii(a));
    auto rec = nlohmann::json::parse(a);
    ASSERT_EQ(rec.size(), 4u);
    // Members in this order, ", " and ": " between them.
    EXPECT_EQ(a.rfind("{\"rsa_encrypted_key\": \"", 0), 0u);
    EXPECT_NE(a.find("\", \"nonce\": \""), std::string::npos);
    EXPECT_EQ(rec["rsa_encrypted_key"].get<std::string>().size(), 512u);
    EXPECT_EQ(rec["nonce"].get<std::string>().size(), 32u);
    EXPECT_EQ(rec["tag"].get<std::string>().size(), 32u);
    EXPECT_EQ(rec["ciphertext"].get<std::string>().size(), 2 * plain.size());
    EXPECT_EQ(decrypt_record(text, "  \n" + a + "\r\n"), plain);
    EXPECT_EQ(decrypt_record(text, b), plain);
  }
}

// One changed hex digit anywhere, a missing or extra member, another key.
TEST(HybridCipherTest, BrokenRecordsAndWrongKeysGiveTheFailureText) {
  const auto c = fixture()["keys"][1];
  const std::string text = c["key_text"], good = c["record"];
  auto flip = [&](const char* member) {
    auto rec = nlohmann::json::parse(good);
    std::string v = rec[member];
    v[0] = v[0] == '0' ? '1' : '0';
    rec[member] = v;
    return rec.dump();
  };
  auto without = [&](const char* member) {
    auto rec = nlohmann::json::parse(good);
    rec.erase(member);
    return rec.dump();
  };
  auto extra = nlohmann::json::parse(good);
  extra["note"] = "ignored";
  EXPECT_EQ(decrypt_record(text, extra.dump()), c["plaintext"].get<std::string>());

  struct Case {
    std::string name, key, record, message;  // message: expected text after the prefix ("" = any)
  } cases[] = {
      {"ciphertext changed", text, flip("ciphertext"), "MAC check failed"},
      {"nonce changed", text, flip("nonce"), "MAC check failed"},
      {"tag changed", text, flip("tag"), "MAC check failed"},
      {"session key changed", text, flip("rsa_encrypted_key"), "Incorrect decryption."},
      {"another key text", "Hello", good, "Incorrect decryption."},
      {"nonce missing", text, without("nonce"), "'nonce'"},
      {"not hex", text, R"({"rsa_encrypted_key": "zz", "nonce": "00", "ciphertext": "", "tag": "00"})", ""},
      {"not json", text, "not a record", ""},
      {"json array", text, "[1, 2]", "the record is not a JSON object"},
      {"empty", text, "", ""},
  };
  // A record that is not JSON says so, without the JSON library's own tag.
  EXPECT_EQ(decrypt_record(text, "not a record").rfind("解密失败:the record is not JSON: parse error at line 1", 0), 0u)
      << decrypt_record(text, "not a record");
  // Nor with the bytes it had read, which may end inside a character (a
  // record opening with 词 stopped after its first byte).
  EXPECT_EQ(decrypt_record(text, "词语"),
            "解密失败:the record is not JSON: parse error at line 1, column 1: syntax error while parsing value - "
            "invalid literal");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string out = decrypt_record(k.key, k.record);
    ASSERT_EQ(out.rfind("解密失败:", 0), 0u) << out;
    if (!k.message.empty()) {
      EXPECT_EQ(out.substr(std::string("解密失败:").size()), k.message);
    }
  }
}

// Hex as Python's bytes.fromhex() reads it (the reference decrypts with it):
// blanks, tabs and line breaks between byte pairs, never inside one. The
// table is checked against Debian's python3 as well.
TEST(HybridCipherTest, HexReadsLikeTheReference) {
  struct {
    std::string hex;
    std::string bytes_hex;  // the bytes, hex again; "" with error_at
    int error_at;           // -1: accepted
  } cases[] = {
      {"abcd", "abcd", -1},
      {"AB cd", "abcd", -1},
      {"ab  cd", "abcd", -1},
      {" abcd ", "abcd", -1},
      {"ab\tcd\r\n", "abcd", -1},
      {"ab\x0b" "cd\x0c", "abcd", -1},
      {"", "", -1},
      {"   ", "", -1},
      {"a bcd", "", 1},
      {"abc d", "", 3},
      {"abc", "", 3},
      {"ab\x1f" "cd", "", 2},
      {"ab\xc2\xa0" "cd", "", 2},  // no-break space: not ASCII white space
      {"ab\xe3\x80\x80" "cd", "", 2},  // ideographic space
      {"zz", "", 0},
      {"0x12", "", 1},
  };
  const bool have_python = std::system("/usr/bin/python3 -c '' 2>/dev/null") == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.hex).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    std::string got = "error";
    try {
      const std::string b = bytes_from_hex(c.hex);
      got.clear();
      for (unsigned char ch : b) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", ch);
        got += buf;
      }
      EXPECT_EQ(c.error_at, -1);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "non-hexadecimal number found at position " + std::to_string(c.error_at));
    }
    const std::string expect = c.error_at < 0 ? c.bytes_hex : std::string("error");
    EXPECT_EQ(got, expect);
    if (!have_python) continue;
    auto dir = std::filesystem::temp_directory_path() / ("cellkit_hex_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.txt", std::ios::binary) << c.hex;
    const std::string cmd = "/usr/bin/python3 -c \"import sys\ntry: print(bytes.fromhex(open(sys.argv[1], "
                            "encoding='utf-8').read()).hex())\nexcept ValueError as e: print('error', str(e).split()[-1])\" " +
                            (dir / "in.txt").string() + " > " + (dir / "out.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir / "out.txt");
    std::string line;
    std::getline(out, line);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(line, c.error_at < 0 ? c.bytes_hex : "error " + std::to_string(c.error_at)) << "python3 reads it otherwise";
  }
}

// A record whose members are written in spaced byte pairs, as people copy
// them from mail or chat, opens as it does in the reference.
TEST(HybridCipherTest, SpacedHexRecordsOpen) {
  const auto c = fixture()["keys"][1];
  auto rec = nlohmann::json::parse(c["record"].get<std::string>());
  for (const char* member : {"rsa_encrypted_key", "nonce", "ciphertext", "tag"}) {
    const std::string v = rec[member];
    std::string spaced;
    for (std::size_t i = 0; i < v.size(); i += 2) spaced += (i ? (i % 32 ? " " : "\n") : "") + v.substr(i, 2);
    rec[member] = spaced;
  }
  EXPECT_EQ(decrypt_record(c["key_text"].get<std::string>(), rec.dump()), c["plaintext"].get<std::string>());
  std::string split = rec["nonce"];
  split.insert(1, " ");  // a blank inside a byte pair
  rec["nonce"] = split;
  EXPECT_EQ(decrypt_record(c["key_text"].get<std::string>(), rec.dump()),
            "解密失败:non-hexadecimal number found at position 1 in 'nonce'");
}

TEST(HybridCipherTest, ErrorRecordIsAsciiJsonLikeTheReference) {
  const auto f = fixture();
  for (const std::string key : {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----"}) {
    SCOPED_TRACE(key);
    const std::string out = encrypt_record(key, "x");
    EXPECT_TRUE(is_ascii(out));
    EXPECT_EQ(out, f["error_record"].get<std::string>());
  }
}

// Our records open in pycryptodome (Debian's python3-pycryptodome).
TEST(HybridCipherTest, OwnRecordsDecryptInTheReference) {
  if (std::system("/usr/bin/python3 -c 'import Cryptodome' 2>/dev/null") != 0) GTEST_SKIP() << "no pycryptodome";
  const auto c = fixture()["keys"][4];  // a Chinese key text
  const std::string plain = "跨实现往返 ✓";
  nlohmann::json in = {{"key_text", c["key_text"]}, {"record", encrypt_record(c["public_pem"].get<std::string>(), plain)}};
  auto dir = std::filesystem::temp_directory_path() / ("cellkit_cipher_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in.json") << in.dump();
  const std::string cmd = "/usr/bin/python3 " + std::string(TOOLS_TESTDATA) + "/decrypt_with_reference.py " +
                          (dir / "in.json").string() + " > " + (dir / "out.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(dir / "out.txt");
  std::string got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(got, plain);
}

}  // namespace
}  // namespace bx::tools
