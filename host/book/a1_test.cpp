/*
 * Checks the A1 helpers with tables of inputs and expected results. Column names are tested in
 * both directions at the boundaries of each letter count. Areas are parsed and written back in
 * absolute form, and malformed texts must be refused. Sheet prefixes cover quoting, doubled
 * quotes, multiple areas, non-ASCII names and the empty-sheet error. Quoting of sheet names and
 * the rules for valid sheet names are also covered. Each loop uses SCOPED_TRACE or a streamed
 * value so a failure names its input.
 */
#include "host/book/a1.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(A1, ColumnNamesRoundTrip) {
  struct {
    int col;
    const char* name;
  } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(column_name(c.col), c.name);
    EXPECT_EQ(column_index(c.name), c.col);
  }
  // One column past the last, and letters mixed with a digit, both give -1.
  EXPECT_EQ(column_index("XFE"), -1);
  EXPECT_EQ(column_index("A1"), -1);
}

TEST(A1, ParsesAndWritesAreas) {
  struct {
    const char* in;
    RangeRef want;
    const char* address;
  } cases[] = {
      {"A1", {0, 0, 0, 0}, "$A$1"},
      {"$B$3", {2, 1, 2, 1}, "$B$3"},
      {"A1:C9", {0, 0, 8, 2}, "$A$1:$C$9"},
      {"C9:A1", {0, 0, 8, 2}, "$A$1:$C$9"},
      {"$A:$C", {0, 0, kMaxRows - 1, 2}, "$A:$C"},
      {"b:b", {0, 1, kMaxRows - 1, 1}, "$B:$B"},
      {"$1:$3", {0, 0, 2, kMaxCols - 1}, "$1:$3"},
      {"XFD1048576", {kMaxRows - 1, kMaxCols - 1, kMaxRows - 1, kMaxCols - 1}, "$XFD$1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parse_area(c.in);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(area_address(*r), c.address);
  }
}

TEST(A1, RefusesMalformedAreas) {
  // "A" and "1" fail because a single corner needs both parts; "A1048577" is one row past
  // kMaxRows.
  for (const char* bad : {"", "A", "1", "A0", "A1:", ":B2", "$$A1", "A$", "XFE1", "A1048577", "A1:B", "1A", "A1B2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_area(bad).ok());
  }
}

TEST(A1, SheetQualifiedAndMultiAreaReferences) {
  // The doubled quotes inside the quoted name come back as single quotes.
  auto r = parse_reference("'My ''Q1'' Sheet'!$A$1:$B$2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->sheet, "My 'Q1' Sheet");
  EXPECT_EQ(r->areas.size(), 1u);

  r = parse_reference("$A$1:$B$2,$D$4");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->sheet, "");
  ASSERT_EQ(r->areas.size(), 2u);
  EXPECT_EQ(area_address(r->areas[1]), "$D$4");

  r = parse_reference("数据!B2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->sheet, "数据");

  EXPECT_FALSE(parse_reference("'unterminated!A1").ok());
  EXPECT_FALSE(parse_reference("!A1").ok());
}

TEST(A1, QuotesSheetNamesWhereFormulasNeedIt) {
  struct {
    const char* sheet;
    const char* want;
  } cases[] = {
      {"Sheet1", "Sheet1!$A$1"},       {"Sheet 2", "'Sheet 2'!$A$1"}, {"it's", "'it''s'!$A$1"},
      {"2024", "'2024'!$A$1"},         {"A1", "'A1'!$A$1"},           {"数据", "数据!$A$1"},
      {"a-b", "'a-b'!$A$1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    EXPECT_EQ(qualified_address(c.sheet, RangeRef{0, 0, 0, 0}), c.want);
  }
}

TEST(A1, SheetNamesExcelRefuses) {
  // A quote inside the name is accepted; only a leading or trailing one is refused.
  for (const char* ok : {"Sheet1", "目录", "a b", "x'y"}) EXPECT_TRUE(check_sheet_name(ok).ok()) << ok;
  for (const char* bad : {"", "a/b", "a:b", "a[1]", "what?", "'lead", "trail'", "History",
                          "1234567890123456789012345678901x"})
    EXPECT_FALSE(check_sheet_name(bad).ok()) << bad;
}

}  // namespace
}  // namespace bx
