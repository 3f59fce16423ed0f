#include "host/calc/error_lines.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

// Each line reads as its cell and its error, whatever the lines around it:
// sheets met again after another, one error code with other messages, a
// run of one error value.
TEST(ErrorLines, EachLineNamesItsCellAndItsError) {
  const Value div0 = Value::error(ErrorCode::kDiv0);
  const Value text = Value::error(ErrorCode::kValue, "arithmetic on a text");
  struct {
    const char* sheet;
    int row, col;
    Value error;
    const char* line;
  } cases[] = {
      {"Sheet1", 0, 0, div0, "Sheet1!A1: #DIV/0!"},
      {"Sheet1", 1, 0, div0, "Sheet1!A2: #DIV/0!"},
      {"My Sheet", 9, 27, text, "'My Sheet'!AB10: #VALUE! arithmetic on a text"},
      {"My Sheet", 10, 27, Value::error(ErrorCode::kValue, "not a number: x"), "'My Sheet'!AB11: #VALUE! not a number: x"},
      {"My Sheet", 11, 27, text, "'My Sheet'!AB12: #VALUE! arithmetic on a text"},
      {"Sheet1", 1048575, 16383, Value::error(ErrorCode::kNA), "Sheet1!XFD1048576: #N/A"},
      {"Sheet1", 2, 1, text, "Sheet1!B3: #VALUE! arithmetic on a text"},
  };
  ErrorLines lines;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    lines.add(c.sheet, c.row, c.col, c.error);
    want.push_back(c.line);
  }
  EXPECT_EQ(lines.size(), want.size());
  EXPECT_EQ(lines.lines(), want);
  EXPECT_TRUE(lines == want);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  EXPECT_EQ(lines.front(), want.front());
  EXPECT_EQ(lines.back(), want.back());
  // A copy holds its own lines.
  ErrorLines copy = lines;
  lines.add("Sheet1", 0, 1, div0);
  EXPECT_TRUE(copy == want);
  want.pop_back();
  EXPECT_FALSE(copy == want);
}

}  // namespace
}  // namespace bx
