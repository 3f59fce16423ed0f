/*
 * Tests sheet_link_target's quoting and the index sheet command from end to end. A table-driven
 * test covers the names that do and do not need quotes. A second test runs the command on a copy
 * of a fixture, checks the links on the new first sheet, and reads them back after a save with
 * openpyxl, and after a LibreOffice round trip when it is installed. A third test runs the command
 * twice to check the reported failure.
 */
#include "workbook/index_sheet.h"

#include <gtest/gtest.h>

#include "workbook/test_support.h"
#include "host/xlsx/workbook_file.h"

namespace bx::workbook {
namespace {

using namespace testing;

TEST(IndexSheet, LinkTargetsQuoteNamesThatNeedIt) {
  // Spaces, dashes, apostrophes (doubled inside the quotes), full-width brackets, all-digit names
  // and names that look like cell references need quotes; plain ASCII and CJK letters do not.
  struct Case {
    const char* sheet;
    const char* want;
  } cases[] = {
      {"Sheet1", "Sheet1!A1"},           {"数据", "数据!A1"},
      {"My Sheet", "'My Sheet'!A1"},     {"Q1-2024", "'Q1-2024'!A1"},
      {"O'Brien", "'O''Brien'!A1"},      {"汇总（一）", "'汇总（一）'!A1"},
      {"2024", "'2024'!A1"},             {"A1", "'A1'!A1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    EXPECT_EQ(sheet_link_target(c.sheet), c.want);
  }
}

TEST(IndexSheet, LinksEverySheetInOrderAndSurvivesTheSave) {
  TempDir dir;
  Harness h;
  // The fixture's other sheets appear in want below, in workbook order.
  Workbook* book = h.open_copy("sheets.xlsx", dir.path());
  ASSERT_NE(book, nullptr);
  h.run("create_index_sheet");

  ASSERT_EQ(book->sheet(0)->name(), "目录");
  EXPECT_EQ(book->active_sheet(), book->sheet(0));
  const std::vector<std::string> want = {"数据!A1", "'My Sheet'!A1", "'Q1-2024'!A1", "'O''Brien'!A1",
                                         "'汇总（一）'!A1", "图表页!A1"};
  Worksheet* index = book->sheet(0);
  // A1 stays free because the loop starts at sheet 2, so the first link is in row index 1 (A2).
  EXPECT_EQ(index->hyperlink(0, 0), nullptr);
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    const Hyperlink* link = index->hyperlink(static_cast<int>(i) + 1, 0);
    ASSERT_NE(link, nullptr);
    // The address is empty: each link points inside the workbook only, through sub_address.
    EXPECT_EQ(link->address, "");
    EXPECT_EQ(link->sub_address, want[i]);
  }
  EXPECT_EQ(index->hyperlinks().size(), want.size());
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"目录已创建"});
  EXPECT_TRUE(h.messages().empty());

  fs::path saved = dir / "index_saved.xlsx";
  ASSERT_TRUE(save_workbook_as(*book, saved).ok());
  std::vector<fs::path> books = {saved};
  if (have_soffice()) {
    // The links as LibreOffice reads and writes them again.
    fs::path lo = soffice_round_trip(saved, dir.path());
    ASSERT_FALSE(lo.empty());
    books.push_back(lo);
  }
  for (const auto& p : books) {
    SCOPED_TRACE(p.string());
    // Without openpyxl the read-back is skipped entirely.
    if (!have_openpyxl()) break;
    auto got = python_json(
        "import json,sys,openpyxl\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "ws=wb.worksheets[0]\n"
        "print(json.dumps({'names':wb.sheetnames,'links':[[c.coordinate,c.hyperlink.location,c.value] "
        "for row in ws.iter_rows() for c in row if c.hyperlink]}))",
        {p.string()});
    EXPECT_EQ(got["names"][0], "目录");
    ASSERT_EQ(got["links"].size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Links run down column A from A2, one per sheet.
      EXPECT_EQ(got["links"][i][0], "A" + std::to_string(i + 2));
      EXPECT_EQ(got["links"][i][1], want[i]);
    }
  }
  if (have_soffice()) {
    auto rows = soffice_csv(saved, 0, dir.path());
    ASSERT_GE(rows.size(), want.size() + 1);
    // In LibreOffice's CSV export, the second and third lines show the first two link targets.
    EXPECT_EQ(rows[1], "数据!A1");
    EXPECT_EQ(rows[2], "'My Sheet'!A1");
  }
}

// The fixed message cannot say why; the status text does, so the user knows
// a retry will not help until the sheet is removed or renamed.
TEST(IndexSheet, SecondRunReportsTheFixedMessageAndWhy) {
  TempDir dir;
  Harness h;
  Workbook* book = h.new_book();
  h.run("create_index_sheet");
  EXPECT_EQ(book->sheet_count(), 2u);
  h.run("create_index_sheet");  // "目录" exists: the wrapper reports it
  EXPECT_EQ(book->sheet_count(), 2u);
  // The wrapper's message is always this fixed text; the status line below carries the reason.
  EXPECT_EQ(h.messages(), std::vector<std::string>{"出错了，请重试"});
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"目录已创建",
                                                     "出错原因：工作簿中已有名为“目录”的工作表；请先删除或改名后再运行"}));
}

}  // namespace
}  // namespace bx::workbook
