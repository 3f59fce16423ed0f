#include "host/run/terminal_progress.h"

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(TerminalProgressTest, ElsewhereEveryValueAndPrintedLineIsOneLine) {
  std::ostringstream out;
  {
    TerminalProgress p(out, false);
    p.start("Sheet1!A1");
    p.value("Sheet1!A1", "正在下载");
    p.value("Sheet1!B2", "1/3");
    p.print("Error evaluating SPLIT function: x");
    p.print("Sheet\x1b[2J!A1: 出错\r");
    p.value("", "done");
    p.end("Sheet1!A1");
  }
  EXPECT_EQ(out.str(), "Sheet1!A1: 正在下载\nSheet1!B2: 1/3\nError evaluating SPLIT function: x\n"
            "Sheet\\x1b[2J!A1: 出错\\r\ndone\n");
}

// A chat answer growing a word at a time: elsewhere its cell prints at most
// one line per interval, each cut; the latest value is held and printed at
// the interval's end or the stream's, so the last one is always seen.
TEST(TerminalProgressTest, ElsewhereAFastStreamPrintsAtABoundedPaceAndSize) {
  using namespace std::chrono_literals;
  std::ostringstream out;
  TerminalProgress::Clock::time_point t{};
  TerminalProgress p(out, false, 0, 20, [&] { return t; });
  std::string answer;
  for (int i = 0; i < 20000; ++i) {  // 20,000 events in 2 s
    answer += "词";
    p.value("Sheet1!A1", answer);
    if (i == 10) p.value("Sheet1!B1", "正在下载\x1b[2J");  // another cell: its own pace
    t += 100us;
  }
  p.end("Sheet1!A1");
  p.end("Sheet1!B1");
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines.size(), 9u + 1u);  // 2 s at 250 ms, the held last value, B1's line
  for (const auto& l : lines) EXPECT_LE(l.size(), 3 * TerminalProgress::kLogColumns);
  EXPECT_EQ(lines[0], "Sheet1!A1: 词");
  EXPECT_EQ(lines[1], "Sheet1!B1: 正在下载\\x1b[2J");  // control characters escaped
  EXPECT_EQ(lines.back().rfind("Sheet1!A1: 词词", 0), 0u);
  EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "…");
  EXPECT_EQ(fit_columns(lines.back(), TerminalProgress::kLogColumns), lines.back());
  // Held values go out when the block is cleared (before a result is shown).
  out.str("");
  p.value("C1", "1");
  p.value("C1", "2");
  p.clear();
  EXPECT_EQ(out.str(), "C1: 1\nC1: 2\n");
}

TEST(TerminalProgressTest, OnATerminalEveryLiveCellHasItsLineRedrawnInPlace) {
  std::ostringstream out;
  TerminalProgress p(out, true, 0, 3);
  const std::string up2 = "\r\033[2A\033[J", up1 = "\r\033[1A\033[J", up3 = "\r\033[3A\033[J";
  p.start("A1");
  EXPECT_EQ(out.str(), "A1: …\n");
  out.str("");
  p.value("B1", "甲");
  EXPECT_EQ(out.str(), up1 + "A1: …\nB1: 甲\n");
  out.str("");
  p.value("A1", "1/2\nsecond line");  // a line break would break the block
  EXPECT_EQ(out.str(), up2 + "A1: 1/2\\nsecond line\nB1: 甲\n");
  out.str("");
  p.print("note \x1b]0;title\x07");  // scrolls above the block, escaped as well
  EXPECT_EQ(out.str(), up2 + "note \\x1b]0;title\\x07\n" + "A1: 1/2\\nsecond line\nB1: 甲\n");
  out.str("");
  p.start("C1");
  p.start("D1");  // more than three: the last line counts the rest
  EXPECT_EQ(out.str(), up2 + "A1: 1/2\\nsecond line\nB1: 甲\nC1: …\n" + up3 + "A1: 1/2\\nsecond line\nB1: 甲\n… 2 more\n");
  out.str("");
  p.end("A1");
  p.end("C1");
  EXPECT_EQ(p.live(), 2u);
  out.str("");
  p.clear();
  EXPECT_EQ(out.str(), up2);
  out.str("");
  p.clear();  // nothing on screen any more
  EXPECT_EQ(out.str(), "");
}

TEST(TerminalProgressTest, LinesAreCutToTheTerminalWidth) {
  struct {
    const char* text;
    std::size_t columns;
    const char* want;
  } cases[] = {
      {"abcdef", 6, "abcdef"},   {"abcdef", 5, "abcd…"},  {"正在下载文件", 12, "正在下载文件"},
      {"正在下载文件", 11, "正在下载文…"}, {"正在下载文件", 6, "正在…"}, {"a正b", 3, "a…"},
      {"", 0, ""},               {"ab", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.columns));
    EXPECT_EQ(fit_columns(c.text, c.columns), c.want);
  }
  std::ostringstream out;
  TerminalProgress p(out, true, 11);
  p.value("A1", "正在下载文件");
  EXPECT_EQ(out.str(), "A1: 正在…\n");
}

}  // namespace
}  // namespace bx
