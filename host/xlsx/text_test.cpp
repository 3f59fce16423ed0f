// Cell texts survive a save and a load exactly: characters XML cannot hold,
// carriage returns and texts that look like the format's own escapes.
#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <cstdlib>

#include <pugixml.hpp>

#include "host/testing/files.h"
#include "host/xlsx/workbook_file.h"
#include "host/testing/libreoffice.h"
#include "host/testing/process.h"
#include "host/book/workbook.h"

namespace bx {
namespace {

using testing::TempDir;

// One part of a saved package ("" when absent).
std::string zip_entry(const std::filesystem::path& file, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return "";
  std::string data;
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    data.resize(st.size);
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
  }
  zip_close(z);
  return data;
}

// Every part of the saved package must be well-formed XML.
void expect_parts_well_formed(const std::filesystem::path& file) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    std::string name = zip_get_name(z, i, 0);
    if (name.size() < 4 || (name.substr(name.size() - 4) != ".xml" && name.substr(name.size() - 5) != ".rels"))
      continue;
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    pugi::xml_document doc;
    // pugixml does not check characters; look for the ones XML 1.0 forbids.
    EXPECT_TRUE(doc.load_buffer(data.data(), data.size())) << name;
    for (std::size_t k = 0; k < data.size(); ++k) {
      unsigned char c = data[k];
      if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') ADD_FAILURE() << name << ": control byte " << int(c);
      if (c == 0xEF && k + 2 < data.size() && (unsigned char)data[k + 1] == 0xBF &&
          ((unsigned char)data[k + 2] == 0xBE || (unsigned char)data[k + 2] == 0xBF))
        ADD_FAILURE() << name << ": U+FFFE/U+FFFF written raw";
    }
  }
  zip_close(z);
}

TEST(XlsxText, AnyTextRoundTripsExactly) {
  const std::vector<std::string> texts = {
      std::string("nul\0inside", 10),
      "a\rb",
      "line\r\nbreak",
      "\r",
      "bell\x07 and \x1f",
      "\xEF\xBF\xBE and \xEF\xBF\xBF",  // U+FFFE, U+FFFF
      "_x005F_",
      "_x0041_",
      "_x005f_x0041_",  // lower-case hex digits are escapes too
      "tail_x000D_",
      " leading and trailing ",
      "中文\t制表",
      "&<>\"'",
  };
  TempDir dir("xlsx_text");
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(std::size_t{0});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ws->set_value(static_cast<int>(i), 0, Value(texts[i]));
    // The same text as a formula's saved value and inside a formula.
    Cell& c = ws->cell_mut(static_cast<int>(i), 1);
    c.set_formula("=\"" + texts[i] + "\"");
    c.value = Value(texts[i]);
  }
  const auto file = dir / "texts.xlsx";
  ASSERT_TRUE(save_workbook_as(*book, file).ok());
  expect_parts_well_formed(file);
  auto back = open_workbook(file);
  ASSERT_TRUE(back.ok()) << back.status().message();
  Worksheet* rs = (*back)->sheet(std::size_t{0});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs->value(static_cast<int>(i), 0).as_text(), texts[i]);
    EXPECT_EQ(rs->value(static_cast<int>(i), 1).as_text(), texts[i]);
    // Formulas keep a literal "_xHHHH_" as other programs read it; only the
    // escape of a character XML cannot hold ("_x000D_") is decoded.
    if (texts[i] != "tail_x000D_") EXPECT_EQ(rs->formula(static_cast<int>(i), 1), "=\"" + texts[i] + "\"");
  }

  // LibreOffice decodes the escapes too: its own save of the file reads back
  // with the same texts.
  if (!testing::have_libreoffice()) GTEST_SKIP() << "LibreOffice not installed";
  std::filesystem::create_directories(dir / "lo");
  auto lo = testing::run_libreoffice(dir / "home", {"--convert-to", "xlsx", "--outdir", (dir / "lo").string(), file.string()});
  ASSERT_EQ(lo.exit_code, 0) << lo.out;
  auto theirs = open_workbook(dir / "lo" / "texts.xlsx");
  ASSERT_TRUE(theirs.ok()) << theirs.status().message();
  Worksheet* ts = (*theirs)->sheet(std::size_t{0});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    std::string want = texts[i];
    // LibreOffice keeps no NUL in a cell and stores a line end as a line feed.
    if (want.find('\0') != std::string::npos) continue;
    // It also reads a lower-case "_x005f_" its own way.
    if (want == "_x005f_x0041_") continue;
    if (want == "line\r\nbreak") want = "line\nbreak";
    EXPECT_EQ(ts->value(static_cast<int>(i), 0).as_text(), want);
  }
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// LibreOffice shows the results we saved instead of recalculating formulas
// whose functions it does not know (it does so only for files whose producer
// it does not recognise), also for a workbook we made from nothing.
TEST(XlsxProperties, LibreOfficeShowsSavedResultsOfAddInFormulas) {
  if (!testing::have_libreoffice()) GTEST_SKIP() << "LibreOffice not installed";
  TempDir dir("xlsx_props");
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(std::size_t{0});
  Cell& a = ws->cell_mut(0, 0);
  a.set_formula("=regexExtract(\"a12\",\"\\d+\")");
  a.value = Value("12");
  Cell& b = ws->cell_mut(0, 1);
  b.set_formula("=bc_sankey($A$1:$C$9,\"源\",\"目标\",\"值\")");
  b.value = Value("输出桑基图");
  const auto file = dir / "made.xlsx";
  ASSERT_TRUE(save_workbook_as(*book, file).ok());
  auto lo = testing::run_libreoffice(dir / "home", {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                                                    "--outdir", dir.path().string(), file.string()});
  ASSERT_EQ(lo.exit_code, 0) << lo.out;
  EXPECT_EQ(testing::read_file(dir / "made.csv"), "12,输出桑基图\n");

  // A second save keeps the properties the first one wrote, once.
  auto again = open_workbook(file);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(save_workbook_as(**again, dir / "again.xlsx").ok());
  const std::string rels = zip_entry(dir / "again.xlsx", "_rels/.rels");
  std::size_t count = 0;
  for (std::size_t p = rels.find("extended-properties"); p != std::string::npos; p = rels.find("extended-properties", p + 1))
    ++count;
  EXPECT_EQ(count, 1u) << rels;
  EXPECT_NE(zip_entry(dir / "again.xlsx", "docProps/core.xml").find("brivex"), std::string::npos);
}

}  // namespace
}  // namespace bx
