#include "core/utf8.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

// What a terminal would obey is shown as an escape; text, CJK included, as it is.
TEST(EscapeControlsTest, WritesWhatATerminalWouldObeyAsEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"=bt_Mail(\"a\")", "=bt_Mail(\"a\")"},
      {"下载 C:\\temp", "下载 C:\\temp"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\u009b31m"},
      {"rtl\xe2\x80\xae" "gpj.exe", "rtl\\u202egpj.exe"},
      {"isolate\xe2\x81\xa6x\xe2\x81\xa9", "isolate\\u2066x\\u2069"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD is text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(escape_controls(c.in), c.out);
  }
}

TEST(CutCharsTest, CutsAtACharacterBoundary) {
  EXPECT_EQ(cut_chars("abc", 3), "abc");
  EXPECT_EQ(cut_chars("abcd", 3), "abc…");
  EXPECT_EQ(cut_chars("下载文件", 2), "下载…");
  EXPECT_EQ(cut_chars("", 0), "");
  EXPECT_EQ(cut_chars("a", 0), "…");
}

// What a message quotes back: cut first (a long text cannot grow past the
// limit by its escapes being counted after), then escaped.
TEST(ShownTextTest, CutThenEscaped) {
  EXPECT_EQ(shown_text("\x1b[2J数据!A1"), "\\x1b[2J数据!A1");
  const std::string huge(100000, 'A');
  EXPECT_EQ(shown_text(huge), std::string(60, 'A') + "…");
  EXPECT_EQ(shown_text(std::string(70, '\x1b'), 2), "\\x1b\\x1b…");
  EXPECT_EQ(shown_text("下载文件", 2), "下载…");
}

}  // namespace
}  // namespace bx
