// .xlsx reading and writing: a workbook made by openpyxl survives our load
// and save (checked by openpyxl and LibreOffice), the model round-trips
// through our own files, damaged files give clear errors, and a failed save
// leaves the user's file alone.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/book/workbook.h"
#include "host/xlsx/workbook_file.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"
#include "host/testing/files.h"
#include "host/testing/libreoffice.h"
#include "host/testing/process.h"
#include "host/testing/sync_order.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// Test data lives in the source tree, found through the BRIVEX_SOURCE_DIR macro, so the tests run
// from any working directory.
const fs::path kTestData = fs::path(BRIVEX_SOURCE_DIR) / "host" / "xlsx" / "testdata";
// Checks that need openpyxl run this interpreter, and they skip or return early when it cannot
// import openpyxl.
const char* kPython = "/usr/bin/python3";

using ::bx::testing::TempDir;

using ::bx::testing::read_file;
using ::bx::testing::write_file;

// Runs argv (no shell) with `env` ("NAME=value") set; returns (exit code, stdout).
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  // No shell is involved, so paths with spaces or CJK names need no quoting.
  auto r = ::bx::testing::run_program(argv, env);
  return {r.exit_code, std::move(r.out)};
}

// The executable check comes first and short-circuits, so no process is started when the
// interpreter is absent; otherwise the import must exit 0.
bool have_openpyxl() { return access(kPython, X_OK) == 0 && run({kPython, "-c", "import openpyxl"}).first == 0; }

std::string openpyxl_dump(const fs::path& book) {
  // The script prints what openpyxl reads from the book, so two books can be compared as plain
  // text.
  auto [rc, out] = run({kPython, (kTestData / "dump_xlsx.py").string(), book.string()});
  EXPECT_EQ(rc, 0) << "openpyxl could not read " << book;
  return out;
}

// Records the failure message through EXPECT and returns null, so the caller's ASSERT_TRUE(book)
// stops the test without touching a missing model.
std::unique_ptr<Workbook> load(const fs::path& p) {
  auto r = open_workbook(p);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? std::move(r).value() : nullptr;
}

TEST(XlsxOpenpyxlBook, ReadsWhatOpenpyxlWrote) {
  auto book = load(kTestData / "openpyxl_book.xlsx");
  ASSERT_TRUE(book);
  // Four sheets, because the chart sheet at index 3 is counted with the worksheets.
  ASSERT_EQ(book->sheet_count(), 4u);
  EXPECT_EQ(book->sheet(0)->name(), "数据");
  EXPECT_EQ(book->sheet(1)->name(), "Sheet 2");
  EXPECT_EQ(book->sheet(3)->name(), "图表页");
  EXPECT_TRUE(book->sheet(3)->is_chart_sheet());  // chart sheets count as sheets
  EXPECT_FALSE(book->sheet(2)->is_chart_sheet());
  Worksheet* ws = book->sheet(0);
  struct {
    const char* cell;
    Value want;
  } cases[] = {
      {"A1", Value("名称")},        {"B2", Value(3.0)},        {"C4", Value(1e-7)},
      {"D2", Value::date(45322)},   {"D3", Value::date(45351.5625)},
      {"E3", Value("  padded  ")},  {"E4", Value("line1\nline2")},
      {"E5", Value("a < b & c > 'd'")}, {"A5", Value("001")},  {"B7", Value(true)},
      {"C7", Value(false)},         {"D7", Value::error(ErrorCode::kNA)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // Turns the A1 name into zero-based indexes, so "B2" reads row 1, column 1, matching the
    // numeric calls below.
    auto a = parse_area(c.cell);
    EXPECT_EQ(ws->value(a->r0, a->c0), c.want);
  }
  // Zero-based (7, 1) is B8; formulas come back without their leading '='.
  EXPECT_EQ(ws->formula(7, 1), "SUM(B2:B5)");
  EXPECT_EQ(ws->formula(8, 1), "IF(B8>10,\"大\",\"小\")");
  // H2 is the top-left cell of the array range; the range H2:H5 is rows 1..4 in column 7.
  const Cell* arr = ws->cell(1, 7);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->array_formula);
  EXPECT_EQ(arr->array_range(), (RangeRef{1, 7, 4, 7}));
  EXPECT_EQ(ws->number_format(1, 3), "yyyy/mm/dd");
  EXPECT_EQ(ws->number_format(4, 0), "@");
  EXPECT_TRUE(ws->style(0, 0).bold);
  EXPECT_EQ(ws->style(0, 1).font_color, 0x0000FF);  // red as 0xBBGGRR
  EXPECT_EQ(ws->style(0, 2).fill_color, 0x00FF00);
  EXPECT_NEAR(ws->column_width(0), 19.29, 0.01);
  EXPECT_EQ(ws->row_height(2), 30);
  const Hyperlink* in = ws->hyperlink(9, 0);
  ASSERT_TRUE(in);
  // An in-book link keeps only its target inside the book, with the quoted sheet name, and leaves
  // the external address empty.
  EXPECT_EQ(in->sub_address, "'Sheet 2'!A1");
  EXPECT_TRUE(in->address.empty());
  const Hyperlink* out = ws->hyperlink(10, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->address, "https://example.com/a?b=1&c=2");
  const auto& cfs = ws->conditional_formats();
  ASSERT_EQ(cfs.size(), 4u);
  // The rule's formula is kept exactly as the file wrote it, leading '=' and lower-case function
  // name included.
  EXPECT_EQ(cfs[0].formulas, std::vector<std::string>{"=find(\"1\",$B1)>0"});
  EXPECT_EQ(cfs[0].format.fill_color, 0xCEC7FF);
  EXPECT_EQ(cfs[1].format.underline, -4119);
  EXPECT_EQ(cfs[1].format.font_color, 0xFFFFFF);
  EXPECT_EQ(cfs[1].format.bold, std::optional<bool>(true));
  EXPECT_EQ(cfs[2].type, "cellIs");
  EXPECT_EQ(cfs[2].op, "greaterThan");
  EXPECT_EQ(cfs[3].type, "colorScale");
  // A colour scale has no fields of its own in the model, so its XML is carried in raw_xml and
  // must still mention colorScale.
  EXPECT_NE(cfs[3].raw_xml.find("colorScale"), std::string::npos);
  ASSERT_EQ(ws->shapes().size(), 1u);
  const Shape& chart = ws->shapes()[0];
  EXPECT_EQ(chart.kind, Shape::Kind::kChart);
  EXPECT_EQ(chart.chart_part, "xl/charts/chart1.xml");
  // Anchored at J2: columns A (width 20) and E (width 30) are wider than the rest.
  EXPECT_NEAR(chart.left, ws->column_left(9), 1e-9);
  EXPECT_NEAR(chart.top, ws->row_top(1), 1e-9);
  // Only a lower bound, because the width comes from the anchor's end cell and the column widths.
  EXPECT_GT(chart.width, 100);
}

TEST(XlsxOpenpyxlBook, LoadSaveKeepsWhatOpenpyxlReads) {
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl not installed";
  TempDir dir;
  auto book = load(kTestData / "openpyxl_book.xlsx");
  ASSERT_TRUE(book);
  ASSERT_TRUE(save_workbook_as(*book, dir / "saved.xlsx").ok());
  std::string before = openpyxl_dump(kTestData / "openpyxl_book.xlsx");
  std::string after = openpyxl_dump(dir / "saved.xlsx");
  ASSERT_FALSE(before.empty());
  // The openpyxl dumps of the source and of our save must agree completely, so nothing openpyxl
  // can see is lost or changed.
  EXPECT_EQ(before, after);
  // Saved twice: stable.
  auto again = load(dir / "saved.xlsx");
  ASSERT_TRUE(again);
  ASSERT_TRUE(save_workbook_as(*again, dir / "saved2.xlsx").ok());
  // A save of our own save still matches the source's dump, so repeated saves do not drift.
  EXPECT_EQ(openpyxl_dump(dir / "saved2.xlsx"), before);
  // The chart part travels unchanged.
  auto chart_of = [](const fs::path& p) {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    std::string data;
    // A book that cannot be opened yields an empty string; the ASSERT on the source below keeps
    // the final comparison from passing on two empties.
    if (!z) return data;
    zip_stat_t st;
    if (zip_stat(z, "xl/charts/chart1.xml", 0, &st) == 0) {
      data.resize(st.size);
      zip_file_t* f = zip_fopen(z, "xl/charts/chart1.xml", 0);
      // Reads the whole entry in one call, using the uncompressed size from zip_stat.
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    // The archive was opened read-only, so it is discarded instead of closed, and nothing is
    // written back.
    zip_discard(z);
    return data;
  };
  std::string chart = chart_of(kTestData / "openpyxl_book.xlsx");
  ASSERT_FALSE(chart.empty());
  EXPECT_EQ(chart_of(dir / "saved2.xlsx"), chart);
}

TEST(XlsxOpenpyxlBook, LibreOfficeShowsTheSameValues) {
  if (!testing::have_libreoffice()) GTEST_SKIP() << "LibreOffice not installed";
  TempDir dir;
  auto book = load(kTestData / "openpyxl_book.xlsx");
  ASSERT_TRUE(book);
  ASSERT_TRUE(save_workbook_as(*book, dir / "ours.xlsx").ok());
  // openpyxl's own file is converted alongside ours, so LibreOffice's reading of both can be
  // compared directly.
  fs::copy_file(kTestData / "openpyxl_book.xlsx", dir / "theirs.xlsx");
  // A workbook made only by us (default styles, a new drawing, a date, a
  // link, a moment: a whole day shows as the day, a moment with its time).
  auto made = Workbook::create();
  Worksheet* ws = made->sheet(0);
  ws->write(0, 0, CellArray::from_rows({{Value("名称"), Value("值")}, {Value("甲"), Value(1.25)},
                                        {Value::date(45322), Value(true)}}));
  ws->write(4, 0, CellArray::from_rows({{Value::date(45322.5)}}));
  ws->set_bold(RangeRef{0, 0, 0, 1}, true);
  // The second field is the in-book target; the cell has no value, and the CSV below shows the
  // target text in A4.
  ws->add_hyperlink(3, 0, Hyperlink{"", "Sheet1!A1", "", ""});
  // A default shape forces a new drawing part that the source file never had.
  ws->add_shape(Shape{});
  ConditionalFormat cf;
  cf.ranges = {RangeRef{0, 0, 99, 5}};
  cf.formulas = {"=$B1=\"t\""};
  // 0xFF is red in the 0xBBGGRR order used by the model.
  cf.format.fill_color = 0xFF;
  ws->conditional_formats().push_back(cf);
  ASSERT_TRUE(save_workbook_as(*made, dir / "made.xlsx").ok());
  fs::create_directories(dir / "csv");
  // One LibreOffice run converts all three books, writing each CSV under its own base name into
  // the csv folder.
  auto [rc, out] = testing::run_libreoffice(
      dir / "home", {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", (dir / "csv").string(),
                     (dir / "ours.xlsx").string(), (dir / "theirs.xlsx").string(), (dir / "made.xlsx").string()});
  ASSERT_EQ(rc, 0) << out;
  std::string ours = read_file(dir / "csv" / "ours.csv");
  std::string theirs = read_file(dir / "csv" / "theirs.csv");
  ASSERT_FALSE(theirs.empty()) << out;
  EXPECT_EQ(ours, theirs);
  EXPECT_NE(ours.find(",7.5,"), std::string::npos) << ours;  // LibreOffice calculated F2
  // A whole-day date shows only the day in B3's row, while the .5 serial in A5 adds noon, as
  // 12:00:00.
  EXPECT_EQ(read_file(dir / "csv" / "made.csv"), "名称,值\n甲,1.25\n2024/01/31,TRUE\nSheet1!A1,\n2024-01-31 12:00:00,\n");
}

TEST(XlsxOtherProducers, LibreOfficeWorkbookSurvivesLoadSave) {
  // LibreOffice writes shared strings, its own styles and named cell styles.
  if (!testing::have_libreoffice() || !have_openpyxl()) GTEST_SKIP() << "LibreOffice or openpyxl not installed";
  TempDir dir;
  // The openpyxl book is passed through LibreOffice first, so the loaded file carries
  // LibreOffice's own shared strings and styles.
  fs::copy_file(kTestData / "openpyxl_book.xlsx", dir / "lo.xlsx");
  fs::create_directories(dir / "out");
  // Output goes to a separate folder because the converted file keeps the input's name, lo.xlsx.
  auto [rc, out] = testing::run_libreoffice(dir / "home", {"--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
                                                           (dir / "out").string(), (dir / "lo.xlsx").string()});
  ASSERT_EQ(rc, 0) << out;
  auto book = load(dir / "out" / "lo.xlsx");
  ASSERT_TRUE(book);
  ASSERT_TRUE(save_workbook_as(*book, dir / "ours.xlsx").ok());
  // Our save of LibreOffice's file must read in openpyxl the same as LibreOffice's file itself.
  EXPECT_EQ(openpyxl_dump(dir / "ours.xlsx"), openpyxl_dump(dir / "out" / "lo.xlsx"));
}

TEST(XlsxOtherProducers, SharedFormulasAreExpanded) {
  // The spreadsheet writes a formula filled down once, with "si" references.
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  // A minimal package built in memory with no content-types part, read through read_xlsx_parts
  // without any zip.
  std::map<std::string, std::string> parts = {
      {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"C1\"><f t=\"shared\" ref=\"C1:D3\" si=\"0\">A1&amp;$B$1"
       "</f><v>1</v></c><c r=\"D1\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row><row r=\"3\"><c r=\"C3\"><f "
       "t=\"shared\" si=\"0\"/><v>3</v></c></row></sheetData></worksheet>"}};
  auto book = read_xlsx_parts(parts, "shared.xlsx");
  ASSERT_TRUE(book.ok()) << book.status().message();
  Worksheet* ws = (*book)->sheet(0);
  // C1 holds the master formula of the shared group, with its text unescaped from &amp;.
  EXPECT_EQ(ws->formula(0, 2), "A1&$B$1");
  // D1 is one column right of C1, so relative A1 becomes B1 while absolute $B$1 stays.
  EXPECT_EQ(ws->formula(0, 3), "B1&$B$1");
  // C3 is two rows down, so A1 becomes A3; row 2 has no member of the group and is simply absent.
  EXPECT_EQ(ws->formula(2, 2), "A3&$B$1");
  // The cached <v> of a shared member is kept as the cell's value.
  EXPECT_EQ(ws->value(2, 2), Value(3.0));
}

// A workbook built in the model, saved, read back by us and by openpyxl.
TEST(XlsxRoundTrip, ModelSurvivesSaveAndLoad) {
  TempDir dir;
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ASSERT_TRUE(ws->set_name("目录 1").ok());
  // An int64 7 comes back as the number 7.0, and the text "=not a formula" must stay text rather
  // than become a formula.
  ws->write(0, 0, CellArray::from_rows({{Value("文本"), Value(1.5), Value(std::int64_t{7}), Value(true)},
                                        {Value::error(ErrorCode::kDiv0), Value::date(45322.25), Value(""),
                                         Value("=not a formula")},
                                        {Value(), Value(), Value("_x0041_ \x01 ctl"), Value(" 001 ")}}));
  ws->set_formula(2, 0, "SUM(B1:C1)");
  // Setting the value after the formula gives the formula a cached result, which is saved and read
  // back with it.
  ws->cell_mut(2, 0).value = Value(8.5);
  ws->set_formula(2, 1, "bc_text(\"a\")");
  ws->cell_mut(2, 1).value = Value("输出到浏览器");
  // The formula is entered with '=' but read back without it; A4 is the anchor and B5 is read back
  // as spilled.
  ASSERT_TRUE(ws->enter_array_formula(RangeRef{3, 0, 4, 1}, "=A1:B2").ok());
  ws->cell_mut(3, 0).value = Value("文本");
  ws->cell_mut(4, 1).value = Value(45322.25);
  ws->set_number_format(RangeRef{0, 0, 0, 0}, "@");
  ws->set_bold(RangeRef{0, 0, 0, 3}, true);
  // Three new fonts in one save, each its own.
  CellStyle italic;
  italic.italic = true;
  ws->set_style(2, 2, italic);
  CellStyle red;
  red.font_color = 0x0000FF;
  red.underline = true;
  ws->set_style(2, 3, red);
  ws->set_column_width(1, 30);
  ws->set_row_height(5, 40);
  // The link cell has no value of its own; after the round trip its value is the target text.
  ws->add_hyperlink(6, 0, Hyperlink{"", "Sheet 2!A1", "", ""});
  ConditionalFormat cf;
  cf.ranges = {RangeRef{0, 0, 99999, 701}};
  cf.formulas = {"=MONTH(A$3)=3"};
  cf.format.right_border = true;
  cf.format.right_border_theme = 2;
  ws->conditional_formats().push_back(cf);
  // The same rule object is reused for a second rule: same ranges, a reset format, and
  // stop_if_true added.
  cf.formulas = {"=$B1=\"t\""};
  cf.format = CfFormat{};
  cf.format.fill_color = 0x123456;
  cf.format.font_color = 0xFFFFFF;
  cf.format.italic = true;
  cf.stop_if_true = true;
  ws->conditional_formats().push_back(cf);
  Shape s;
  s.top = 30;
  s.left = 100;
  s.width = 200;
  s.height = 120;
  ws->add_shape(s);
  // The second sheet is inserted at index 1 and made active, so the active sheet and its active
  // cell must survive the save.
  auto second = book->add_sheet("Sheet 2", 1);
  ASSERT_TRUE(second.ok());
  (*second)->set_value(0, 0, Value("x"));
  (*second)->set_active_cell({4, 2});
  book->activate(*second);
  ASSERT_TRUE(save_workbook_as(*book, dir / "m.xlsx").ok());

  auto back = load(dir / "m.xlsx");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->sheet_count(), 2u);
  EXPECT_EQ(back->active_sheet()->name(), "Sheet 2");
  EXPECT_EQ(back->active_sheet()->active_cell(), (CellRef{4, 2}));
  Worksheet* w = back->sheet(0);
  EXPECT_EQ(w->name(), "目录 1");
  EXPECT_EQ(w->read(RangeRef{0, 0, 1, 3}),
            CellArray::from_rows({{Value("文本"), Value(1.5), Value(7.0), Value(true)},
                                  {Value::error(ErrorCode::kDiv0), Value::date(45322.25), Value(""),
                                   Value("=not a formula")}}));
  EXPECT_EQ(w->value(2, 2), Value("_x0041_ \x01 ctl"));
  EXPECT_EQ(w->value(2, 3), Value(" 001 "));
  EXPECT_EQ(w->formula(2, 0), "SUM(B1:C1)");
  EXPECT_EQ(w->value(2, 0), Value(8.5));
  EXPECT_EQ(w->value(2, 1), Value("输出到浏览器"));
  const Cell* a = w->cell(3, 0);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->array_formula);
  EXPECT_EQ(a->array_range(), (RangeRef{3, 0, 4, 1}));
  EXPECT_EQ(a->formula(), "A1:B2");
  ASSERT_TRUE(w->cell(4, 1));
  EXPECT_TRUE(w->cell(4, 1)->spilled);
  EXPECT_EQ(w->number_format(0, 0), "@");
  EXPECT_TRUE(w->style(0, 3).bold);
  EXPECT_EQ(w->style(2, 2).italic, true);
  EXPECT_EQ(w->style(2, 2).bold, false);
  EXPECT_EQ(w->style(2, 3).font_color, 0x0000FF);
  EXPECT_EQ(w->style(2, 3).underline, true);
  EXPECT_EQ(w->style(2, 3).bold, false);
  EXPECT_NEAR(w->column_width(1), 30, 0.01);
  EXPECT_EQ(w->row_height(5), 40);
  ASSERT_TRUE(w->hyperlink(6, 0));
  EXPECT_EQ(w->hyperlink(6, 0)->sub_address, "Sheet 2!A1");
  EXPECT_EQ(w->value(6, 0), Value("Sheet 2!A1"));
  ASSERT_EQ(w->conditional_formats().size(), 2u);
  EXPECT_EQ(w->conditional_formats()[0].formulas, std::vector<std::string>{"=MONTH(A$3)=3"});
  EXPECT_TRUE(w->conditional_formats()[0].format.right_border);
  EXPECT_EQ(w->conditional_formats()[0].format.right_border_theme, 2);
  EXPECT_EQ(w->conditional_formats()[1].format, cf.format);
  EXPECT_TRUE(w->conditional_formats()[1].stop_if_true);
  EXPECT_EQ(w->conditional_formats()[1].ranges, cf.ranges);
  ASSERT_EQ(w->shapes().size(), 1u);
  EXPECT_NEAR(w->shapes()[0].top, 30, 0.01);
  EXPECT_NEAR(w->shapes()[0].left, 100, 0.01);
  EXPECT_NEAR(w->shapes()[0].width, 200, 0.01);
  EXPECT_NEAR(w->shapes()[0].height, 120, 0.01);
  // A shape saved without a name comes back named "Rectangle 2"; a named one keeps its name.
  EXPECT_EQ(w->shapes()[0].name, s.name.empty() ? "Rectangle 2" : s.name);

  // Everything above needs only our own reader; the openpyxl checks are extra when it is present.
  if (!have_openpyxl()) return;
  std::string dump = openpyxl_dump(dir / "m.xlsx");
  EXPECT_NE(dump.find("Sheet 2!A1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("MONTH(A$3)=3"), std::string::npos);
  // Serial 45322.25 is a quarter day past midnight, so openpyxl shows 06:00:00.
  EXPECT_NE(dump.find("2024-01-31T06:00:00"), std::string::npos) << dump;
}

// A sheet name holding a character XML cannot hold (a stranger's escape
// sequence) is written as its _xHHHH_ escape and read back as it was, save
// after save; a name's own "_xHHHH_" text stays as it is.
TEST(XlsxRoundTrip, SheetNamesKeepControlCharactersAndTheirOwnEscapes) {
  TempDir dir;
  // The literals are split so a following letter is not taken as part of a \x escape; "c" is a hex
  // digit.
  const std::string names[] = {"E\x1b" "c", "A_x0041_", "表\x07"};
  auto book = Workbook::create();
  ASSERT_TRUE(book->sheet(0)->set_name(names[0]).ok());
  ASSERT_TRUE(book->add_sheet(names[1], 1).ok());
  ASSERT_TRUE(book->add_sheet(names[2], 2).ok());
  ASSERT_TRUE(save_workbook_as(*book, dir / "n.xlsx").ok());
  // Each round loads the file and saves it back to its own path, so the escape survives more than
  // one save.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto back = load(dir / "n.xlsx");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->sheet_count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back->sheet(i)->name(), names[i]);
    ASSERT_TRUE(save_workbook(*back).ok());
  }
}

// A text that is not valid UTF-8 (cut inside a character, a stray
// continuation byte, an overlong or surrogate form, the first two bytes of
// U+FFFF before another character) would make its part
// unreadable to every XML reader: each bad byte is saved as U+FFFD, in a
// plain cell, a formula's saved result and a sheet name, and the book reads
// back, here and in openpyxl; valid texts stay as they are.
TEST(XlsxRoundTrip, TextsThatAreNotUtf8AreSavedReadable) {
  TempDir dir;
  // Split into pieces so each letter after a \x escape stays its own character; b through f are
  // hex digits.
  const std::string bad = "a\xe8" "b\x80" "c\xc0\xaf" "d\xed\xa0\x80" "e\xef\xbf\xc3\xa9" "f";
  const std::string shown = "a\uFFFDb\uFFFDc\uFFFD\uFFFDd\uFFFD\uFFFD\uFFFDe\uFFFD\uFFFD\u00e9f";
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ASSERT_TRUE(ws->set_name("表\xe8").ok());
  ws->set_value(0, 0, Value(bad));
  ws->set_value(1, 0, Value("词语 \uFFFD ok"));
  ws->set_formula(2, 0, "T(\"x\")");
  ws->set_value(2, 0, Value(bad));  // the formula's saved result
  ASSERT_TRUE(save_workbook_as(*book, dir / "u.xlsx").ok());
  auto back = load(dir / "u.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet(0)->name(), "表\uFFFD");
  EXPECT_EQ(back->sheet(0)->value(0, 0), Value(shown));
  EXPECT_EQ(back->sheet(0)->value(1, 0), Value("词语 \uFFFD ok"));
  EXPECT_EQ(back->sheet(0)->value(2, 0), Value(shown));
  if (!have_openpyxl()) return;
  auto [rc, out] = run({kPython, "-c",
                        "import sys\nfrom openpyxl import load_workbook\nws=load_workbook(sys.argv[1]).active\n"
                        "print(ws.title, ws['A1'].value, ws['A2'].value)",
                        (dir / "u.xlsx").string()});
  ASSERT_EQ(rc, 0) << out;
  // print separates its arguments with single spaces, hence the expected text.
  EXPECT_EQ(out, "表\uFFFD " + shown + " 词语 \uFFFD ok\n");
}

TEST(XlsxRoundTrip, ManyStringsAndRoundNumbersReadBackInOpenpyxl) {
  // Shared-string indexes and whole numbers past 1e5 must be written as
  // plain integers ("100000", not "1e+05").
  TempDir dir;
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  // 100002 strings push shared-string indexes up to 100001, past the point where a short float
  // format would print "1e+05".
  const int n = 100002;
  for (int r = 0; r < n; ++r) ws->set_value(r, 0, Value("s" + std::to_string(r)));
  const double numbers[] = {100000, 1e15, 1e20, -0.0, 123456789012.0, 0.1, -1e-300};
  for (int i = 0; i < 7; ++i) ws->set_value(i, 1, Value(numbers[i]));
  ASSERT_TRUE(save_workbook_as(*book, dir / "many.xlsx").ok());
  auto back = load(dir / "many.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet(0)->value(n - 1, 0), Value("s" + std::to_string(n - 1)));
  // -0.0 compares equal to 0, so its expectation is plain 0.0.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(back->sheet(0)->value(i, 1), Value(numbers[i] == 0 ? 0.0 : numbers[i]));
  if (!have_openpyxl()) return;
  auto [rc, out] = run({kPython, "-c",
                        "import sys\nfrom openpyxl import load_workbook\nws=load_workbook(sys.argv[1]).active\n"
                        "print(ws.cell(row=100002,column=1).value, [ws.cell(row=i,column=2).value for i in range(1,8)])",
                        (dir / "many.xlsx").string()});
  ASSERT_EQ(rc, 0);
  // Integers print without a decimal point, so openpyxl read 100000, 0 and 123456789012 as whole
  // numbers and the others as floats.
  EXPECT_EQ(out, "s100001 [100000, 1000000000000000.0, 1e+20, 0, 123456789012, 0.1, -1e-300]\n");
}

TEST(XlsxRoundTrip, StreamedSheetPartMatchesTheWholePart) {
  // The sheet and string parts are deflated piece by piece as they are
  // made: the saved entries must hold exactly the parts made whole, with
  // rows and custom row heights in order across piece and window edges.
  TempDir dir;
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  // Rows sit on both sides of 256 and 40000, and at 1048575, the last row a sheet holds (row
  // 1048576 in openpyxl's one-based terms).
  const int rows[] = {0, 1, 255, 256, 257, 9000, 40000, 40001, 1048575};
  for (int r : rows)
    for (int c = 0; c < 12; ++c)
      ws->set_value(r, c, c % 2 ? Value("t" + std::to_string(r) + "_" + std::to_string(c)) : Value(r * 100.0 + c));
  for (int r = 2000; r < 30000; ++r) ws->set_value(r, 3, Value("row " + std::to_string(r)));
  // Most of these heights are on rows with no cells (5, 1999, 30000, 500000, 1048574), so they
  // must be merged in order between the filled rows.
  for (int r : {5, 256, 1999, 30000, 40001, 500000, 1048574}) ws->set_row_height(r, 21.5);
  // The parts made whole in memory are the reference for what the streamed save wrote.
  auto parts = build_xlsx_parts(*book);
  ASSERT_TRUE(parts.ok());
  ASSERT_TRUE(save_workbook_as(*book, dir / "streamed.xlsx").ok());
  int err = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency as it opens it.
  zip_t* za = zip_open((dir / "streamed.xlsx").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_TRUE(za);
  for (const auto& [name, data] : *parts) {
    // Only the streamed parts (worksheets, shared strings, styles) are compared; the other parts
    // are skipped.
    if (name.find("worksheets/") == std::string::npos && name.find("sharedStrings") == std::string::npos &&
        name.find("styles") == std::string::npos)
      continue;
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    ASSERT_TRUE(f) << name;
    // The buffer has one spare byte, so a saved entry longer than the whole part shows as a size
    // mismatch rather than being cut to fit.
    std::string got(data.size() + 1, '\0');
    zip_int64_t n = zip_fread(f, got.data(), got.size());
    zip_fclose(f);
    // A failed read counts as zero bytes, so the comparison fails instead of using a negative
    // size.
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_TRUE(got == data) << name << ": " << got.size() << " bytes saved, " << data.size() << " made whole";
  }
  zip_close(za);
  auto back = load(dir / "streamed.xlsx");
  ASSERT_TRUE(back);
  const Worksheet* b = back->sheet(0);
  EXPECT_EQ(b->value(1048575, 11), Value("t1048575_11"));
  EXPECT_EQ(b->value(256, 0), Value(25600.0));
  EXPECT_EQ(b->value(29999, 3), Value("row 29999"));
  EXPECT_EQ(b->row_heights(), ws->row_heights());
  if (!have_openpyxl()) return;
  auto [rc, out] = run({kPython, "-c",
                        "import sys, zipfile\nfrom openpyxl import load_workbook\n"
                        "assert zipfile.ZipFile(sys.argv[1]).testzip() is None\n"
                        "ws=load_workbook(sys.argv[1], read_only=True).active\n"
                        "print(ws.cell(row=1048576, column=12).value, ws.cell(row=40002, column=2).value)",
                        (dir / "streamed.xlsx").string()});
  ASSERT_EQ(rc, 0);
  // One-based row 40002, column 2 is zero-based (40001, 1), an odd column, hence "t40001_1".
  EXPECT_EQ(out, "t1048575_11 t40001_1\n");
}

TEST(XlsxRoundTrip, MovedChartKeepsItsPartAndNewPosition) {
  TempDir dir;
  auto book = load(kTestData / "openpyxl_book.xlsx");
  ASSERT_TRUE(book);
  // Shape 0 of sheet 0 is the chart read from the file; moving and renaming it must keep its chart
  // part.
  Shape& chart = book->sheet(0)->shapes()[0];
  chart.top = 200.5;
  chart.left = 10.25;
  chart.width = 321;
  chart.height = 123;
  chart.name = "销售图";
  // The returned shape holds the name given to the new shape, checked after reload.
  auto made = book->sheet(0)->add_shape(Shape{});
  ASSERT_TRUE(save_workbook_as(*book, dir / "moved.xlsx").ok());
  auto back = load(dir / "moved.xlsx");
  ASSERT_TRUE(back);
  const auto& shapes = back->sheet(0)->shapes();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, Shape::Kind::kChart);
  EXPECT_EQ(shapes[0].name, "销售图");
  EXPECT_EQ(shapes[0].chart_part, "xl/charts/chart1.xml");
  EXPECT_NEAR(shapes[0].top, 200.5, 0.01);
  EXPECT_NEAR(shapes[0].left, 10.25, 0.01);
  EXPECT_NEAR(shapes[0].width, 321, 0.01);
  EXPECT_NEAR(shapes[0].height, 123, 0.01);
  EXPECT_EQ(shapes[1].name, made.name);
  // The new shape must get an id of its own, distinct from the chart's.
  EXPECT_NE(shapes[1].id, shapes[0].id);
  if (!have_openpyxl()) return;
  std::string dump = openpyxl_dump(dir / "moved.xlsx");
  EXPECT_NE(dump.find("BarChart"), std::string::npos) << dump;
}

// Rules added beside the file's own, each differing from one of the file's
// formats in one setting, keep their own settings (the file's format is
// reused only when every setting is equal).
TEST(XlsxRoundTrip, NewConditionalFormatsDifferingInOneSettingKeepIt) {
  TempDir dir;
  auto book = load(kTestData / "openpyxl_book.xlsx");
  ASSERT_TRUE(book);
  Worksheet* ws = book->sheet(0);
  const std::vector<ConditionalFormat> before = ws->conditional_formats();
  const CfFormat file_format = before.at(1).format;  // white bold double underline
  ASSERT_EQ(file_format.font_color, 0xFFFFFF);
  struct Case {
    const char* what;
    std::function<void(CfFormat&)> change;
  } cases[] = {
      {"the same", [](CfFormat&) {}},
      {"font colour", [](CfFormat& f) { f.font_color = 0x0000FF; }},
      {"fill", [](CfFormat& f) { f.fill_color = 0x00FF00; }},
      {"bold off", [](CfFormat& f) { f.bold = false; }},
      {"italic", [](CfFormat& f) { f.italic = true; }},
      {"single underline", [](CfFormat& f) { f.underline = 2; }},
      {"right border", [](CfFormat& f) { f.right_border = true; }},
  };
  std::vector<CfFormat> want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ConditionalFormat cf;
    // Each rule covers its own row, 20 + i, across columns 0..3, so the rules never share a range.
    cf.ranges = {RangeRef{20 + static_cast<int>(i), 0, 20 + static_cast<int>(i), 3}};
    cf.formulas = {"=$A1>" + std::to_string(i)};
    cf.format = file_format;
    // The case's single change is applied to a copy of the file's format, leaving file_format
    // unchanged for the next case.
    cases[i].change(cf.format);
    want.push_back(cf.format);
    ws->conditional_formats().push_back(cf);
  }
  ASSERT_TRUE(save_workbook_as(*book, dir / "rules.xlsx").ok());
  auto back = load(dir / "rules.xlsx");
  ASSERT_TRUE(back);
  const auto& got = back->sheet(0)->conditional_formats();
  auto text = [](const CfFormat& f) {
    // Renders an unset setting as "-", so unset and off are told apart in messages.
    auto flag = [](const std::optional<bool>& b) { return b ? (*b ? "on" : "off") : "-"; };
    return "fill " + std::to_string(f.fill_color) + ", font " + std::to_string(f.font_color) + ", bold " +
           flag(f.bold) + ", italic " + flag(f.italic) + ", underline " + std::to_string(f.underline) +
           ", right border " + std::to_string(f.right_border);
  };
  ASSERT_EQ(got.size(), before.size() + want.size());
  // The file's own rules are compared through the text rendering of the settings it covers.
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(text(got[i].format), text(before[i].format)) << i;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The new rules must come back exactly as built, including the unchanged "the same" case.
    EXPECT_EQ(got[before.size() + i].format, want[i]) << text(got[before.size() + i].format) << " / " << text(want[i]);
  }
}

TEST(XlsxRoundTrip, NewFirstSheetKeepsSheetBoundNames) {
  // A defined name bound to the second sheet stays bound to it when a
  // sheet is inserted first.
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl not installed";
  TempDir dir;
  // openpyxl builds sheets A and B with a print area on B, stored as a defined name bound to that
  // sheet.
  auto [rc, out] = run({kPython, "-c",
                        "import sys\nfrom openpyxl import Workbook\nfrom openpyxl.workbook.defined_name import "
                        "DefinedName\nwb=Workbook()\nwb.active.title='A'\nws=wb.create_sheet('B')\n"
                        "ws['A1']=1\nws.print_area='A1:B2'\nwb.save(sys.argv[1])\n",
                        (dir / "names.xlsx").string()});
  ASSERT_EQ(rc, 0);
  auto book = load(dir / "names.xlsx");
  ASSERT_TRUE(book);
  // Inserting at index 0 moves B from index 1 to index 2, so a name bound by index must follow it.
  ASSERT_TRUE(book->add_sheet("目录", 0).ok());
  ASSERT_TRUE(save_workbook_as(*book, dir / "names2.xlsx").ok());
  auto areas = [&](const fs::path& p) {
    auto [rc2, area] = run({kPython, "-c",
                            "import sys\nfrom openpyxl import load_workbook\nwb=load_workbook(sys.argv[1])\n"
                            "print(wb['B'].print_area, wb['A'].print_area)",
                            p.string()});
    EXPECT_EQ(rc2, 0);
    return area;
  };
  std::string before = areas(dir / "names.xlsx");
  EXPECT_NE(before.find("$A$1:$B$2"), std::string::npos) << before;
  // The print areas after the insert and save must read exactly as before.
  EXPECT_EQ(areas(dir / "names2.xlsx"), before);
}

// Writes a zip with the given parts.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  TempDir dir;
  fs::path p = dir / "z.zip";
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // Passing 0 as the free flag means libzip does not take the buffers; they stay valid because
  // parts outlives zip_close.
  for (const auto& [n, d] : parts) zip_file_add(z, n.c_str(), zip_source_buffer(z, d.data(), d.size(), 0), 0);
  zip_close(z);
  return read_file(p);
}

TEST(XlsxBadInput, ClearErrorsNamingTheFile) {
  TempDir dir;
  std::string good = read_file(kTestData / "openpyxl_book.xlsx");
  // Eight leading bytes padded with 600 zero bytes; the reader must report this case as
  // unsupported and password-protected, not as corruption.
  std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0');
  const std::string ct = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  struct Case {
    const char* name;
    std::string bytes;
    Status::Code code;
    const char* says;
  } cases[] = {
      {"empty.xlsx", "", Status::Code::kCorruption, "empty"},
      {"text.xlsx", "name,value\n1,2\n", Status::Code::kCorruption, "not a zip"},
      {"protected.xlsx", ole, Status::Code::kUnsupported, "password-protected"},
      {"half.xlsx", good.substr(0, good.size() / 2), Status::Code::kCorruption, "not a valid .xlsx"},
      {"noworkbook.xlsx", make_zip({{"[Content_Types].xml", ct}, {"hello.txt", "hi"}}), Status::Code::kCorruption,
       "no workbook part"},
      {"badxml.xlsx", make_zip({{"[Content_Types].xml", ct}, {"xl/workbook.xml", "<workbook><sheets><sheet name="}}),
       Status::Code::kCorruption, "xl/workbook.xml"},
      {"nosheetpart.xlsx",
       make_zip({{"xl/workbook.xml",
                  "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"r\">"
                  "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"}}),
       Status::Code::kCorruption, "sheet 'S'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir / c.name;
    write_file(p, c.bytes);
    auto r = open_workbook(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code) << r.status().message();
    // The message must contain the full path given, not just the file name.
    EXPECT_NE(r.status().message().find(p.string()), std::string::npos) << r.status().message();
    EXPECT_NE(r.status().message().find(c.says), std::string::npos) << r.status().message();
    // Opening must not change the file, even when it is rejected.
    EXPECT_EQ(read_file(p), c.bytes);  // never touched
  }
  auto missing = open_workbook(dir / "missing.xlsx");
  EXPECT_EQ(missing.status().code(), Status::Code::kNotFound);
  EXPECT_NE(missing.status().message().find("missing.xlsx"), std::string::npos);
  // A directory path must fail rather than be read.
  auto folder = open_workbook(dir.path());
  EXPECT_FALSE(folder.ok());
}

TEST(XlsxSave, FailedSaveLeavesTheOriginalAlone) {
  TempDir dir;
  fs::path target = dir / "book.xlsx";
  fs::copy_file(kTestData / "openpyxl_book.xlsx", target);
  std::string original = read_file(target);
  auto book = load(target);
  ASSERT_TRUE(book);
  book->sheet(0)->set_value(0, 0, Value("changed"));
  XlsxWriteOptions opt;
  // The hook runs on the finished temporary file; its error aborts the save before the rename.
  opt.before_rename = [](const fs::path&) { return Status::IOError("disk full"); };
  Status s = write_xlsx(*book, target, opt);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read_file(target), original);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"book.xlsx"});  // no temporary file left behind

  // The target's folder does not exist, so the save fails as an I/O error naming the file.
  Status missing_dir = save_workbook_as(*book, dir / "no" / "such" / "dir.xlsx");
  EXPECT_EQ(missing_dir.code(), Status::Code::kIOError);
  EXPECT_NE(missing_dir.message().find("dir.xlsx"), std::string::npos);
  EXPECT_EQ(book->path(), target);  // a failed save_as keeps the workbook's path

  // save_workbook writes to the book's own path, which is still the original target after the
  // failed save_as.
  ASSERT_TRUE(save_workbook(*book).ok());
  auto back = load(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet(0)->value(0, 0), Value("changed"));
}

// A saved workbook is on disk before it takes the file's name: libzip writes
// the temporary file itself, and the commit must flush what is there.
TEST(XlsxSave, FlushesThePackageBeforeItReplacesTheFile) {
  TempDir dir;
  struct Case {
    const char* what;
    bool existing;
  } cases[] = {{"new file", false}, {"over the loaded file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path target = dir / (std::string(c.what) + ".xlsx");
    if (c.existing) fs::copy_file(kTestData / "openpyxl_book.xlsx", target);
    // A new book for the first case; the loaded file for the second, so replacing an existing file
    // is covered too.
    auto book = c.existing ? load(target) : Workbook::create();
    ASSERT_TRUE(book);
    book->sheet(0)->set_value(0, 0, Value("saved"));
    // The recorder is created before the save so it observes the save's calls; the test expects
    // its check of the target to report nothing.
    testing::SyncRecorder rec;
    ASSERT_TRUE(save_workbook_as(*book, target).ok());
    EXPECT_EQ(rec.check(target), "");
  }
}

}  // namespace
}  // namespace bx
