// Spills and array formulas in .xlsx files: the dynamic-array form (the `cm`
// cell metadata and the metadata part) is read as a spill anchor and written
// for every spill, checked against what xlsxwriter writes for the
// spreadsheet program's dynamic arrays; a fixed-area array formula keeps its
// form; a metadata part already in the file is reused or extended, never
// duplicated, and other cell metadata survives while its cell is unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "host/book/workbook.h"
#include "host/calc/recalc.h"
#include "host/xlsx/cell_metadata.h"
#include "host/xlsx/package.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/workbook_file.h"
#include "host/xlsx/writer.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

const fs::path kTestData = fs::path(BRIVEX_SOURCE_DIR) / "host" / "xlsx" / "testdata";
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

using Parts = std::map<std::string, std::string>;

Parts saved_parts(const Workbook& book) {
  auto built = build_xlsx_parts(book);
  EXPECT_TRUE(built.ok()) << built.status().message();
  Parts out;
  if (built.ok())
    for (auto& [name, data] : *built) {
      EXPECT_TRUE(out.emplace(name, data).second) << "two parts named " << name;
    }
  return out;
}

std::unique_ptr<Workbook> read_parts(const Parts& parts) {
  auto book = read_xlsx_parts(parts, "book.xlsx");
  EXPECT_TRUE(book.ok()) << book.status().message();
  return book.ok() ? std::move(book).value() : nullptr;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The <c> element of `ref` in a sheet part ("" when absent).
std::string cell_xml(const std::string& sheet, const std::string& ref) {
  std::smatch m;
  std::regex re("<c r=\"" + ref + "\"[^>]*?(/>|>.*?</c>)");
  return std::regex_search(sheet, m, re) ? m.str(0) : std::string();
}

// A one-sheet package from parts, with a metadata part when `metadata` is given.
Parts package(const std::string& sheet_data, const std::string& metadata = "") {
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  Parts p;
  if (!metadata.empty()) {
    rels += "<Relationship Id=\"rId9\" Type=\"" + kRel + "/sheetMetadata\" Target=\"metadata.xml\"/>";
    types += "<Override PartName=\"/xl/metadata.xml\" ContentType=\"" + std::string(xlsx::kCtSheetMetadata) + "\"/>";
    p["xl/metadata.xml"] = metadata;
  }
  p["[Content_Types].xml"] = types + "</Types>";
  p["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
  p["xl/workbook.xml"] = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                         "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  p["xl/worksheets/sheet1.xml"] = "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
  return p;
}

// A metadata part of the spreadsheet program holding only value metadata
// (pictures in cells): one type, no cell metadata.
const std::string kValueMetadataOnly =
    "<metadata xmlns=\"" + kMain + "\" xmlns:xlrd=\"http://schemas.microsoft.com/office/spreadsheetml/2017/richdata\">"
    "<metadataTypes count=\"1\"><metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\" copy=\"1\" "
    "pasteAll=\"1\" pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" "
    "clearComments=\"1\" assign=\"1\" coerce=\"1\"/></metadataTypes>"
    "<futureMetadata name=\"XLRICHVALUE\" count=\"1\"><bk><extLst><ext uri=\"{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}\">"
    "<xlrd:rvb i=\"0\"/></ext></extLst></bk></futureMetadata>"
    "<valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></valueMetadata></metadata>";

TEST(CellMetadata, MarksOfMetadataParts) {
  struct {
    const char* name;
    std::string xml;
    std::set<long long> dynamic;
    long long write_cm;
  } cases[] = {
      {"ours", xlsx::new_dynamic_array_metadata(), {1}, 1},
      {"values only", kValueMetadataOnly, {}, 0},
      // A collapsed record marks a spill but is not the one to write; a block
      // holding another record too is not reused.
      {"collapsed and shared blocks",
       "<x:metadata xmlns:x=\"" + kMain + "\" xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\">"
       "<x:metadataTypes><x:metadataType name=\"OTHER\" minSupportedVersion=\"1\"/><x:metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\"/></x:metadataTypes>"
       "<x:futureMetadata name=\"XLDAPR\"><x:bk><x:extLst><x:ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"1\" fCollapsed=\"1\"/></x:ext></x:extLst></x:bk>"
       "<x:bk><x:extLst><x:ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"true\"/></x:ext></x:extLst></x:bk>"
       "<x:bk><x:extLst><x:ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"0\"/></x:ext></x:extLst></x:bk></x:futureMetadata>"
       "<x:cellMetadata><x:bk><x:rc t=\"1\" v=\"0\"/></x:bk><x:bk><x:rc t=\"2\" v=\"0\"/></x:bk><x:bk><x:rc t=\"2\" v=\"1\"/><x:rc t=\"1\" v=\"0\"/></x:bk>"
       "<x:bk><x:rc t=\"2\" v=\"1\"/></x:bk><x:bk><x:rc t=\"2\" v=\"2\"/></x:bk></x:cellMetadata></x:metadata>",
       {2, 3, 4},
       4},
      {"not metadata", "<worksheet/>", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto marks = xlsx::read_dynamic_array_marks(c.xml);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->dynamic_cms, c.dynamic);
    EXPECT_EQ(marks->write_cm, c.write_cm);
  }
  EXPECT_FALSE(xlsx::read_dynamic_array_marks("<metadata><cellMetadata>"));
}

TEST(CellMetadata, AddingTheMarkKeepsEveryIndexInUse) {
  struct {
    const char* name;
    std::string xml;
    long long cm;           // the new block's index
    const char* type_list;  // the metadata types after adding, in order
  } cases[] = {
      {"value metadata only", kValueMetadataOnly, 1, "XLRICHVALUE XLDAPR"},
      {"a cell block of another kind",
       "<metadata xmlns=\"" + kMain + "\"><metadataTypes count=\"1\"><metadataType name=\"OTHER\" minSupportedVersion=\"1\"/>"
       "</metadataTypes><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata><extLst/></metadata>",
       2, "OTHER XLDAPR"},
      {"collapsed dynamic arrays only",
       "<metadata xmlns=\"" + kMain + "\" xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\">"
       "<metadataTypes count=\"1\"><metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\"/></metadataTypes>"
       "<futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\">"
       "<xda:dynamicArrayProperties fDynamic=\"1\" fCollapsed=\"1\"/></ext></extLst></bk></futureMetadata>"
       "<cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata></metadata>",
       2, "XLDAPR"},
      {"empty", "<metadata xmlns=\"" + kMain + "\"/>", 1, "XLDAPR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long long cm = -1;
    auto added = xlsx::add_dynamic_array_metadata(c.xml, &cm);
    ASSERT_TRUE(added);
    EXPECT_EQ(cm, c.cm);
    auto marks = xlsx::read_dynamic_array_marks(*added);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->write_cm, c.cm);
    EXPECT_TRUE(marks->dynamic_cms.count(c.cm));
    std::string types;
    std::regex type_re("<metadataType name=\"([A-Z]+)\"");
    for (std::sregex_iterator it(added->begin(), added->end(), type_re), end; it != end; ++it)
      types += (types.empty() ? "" : " ") + (*it)[1].str();
    EXPECT_EQ(types, c.type_list);
    // Schema order: types, future metadata, cell blocks, value blocks, extensions.
    auto at = [&](const char* tag) { return added->find(tag); };
    EXPECT_LT(at("<metadataTypes"), at("<futureMetadata"));
    EXPECT_LT(at("<futureMetadata"), at("<cellMetadata"));
    if (at("<valueMetadata") != std::string::npos) EXPECT_LT(at("<cellMetadata"), at("<valueMetadata"));
    if (at("<extLst/>") != std::string::npos) EXPECT_LT(at("<cellMetadata"), at("<extLst/>"));
    EXPECT_EQ(count(*added, "<cellMetadata"), 1);
  }
  // A prefixed part gets prefixed elements.
  long long cm = 0;
  auto prefixed = xlsx::add_dynamic_array_metadata("<x:metadata xmlns:x=\"" + kMain + "\"/>", &cm);
  ASSERT_TRUE(prefixed);
  EXPECT_NE(prefixed->find("<x:cellMetadata count=\"1\"><x:bk><x:rc t=\"1\" v=\"0\"/>"), std::string::npos) << *prefixed;
  EXPECT_FALSE(xlsx::add_dynamic_array_metadata("<metadata", &cm));
  EXPECT_FALSE(xlsx::add_dynamic_array_metadata("<sst/>", &cm));
}

// The spreadsheet program's dynamic arrays, as xlsxwriter writes them
// (testdata/make_dynamic_array_book.py).
TEST(SpillFiles, ReadsTheSpreadsheetsDynamicArrays) {
  auto opened = open_workbook(kTestData / "dynamic_array_book.xlsx");
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  Worksheet* ws = (*opened)->sheet(0);
  const Cell* spill = ws->cell(0, 0);
  ASSERT_TRUE(spill);
  EXPECT_TRUE(spill->dynamic_array());
  EXPECT_FALSE(spill->array_formula);
  EXPECT_TRUE(spill->spill_anchor());
  EXPECT_EQ(spill->array_range(), (RangeRef{0, 0, 2, 0}));
  EXPECT_TRUE(ws->cell(2, 0)->spilled);
  const Cell* fixed = ws->cell(0, 3);
  ASSERT_TRUE(fixed);
  EXPECT_TRUE(fixed->array_formula);
  EXPECT_FALSE(fixed->dynamic_array());
  EXPECT_EQ(fixed->array_range(), (RangeRef{0, 3, 1, 3}));
  // Our own new part is what xlsxwriter writes, byte for byte.
  const auto& pkg = (*opened)->package();
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->metadata_part, "xl/metadata.xml");
  EXPECT_EQ(pkg->spill_cm, 1);
  EXPECT_EQ(pkg->parts.at("xl/metadata.xml"), xlsx::new_dynamic_array_metadata());

  // Saved again: one metadata part (the file's own, unchanged), one
  // relationship, one content type; the forms as they were.
  Parts parts = saved_parts(**opened);
  EXPECT_EQ(parts.at("xl/metadata.xml"), pkg->parts.at("xl/metadata.xml"));
  EXPECT_EQ(count(parts.at("xl/_rels/workbook.xml.rels"), "/sheetMetadata\""), 1);
  EXPECT_EQ(count(parts.at("[Content_Types].xml"), "sheetMetadata+xml"), 1);
  const std::string& sheet = parts.at("xl/worksheets/sheet1.xml");
  EXPECT_NE(cell_xml(sheet, "A1").find("cm=\"1\""), std::string::npos);
  EXPECT_NE(cell_xml(sheet, "A1").find("<f t=\"array\" ref=\"A1:A3\">unique(B1:B4)</f>"), std::string::npos);
  EXPECT_NE(cell_xml(sheet, "F1").find("cm=\"1\""), std::string::npos);
  EXPECT_EQ(cell_xml(sheet, "D1").find("cm="), std::string::npos);
  EXPECT_NE(cell_xml(sheet, "D1").find("<f t=\"array\" ref=\"D1:D2\">"), std::string::npos);
  EXPECT_EQ(cell_xml(sheet, "A2").find("<f"), std::string::npos);
}

TEST(SpillFiles, WritesEverySpillInTheDynamicArrayForm) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ws->set_formula(0, 0, "x()");
  write_array_result(*ws, 0, 0, CellArray::column({Value("a"), Value("b")}));
  ws->set_spill_formula(0, 2, "y()");  // not calculated yet
  ws->set_formula(0, 4, "z()");        // its result was blocked
  ws->set_value(1, 4, Value("mine"));
  write_array_result(*ws, 0, 4, CellArray::column({Value(1.0), Value(2.0)}));
  ASSERT_TRUE(ws->enter_array_formula(RangeRef{0, 6, 2, 6}, "=w()").ok());
  ws->set_formula(0, 8, "v()");  // a plain formula
  ws->cell_mut(0, 8).value = Value(3.0);

  Parts parts = saved_parts(*book);
  ASSERT_TRUE(parts.count("xl/metadata.xml"));
  EXPECT_EQ(parts.at("xl/metadata.xml"), xlsx::new_dynamic_array_metadata());
  EXPECT_NE(parts.at("xl/_rels/workbook.xml.rels").find("Type=\"" + kRel + "/sheetMetadata\" Target=\"metadata.xml\""),
            std::string::npos);
  EXPECT_NE(parts.at("[Content_Types].xml")
                .find("<Override PartName=\"/xl/metadata.xml\" ContentType=\"" + std::string(xlsx::kCtSheetMetadata) + "\"/>"),
            std::string::npos);
  const std::string& sheet = parts.at("xl/worksheets/sheet1.xml");
  struct {
    const char* cell;
    const char* xml;
  } cases[] = {
      {"A1", "<c r=\"A1\" t=\"str\" cm=\"1\"><f t=\"array\" ref=\"A1:A2\">x()</f><v>a</v></c>"},
      {"A2", "<c r=\"A2\" t=\"s\"><v>0</v></c>"},
      {"C1", "<c r=\"C1\" cm=\"1\"><f t=\"array\" ref=\"C1\">y()</f></c>"},
      {"E1", "<c r=\"E1\" t=\"e\" cm=\"1\"><f t=\"array\" ref=\"E1\">z()</f><v>#SPILL!</v></c>"},
      {"G1", "<c r=\"G1\"><f t=\"array\" ref=\"G1:G3\">w()</f></c>"},
      {"I1", "<c r=\"I1\"><f>v()</f><v>3</v></c>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(cell_xml(sheet, c.cell), c.xml);
  }

  // Read back: the same forms, the blocked result's error and the blocking cell.
  auto back = read_parts(parts);
  ASSERT_TRUE(back);
  Worksheet* w = back->sheet(0);
  EXPECT_TRUE(w->cell(0, 0)->dynamic_array());
  EXPECT_EQ(w->cell(0, 0)->array_range(), (RangeRef{0, 0, 1, 0}));
  EXPECT_TRUE(w->cell(1, 0)->spilled);
  EXPECT_TRUE(w->cell(0, 2)->dynamic_array());
  EXPECT_EQ(w->value(0, 4), Value::error(ErrorCode::kSpill));
  EXPECT_TRUE(w->cell(0, 4)->dynamic_array());
  EXPECT_EQ(w->value(1, 4), Value("mine"));
  EXPECT_FALSE(w->cell(1, 4)->spilled);
  EXPECT_TRUE(w->cell(0, 6)->array_formula);
  EXPECT_FALSE(w->cell(0, 6)->dynamic_array());
  EXPECT_FALSE(w->cell(0, 8)->spill_anchor());
  // A workbook without spills gets no metadata part.
  auto plain = Workbook::create();
  plain->sheet(0)->set_formula(0, 0, "v()");
  EXPECT_FALSE(saved_parts(*plain).count("xl/metadata.xml"));
}

TEST(SpillFiles, ExtendsTheFilesMetadataAndKeepsOtherCellMetadata) {
  // A picture in B1 (value metadata 1) beside a spill made here.
  Parts in = package("<row r=\"1\"><c r=\"B1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c><c r=\"C1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>"
                     "<c r=\"D1\" vm=\"1\"><f>pic()</f><v>1</v></c></row>",
                     kValueMetadataOnly);
  auto book = read_parts(in);
  ASSERT_TRUE(book);
  Worksheet* ws = book->sheet(0);
  EXPECT_EQ(ws->value(0, 1), Value::error(ErrorCode::kValue));
  ws->set_value(0, 2, Value("replaced"));  // C1 no longer holds the picture
  ws->set_formula(0, 0, "x()");
  write_array_result(*ws, 0, 0, CellArray::column({Value(1.0), Value(2.0)}));

  Parts out = saved_parts(*book);
  const std::string& meta = out.at("xl/metadata.xml");
  EXPECT_NE(meta.find("<valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></valueMetadata>"), std::string::npos);
  EXPECT_NE(meta.find("<cellMetadata count=\"1\"><bk><rc t=\"2\" v=\"0\"/></bk></cellMetadata>"), std::string::npos) << meta;
  EXPECT_EQ(count(out.at("xl/_rels/workbook.xml.rels"), "/sheetMetadata\""), 1);
  EXPECT_EQ(count(out.at("[Content_Types].xml"), "sheetMetadata+xml"), 1);
  const std::string& sheet = out.at("xl/worksheets/sheet1.xml");
  EXPECT_EQ(cell_xml(sheet, "A1"), "<c r=\"A1\" cm=\"1\"><f t=\"array\" ref=\"A1:A2\">x()</f><v>1</v></c>");
  EXPECT_EQ(cell_xml(sheet, "B1"), "<c r=\"B1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>");
  EXPECT_EQ(cell_xml(sheet, "C1").find("vm="), std::string::npos);
  EXPECT_NE(cell_xml(sheet, "D1").find("vm=\"1\""), std::string::npos);

  // Saved and read again: the mark is found, not added twice.
  auto again = read_parts(out);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->sheet(0)->cell(0, 0)->dynamic_array());
  Parts twice = saved_parts(*again);
  EXPECT_EQ(twice.at("xl/metadata.xml"), meta);
  EXPECT_EQ(cell_xml(twice.at("xl/worksheets/sheet1.xml"), "B1"), "<c r=\"B1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>");
}

TEST(SpillFiles, AnUnreadableMetadataPartIsCarriedAndSpillsStayReadable) {
  Parts in = package("<row r=\"1\"><c r=\"A1\" cm=\"1\"><f t=\"array\" ref=\"A1:A2\">x()</f><v>1</v></c></row>"
                     "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>",
                     "<metadata><broken");
  auto book = read_parts(in);
  ASSERT_TRUE(book);
  // Without readable marks the array formula is a fixed area, as before.
  EXPECT_TRUE(book->sheet(0)->cell(0, 0)->array_formula);
  book->sheet(0)->set_formula(0, 3, "y()");
  write_array_result(*book->sheet(0), 0, 3, CellArray::column({Value(1.0), Value(2.0)}));
  Parts out = saved_parts(*book);
  EXPECT_EQ(out.at("xl/metadata.xml"), "<metadata><broken");
  EXPECT_EQ(count(out.at("xl/_rels/workbook.xml.rels"), "/sheetMetadata\""), 1);
  EXPECT_EQ(cell_xml(out.at("xl/worksheets/sheet1.xml"), "D1"), "<c r=\"D1\"><f t=\"array\" ref=\"D1:D2\">y()</f><v>1</v></c>");
}

// The cells of an area are its result whatever its size: only the stored
// cells are visited. Formulas inside an area are never results; cells
// outside every area are the user's. Merged areas are read for the spills.
TEST(SpillFiles, ResultsOfAreasOfAnySizeAndMergedAreasAreRead) {
  const std::string kSpill = "cm=\"1\"";
  Parts in = package("<row r=\"1\"><c r=\"A1\" " + kSpill + "><f t=\"array\" ref=\"A1:B600000\">unique(x)</f><v>1</v></c>"
                     "<c r=\"D1\"><f t=\"array\" ref=\"D1:D1048576\">old()</f><v>1</v></c></row>"
                     "<row r=\"2\"><c r=\"B2\"><v>2</v></c><c r=\"C2\"><v>3</v></c><c r=\"D2\"><f>own()</f><v>4</v></c></row>"
                     "<row r=\"599999\"><c r=\"A599999\"><v>5</v></c><c r=\"D599999\"><v>6</v></c></row>"
                     "<row r=\"600000\"><c r=\"B600000\"><v>7</v></c></row>"
                     "<row r=\"600001\"><c r=\"A600001\"><v>8</v></c></row>",
                     xlsx::new_dynamic_array_metadata());
  in["xl/worksheets/sheet1.xml"].insert(in["xl/worksheets/sheet1.xml"].find("</worksheet>"),
                                        "<mergeCells count=\"2\"><mergeCell ref=\"F3:G4\"/><mergeCell ref=\"H1\"/>"
                                        "<mergeCell ref=\"A700000:C700001\"/></mergeCells>");
  auto book = read_parts(in);
  ASSERT_TRUE(book);
  const Worksheet& ws = *book->sheet(0);
  struct {
    int row, col;
    bool result;
  } cells[] = {{0, 0, false}, {1, 1, true},       {1, 2, false},      {1, 3, false},
               {599998, 0, true}, {599998, 3, true}, {599999, 1, true}, {600000, 0, false}};
  for (const auto& c : cells) {
    SCOPED_TRACE(column_name(c.col) + std::to_string(c.row + 1));
    ASSERT_NE(ws.cell(c.row, c.col), nullptr);
    EXPECT_EQ(ws.cell(c.row, c.col)->spilled, c.result);
  }
  EXPECT_EQ(ws.merged_areas(), (std::vector<RangeRef>{{2, 5, 3, 6}, {699999, 0, 700000, 2}}));
  // Saved again: the merges as they were.
  EXPECT_NE(saved_parts(*book).at("xl/worksheets/sheet1.xml").find("<mergeCell ref=\"F3:G4\"/>"), std::string::npos);
}

// A date in a "General" cell is saved under a format of the writer's own,
// read back as "General" holding a date: when a number lands there, the
// cell shows a number. A date format the user set stays, and a save of a
// save adds no format. A whole day of a result's column of times keeps
// showing its time through a save and a read.
TEST(SpillFiles, TheDateFormatTheWriterGivesFollowsTheValue) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ws->set_value(0, 0, Value::date(45351));        // a day
  ws->set_value(1, 0, Value::date(45351.5));      // a moment
  ws->set_number_format(RangeRef{2, 0, 2, 0}, "yyyy/mm/dd");  // the user's
  ws->set_value(2, 0, Value::date(45351));
  ws->set_value(3, 0, Value::date(45351));  // midnight, among times
  ws->cell_mut(3, 0).shows_time = true;
  auto numfmt_of = [](const Parts& p, const std::string& ref) {
    std::smatch m;
    std::string cell = cell_xml(p.at("xl/worksheets/sheet1.xml"), ref);
    if (!std::regex_search(cell, m, std::regex(" s=\"(\\d+)\""))) return std::string("General");
    const std::string& styles = p.at("xl/styles.xml");
    std::string xfs = styles.substr(styles.find("<cellXfs"));
    std::size_t at = 0;
    for (int i = std::stoi(m.str(1)); i >= 0; --i) at = xfs.find("<xf ", at + 1);
    const std::string xf = xfs.substr(at);
    std::regex_search(xf, m, std::regex("numFmtId=\"(\\d+)\""));
    std::string id = m.str(1);
    if (std::regex_search(styles, m, std::regex("numFmtId=\"" + id + "\" formatCode=\"([^\"]*)\""))) return m.str(1);
    return "builtin " + id;
  };
  // The saved formats of A1:A4.
  auto formats = [&](const Parts& p) {
    return std::vector<std::string>{numfmt_of(p, "A1"), numfmt_of(p, "A2"), numfmt_of(p, "A3"), numfmt_of(p, "A4")};
  };
  Parts first = saved_parts(*book);
  EXPECT_EQ(formats(first), (std::vector<std::string>{"yyyy/mm/dd;@", "yyyy-mm-dd hh:mm:ss;@", "yyyy/mm/dd",
                                                      "yyyy-mm-dd hh:mm:ss;@"}));

  auto back = read_parts(first);
  ASSERT_TRUE(back);
  Worksheet* w = back->sheet(0);
  EXPECT_EQ(w->value(0, 0), Value::date(45351));
  EXPECT_EQ(w->number_format(0, 0), "General");
  EXPECT_EQ(w->value(1, 0), Value::date(45351.5));
  EXPECT_EQ(w->number_format(2, 0), "yyyy/mm/dd");
  EXPECT_FALSE(w->cell(0, 0)->shows_time);
  EXPECT_TRUE(w->cell(3, 0)->shows_time);
  EXPECT_EQ(w->number_format(3, 0), "General");
  Parts second = saved_parts(*back);
  EXPECT_EQ(second.at("xl/styles.xml"), first.at("xl/styles.xml"));

  // Numbers land where the dates were: under the book's own "General"
  // format, no format added.
  for (int r = 0; r < 4; ++r) w->cell_mut(r, 0).value = Value(45351.0);
  Parts third = saved_parts(*back);
  EXPECT_EQ(formats(third), (std::vector<std::string>{"General", "General", "yyyy/mm/dd", "General"}));
  EXPECT_EQ(third.at("xl/styles.xml"), first.at("xl/styles.xml"));
  auto last = read_parts(third);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sheet(0)->value(0, 0), Value(45351.0));
  EXPECT_EQ(last->sheet(0)->value(2, 0), Value::date(45351));
}

// The metadata part is read whole, so it is bounded: one past 8 MB is
// refused with a line naming it, before it is unpacked.
TEST(SpillFiles, AMetadataPartPastItsLimitIsRefused) {
  std::string blocks;
  while (blocks.size() <= (std::size_t{8} << 20)) blocks += "<bk/>";
  Parts in = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
                     "<metadata xmlns=\"" + kMain + "\"><cellMetadata>" + blocks + "</cellMetadata></metadata>");
  auto book = read_xlsx_parts(in, "book.xlsx");
  ASSERT_FALSE(book.ok());
  EXPECT_EQ(book.status().message(), "book.xlsx: part xl/metadata.xml is larger than the 8 MB such a part may hold");
  in["xl/metadata.xml"].resize(1 << 20);  // within the limit (and no longer XML: carried, marking nothing)
  EXPECT_TRUE(read_xlsx_parts(in, "book.xlsx").ok());
}

}  // namespace
}  // namespace bx
