// cellmorph's text conversions and pinyin names.
#include "cellfuncs/text/conversions.h"

#include <gtest/gtest.h>

#include "cellfuncs/text/pinyin.h"
#include "cellfuncs/text/test_util.h"
#include "core/status.h"

namespace bx::text {
namespace {

using testing::V;

// Checks full Unicode case rules: ß upper-cases to SS, İ lower-cases to i plus a combining dot,
// and the digraph ǆ title-cases to ǅ. U+3000 and the control characters 0x1C and 0x1F count as
// whitespace.
TEST(ConversionsTest, TextCases) {
  struct {
    const char* name;
    Value (*fn)(const Arg&);
    const char* text;
    const char* expect;
  } cases[] = {
      {"upper mixed", to_uppercase, "abc中文def", "ABC中文DEF"},
      {"upper sharp s", to_uppercase, "straße", "STRASSE"},
      {"lower", to_lowercase, "ÀBC İ", "àbc i̇"},
      {"capitalize", capitalize_first_letter, "hELLO wORLD", "Hello world"},
      {"capitalize empty", capitalize_first_letter, "", ""},
      {"capitalize digit first", capitalize_first_letter, "1ABC", "1abc"},
      {"capitalize ideograph first", capitalize_first_letter, "中ABC", "中abc"},
      {"capitalize digraph", capitalize_first_letter, "ǆUNGLA", "ǅungla"},
      {"each word", capitalize_each_word, "  hello   big\tWORLD ", "Hello Big World"},
      {"each word blank", capitalize_each_word, " \t\n", ""},
      {"each word ideographic space", capitalize_each_word, "a\u3000b", "A B"},
      {"strip", strip_spaces, "\u3000 a  b\n", "a  b"},
      {"strip file separator", strip_spaces, "\x1c" "a\x1f", "a"},
      {"strip nothing", strip_spaces, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(V(c.text)), Value(c.expect));
  }
  // Every text function, chn_name_to_eng included, must throw CallError for a number, an empty
  // value and a boolean.
  for (auto fn : {to_uppercase, to_lowercase, capitalize_first_letter, capitalize_each_word, strip_spaces,
                  chn_name_to_eng}) {
    EXPECT_THROW(fn(V(1.0)), CallError);
    EXPECT_THROW(fn(V(Value())), CallError);
    EXPECT_THROW(fn(V(true)), CallError);
  }
}

// A leading blank marks a surname-only result. 欧阳修 splits after its first character because
// syllable 0 is always taken as the surname.
TEST(ConversionsTest, ChineseNames) {
  struct {
    const char* text;
    const char* expect;
  } cases[] = {
      {"张三丰", "SANFENG ZHANG"}, {"李白", "BAI LI"},       {"王", " WANG"},
      {"Tom", " TOM"},             {"吕布", "BU LV"},         {"欧阳修", "YANGXIU OU"},
      {"张Tom", "TOM ZHANG"},      {"女", " NV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chn_name_to_eng(V(c.text)), Value(c.expect));
  }
  EXPECT_THROW(chn_name_to_eng(V("")), CallError);
}

// Non-Chinese runs stay whole as one item, punctuation and space included. pinyin_of writes ü as v
// and gives an empty string for a non-Chinese character.
TEST(PinyinTest, SyllableList) {
  EXPECT_EQ(syllable_list("中文abc测试, 好"),
            (std::vector<std::string>{"zhong", "wen", "abc", "ce", "shi", ", ", "hao"}));
  EXPECT_EQ(pinyin_of(U'绿'), "lv");
  EXPECT_EQ(pinyin_of(U'a'), "");
}

}  // namespace
}  // namespace bx::text
