// Card checks: resident IDs against a small region file and the shipped one,
// bank cards against python3-stdnum's Luhn verdicts (card_fixtures.json).
#include "tools/card_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/status.h"

namespace bx::tools {
namespace {

const std::filesystem::path kSmall = std::filesystem::path(TOOLS_TESTDATA) / "area_small.json";
const std::filesystem::path kShipped = std::filesystem::path(TOOLS_SOURCE) / "static" / "area.json";

std::string show(const Record& r) {
  std::string out;
  for (const auto& [k, v] : r) out += k + "=" + py_str(v) + ";";
  return out;
}

TEST(IdCardTest, ChecksInOrder) {
  struct Case {
    const char* id;
    const char* expect;
  } cases[] = {
      {"11010519491231002X", "code=0;msg=success;idcard=11010519491231002X;num=110105;province=北京市;city=市辖区;"
                             "county=朝阳区;birth=19491231;gender=女;"},
      {"110105194912310010", "code=0;msg=success;idcard=110105194912310010;num=110105;province=北京市;city=市辖区;"
                             "county=朝阳区;birth=19491231;gender=男;"},
      // Odd sequence digits are men, even ones women (3 and 0 included).
      {"11010520000229003x", "code=0;msg=success;idcard=11010520000229003x;num=110105;province=北京市;city=市辖区;"
                             "county=朝阳区;birth=20000229;gender=男;"},
      {"11010520000229000Q", "code=0;msg=success;idcard=11010520000229000Q;num=110105;province=北京市;city=市辖区;"
                             "county=朝阳区;birth=20000229;gender=女;"},
      // A later entry for a code wins; its "code" member replaces the value in place.
      {"440305199001011234", "code=7;msg=success;idcard=440305199001011234;num=440305;province=广东省;city=深圳市;"
                             "county=南山区（新）;birth=19900101;gender=男;"},
      {"1101051949123100", "code=1;msg=身份证长度不正确;"},
      {"1101051949123100201", "code=1;msg=身份证长度不正确;"},
      {"", "code=1;msg=身份证长度不正确;"},
      {"99999919491231002X", "code=1;msg=地区编码不正确;"},
      {"31010119491231002X", "code=1;msg=地区编码不正确;"},  // "num" stored as a number never matches
      {"11010519000229002X", "code=1;msg=生日格式不正确;"},  // 1900 is not a leap year
      {"11010519490230002X", "code=1;msg=生日格式不正确;"},
      {"11010519491301002X", "code=1;msg=生日格式不正确;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(show(idcard_info(c.id, kSmall)), c.expect);
  }
}

TEST(IdCardTest, FailuresRaised) {
  // A sex character that is not a digit, and a region file that is missing,
  // is not JSON, or holds an object without "num".
  EXPECT_THROW(idcard_info("1101051949123100AX", kSmall), CallError);
  EXPECT_THROW(idcard_info("11010519491231002X", kSmall.parent_path() / "missing.json"), CallError);
  auto dir = std::filesystem::temp_directory_path() / ("cellkit_area_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* content : {"not json", "{\"num\": \"110105\"}", "[{\"province\": \"x\"}]"}) {
    SCOPED_TRACE(content);
    std::ofstream(dir / "area.json") << content;
    EXPECT_THROW(idcard_info("11010519491231002X", dir / "area.json"), CallError);
  }
  // The length test comes first: no file is read.
  EXPECT_EQ(show(idcard_info("123", dir / "missing.json")), "code=1;msg=身份证长度不正确;");
  std::filesystem::remove_all(dir);
}

TEST(IdCardTest, ShippedRegionFileKnowsRealCodes) {
  struct Case {
    const char* id;
    const char* county;
  } cases[] = {{"44030519900101123X", "南山区"}, {"31010119851111002X", "黄浦区"}, {"65010219720815441X", "天山区"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Record r = idcard_info(c.id, kShipped);
    ASSERT_EQ(py_str(r[0].second), "0") << show(r);
    EXPECT_EQ(show(r).find(std::string("county=") + c.county + ";") != std::string::npos, true) << show(r);
  }
}

TEST(BankCardTest, TestsInOrder) {
  struct Case {
    const char* number;
    bool ok;
    const char* text;
  } cases[] = {
      {"6222 0212 3456 7890 128", true, "卡号有效"},
      {"6222-0212-3456-7890-128", false, "卡号包含非数字字符"},
      {"6222\t021234567890128", false, "卡号包含非数字字符"},
      {"", false, "卡号包含非数字字符"},
      {"   ", false, "卡号包含非数字字符"},
      {"6022021234567890", false, "卡号开头应为62/4/5/9"},
      {"3530111333300000", false, "卡号开头应为62/4/5/9"},
      {"41111111111111113", false, "卡号长度应为16或19位"},  // Luhn-valid, 17 digits
      {"6222021234567890127", false, "Luhn校验失败"},
      {"4111111111111111", true, "卡号有效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto [ok, text] = validate_bank_card(c.number);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, c.text);
  }
}

TEST(BankCardTest, LuhnAgreesWithTheReference) {
  std::ifstream in(std::string(TOOLS_TESTDATA) + "/card_fixtures.json");
  const auto rows = nlohmann::json::parse(in);
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    const std::string n = row["number"];
    SCOPED_TRACE(n);
    EXPECT_EQ(luhn_valid(n), row["luhn"].get<bool>());
    EXPECT_EQ(validate_bank_card(n).first, row["luhn"].get<bool>());
  }
}

}  // namespace
}  // namespace bx::tools
