// Formulas and dates survive a save and a load as other programs read them:
// formula texts holding the characters XML escapes, and the dates of a
// workbook in the 1904 date system after `brivex calc` has recalculated it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/application.h"
#include "host/xlsx/workbook_file.h"
#include "host/calc/recalc.h"
#include "host/testing/files.h"
#include "host/testing/process.h"
#include "host/book/workbook.h"

namespace bx {
namespace {

using testing::run_program;
using testing::TempDir;

// Tests that compare against openpyxl skip when this interpreter or the module is missing.
const char* kPython = "/usr/bin/python3";

// True only when python3 is executable and the import exits with 0.
bool have_openpyxl() { return access(kPython, X_OK) == 0 && run_program({kPython, "-c", "import openpyxl"}).exit_code == 0; }

TEST(XlsxFormulaText, AmpersandAndAngleBracketsReadBackEqual) {
  TempDir dir("xlsx_formula");
  // The formula holds <, > and & as well as the literal text "&amp;". Each must be escaped exactly
  // once when written and decoded exactly once when read, so the text comes back unchanged.
  const std::string formula = R"(IF(A1<B1,"a&b",IF(A1>B1,"<x>","&amp;")))";
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ws->set_value(0, 0, Value(1.0));
  ws->set_value(0, 1, Value(2.0));
  ws->set_formula(0, 2, formula);
  // No recalculation runs before the save, so the cached result is set by hand; the reload checks
  // that it is kept.
  ws->cell_mut(0, 2).value = Value("a&b");
  ASSERT_TRUE(save_workbook_as(*book, dir.path() / "f.xlsx").ok());

  auto back = open_workbook(dir.path() / "f.xlsx");
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ((*back)->sheet(0)->formula(0, 2), formula);
  EXPECT_EQ((*back)->sheet(0)->value(0, 2), Value("a&b"));

  // The round trip through this program's own reader has already been checked; only the outside
  // reader's check is skipped.
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl not installed";
  auto r = run_program({kPython, "-c",
                        "import sys\nfrom openpyxl import load_workbook\n"
                        "print(load_workbook(sys.argv[1]).active['C1'].value)",
                        (dir.path() / "f.xlsx").string()});
  ASSERT_EQ(r.exit_code, 0);
  // openpyxl reports a formula with a leading "=", and print adds the newline.
  EXPECT_EQ(r.out, "=" + formula + "\n");
}

TEST(XlsxDates, Workbook1904KeepsItsDatesThroughCalc) {
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl not installed";
  TempDir dir("xlsx_1904");
  const std::string in = (dir.path() / "mac.xlsx").string(), out = (dir.path() / "calc.xlsx").string();
  // Written by openpyxl in the 1904 date system: A1 holds a date and B1 the formula =A1 with no
  // cached value.
  auto made = run_program({kPython, "-c",
                           "import sys, datetime\nfrom openpyxl import Workbook\n"
                           "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
                           "wb = Workbook(); wb.epoch = CALENDAR_MAC_1904; ws = wb.active\n"
                           "ws['A1'] = datetime.datetime(2024, 2, 29); ws['B1'] = '=A1'\n"
                           "wb.save(sys.argv[1])",
                           in});
  ASSERT_EQ(made.exit_code, 0);

  auto book = open_workbook(in);
  ASSERT_TRUE(book.ok()) << book.status().message();
  EXPECT_TRUE((*book)->date1904());
  Application app;
  Workbook* wb = app.add(std::move(book).value());
  recalculate(app, *wb);
  // The model holds the value as a 1900-system serial, while the file is in the 1904 system. So
  // the save must shift it back for other programs to show the same day, and the last check
  // confirms this.
  EXPECT_EQ(wb->sheet(0)->value(0, 1), Value::date(45351));  // 2024-02-29 in the 1900 system
  ASSERT_TRUE(save_workbook_as(*wb, out).ok());

  auto r = run_program({kPython, "-c",
                        "import sys\nfrom openpyxl import load_workbook\n"
                        "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
                        "wb = load_workbook(sys.argv[1], data_only=True); ws = wb.active\n"
                        "print(wb.epoch == CALENDAR_MAC_1904, ws['A1'].value, ws['B1'].value)",
                        out});
  ASSERT_EQ(r.exit_code, 0);
  // data_only reads the cached values, so both cells must show the same day and the book must
  // still be in the 1904 system.
  EXPECT_EQ(r.out, "True 2024-02-29 00:00:00 2024-02-29 00:00:00\n");
}

}  // namespace
}  // namespace bx
