// Sheet and shared-string parts are read as they are unpacked, a piece at a
// time: whatever the piece size (down to one byte, so that tags, entities,
// UTF-8 characters and numbers fall across piece ends), the workbook read is
// the one read from whole parts; a large sheet round-trips; a damaged or cut
// deflate stream, or a part unpacking past the cap, ends in a one-line error
// naming the file and the part.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "host/testing/files.h"
#include "host/xlsx/workbook_file.h"
#include "host/book/workbook.h"
#include "host/xlsx/package.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"

namespace bx {
namespace {

using Parts = std::map<std::string, std::string>;

const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

Parts package(const std::string& sheet, const std::string& strings) {
  Parts p;
  p["[Content_Types].xml"] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  p["_rels/.rels"] = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                     "</Relationships>";
  p["xl/workbook.xml"] = "<workbook xmlns=\"" + kNs + "\" xmlns:r=\"" + kRel +
                         "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  p["xl/_rels/workbook.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  p["xl/worksheets/sheet1.xml"] = sheet;
  p["xl/sharedStrings.xml"] = strings;
  return p;
}

std::string zipped(const Parts& parts) {
  testing::TempDir dir("pieces_zip");
  const auto file = dir / "p.xlsx";
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : parts)
    zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
  zip_close(z);
  return testing::read_file(file);
}

// Every cell (value and formula), the sheet's kept raw elements, widths
// and merged-cell-free extras, as one text.
std::string dump(const Workbook& book) {
  std::string out;
  const Worksheet* ws = book.sheet(std::size_t{0});
  ws->for_each_cell([&](int r, int c, const Cell& cell) {
    out += std::to_string(r) + "," + std::to_string(c) + " " + py_repr(cell.value);
    if (cell.has_formula()) (out += " =") += cell.formula();
    out += "\n";
  });
  for (const auto& [name, raw] : ws->file_state()->elements) out += name + ": " + raw + "\n";
  for (const auto& [c, w] : ws->column_widths()) out += "width " + std::to_string(c) + " " + std::to_string(w) + "\n";
  return out;
}

TEST(XlsxPieces, ReadingInPiecesGivesTheWholePartsWorkbook) {
  const std::string sheet =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"" + kNs + "\" xmlns:r=\"" + kRel + "\"><sheetPr><tabColor rgb=\"FF00FF00\"/></sheetPr>"
      "<dimension ref=\"A1:E3\"/><cols><col min=\"2\" max=\"2\" width=\"20.7109375\" customWidth=\"1\"/></cols>"
      "<sheetData><row r=\"1\" spans=\"1:5\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>&lt;a&amp;b&gt; &#x4E2D;文_x000D_</t></is></c>"
      "<c r=\"D1\"><v>12345.678901234</v></c><c r=\"E1\"><v>-1.5E-3</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c><c r=\"B2\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"C2\"><f t=\"shared\" ref=\"C2:C3\" si=\"0\">D1*2&amp;\"x\"</f><v>1</v></c>"
      "<c r=\"D2\" t=\"str\"><f>\"中\"&amp;\"文\"</f><v>中文</v></c><c r=\"E2\"><f t=\"array\" ref=\"E2:E3\">"
      "D1:D2</f><v>7</v></c></row><!-- a comment -->"
      "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>2</v></c><c r=\"D3\"><v>9007199254740993</v></c>"
      "</row></sheetData><mergeCells count=\"1\"><mergeCell xmlns:o=\"urn:other\" o:ref=\"C1:D1\" ref=\"A1:B1\"/>"
      "</mergeCells>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
      "</worksheet>";
  const std::string strings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + kNs +
                              "\" count=\"2\" uniqueCount=\"2\"><si><t xml:space=\"preserve\"> 数据 &amp; 😀 </t></si>"
                              "<si><r><rPr><b/></rPr><t>富</t></r><r><t>文本</t></r><rPh sb=\"0\" eb=\"1\"><t>ふ</t>"
                              "</rPh></si></sst>";
  const Parts parts = package(sheet, strings);
  const std::string bytes = zipped(parts);

  XlsxReadOptions whole;
  whole.piece_bytes = std::size_t{1} << 20;
  auto ref = read_xlsx_parts(parts, "p.xlsx", whole);
  ASSERT_TRUE(ref.ok()) << ref.status().message();
  const std::string expect = dump(**ref);
  const Worksheet* ws = (*ref)->sheet(std::size_t{0});
  EXPECT_EQ(ws->value(0, 0).as_text(), " 数据 & 😀 ");
  EXPECT_EQ(ws->value(0, 1).as_text(), "富文本");
  EXPECT_EQ(ws->value(0, 2).as_text(), "<a&b> 中文\r");
  EXPECT_EQ(ws->value(0, 3), Value(12345.678901234));
  EXPECT_EQ(ws->cell(2, 2)->formula(), "D2*2&\"x\"");
  // A merged area's ref is the attribute of that name, not one of another namespace.
  ASSERT_EQ(ws->merged_areas().size(), 1u);
  EXPECT_EQ(ws->merged_areas()[0], (RangeRef{0, 0, 0, 1}));
  EXPECT_NE(expect.find("pageMargins: <pageMargins left=\"0.7\""), std::string::npos) << expect;
  EXPECT_NE(expect.find("sheetPr: <sheetPr><tabColor rgb=\"FF00FF00\"/></sheetPr>"), std::string::npos) << expect;

  for (std::size_t piece : {1, 2, 3, 4, 5, 7, 11, 64, 4096}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    XlsxReadOptions opt;
    opt.piece_bytes = piece;
    auto from_parts = read_xlsx_parts(parts, "p.xlsx", opt);
    ASSERT_TRUE(from_parts.ok()) << from_parts.status().message();
    EXPECT_EQ(dump(**from_parts), expect);
    auto from_zip = read_xlsx_bytes(bytes, "p.xlsx", opt);
    ASSERT_TRUE(from_zip.ok()) << from_zip.status().message();
    EXPECT_EQ(dump(**from_zip), expect);
  }
}

// A cell in its common form (plain r/s/t attributes and one plain <v>) is
// read straight from the buffer; any other form by the general reader. Which
// one reads a cell depends on where the piece ends fall, so every form must
// give the same cell (value and its type, style, formula, array flags) or
// the same refusal whatever the piece size.
TEST(XlsxPieces, EveryFormOfACellReadsTheSameWhereverThePiecesEnd) {
  const std::string styles =
      "<styleSheet xmlns=\"" + kNs + "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"
      "</numFmts><cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
  auto with_styles = [&](const std::string& sheet_data) {
    Parts p = package("<worksheet xmlns=\"" + kNs + "\" xmlns:x=\"" + kNs + "\"><sheetData>" + sheet_data +
                          "</sheetData></worksheet>",
                      "<sst xmlns=\"" + kNs + "\"><si><t>共享</t></si><si><t>b</t></si></sst>");
    std::string& rels = p["xl/_rels/workbook.xml.rels"];
    rels.insert(rels.rfind("</Relationships>"),
                "<Relationship Id=\"rId3\" Type=\"" + kRel + "/styles\" Target=\"styles.xml\"/>");
    p["xl/styles.xml"] = styles;
    return p;
  };
  auto cells = [](const Workbook& book) {
    std::string out;
    book.sheet(std::size_t{0})->for_each_cell([&](int r, int c, const Cell& cell) {
      out += std::to_string(r) + "," + std::to_string(c) + " " + std::to_string(static_cast<int>(cell.value.type())) +
             ":" + py_repr(cell.value) + " fmt " + book.style(cell.style).number_format;
      if (cell.has_formula()) (out += " =") += cell.formula();
      if (cell.array_formula) out += " array";
      if (cell.spilled) out += " spilled";
      if (!cell.array_range().single_cell()) out += " area " + area_address(cell.array_range(), false);
      out += "\n";
    });
    return out;
  };
  struct Case {
    const char* what;
    std::string data;        // the sheet's rows
    std::string expect;      // in the cells read (or the refusal's message)
  } cases[] = {
      {"attributes in any order and quoting",
       "<row r=\"1\"><c s=\"2\" r=\"A1\"><v>1.5</v></c><c t=\"n\" r=\"B1\" s=\"0\"><v>2</v></c>"
       "<c r='C1' s='1'><v>45000</v></c><c  r = \"D1\" ><v>4</v></c></row>",
       "0,2 6:"},
      {"without r, styled empty cells, empty open cells",
       "<row r=\"2\"><c><v>1</v></c><c s=\"1\"><v>2</v></c><c s=\"2\"/><c></c><c r=\"F2\" s=\"1\"></c>"
       "<c/><c><v>7</v></c></row>",
       "1,7 1:7.0"},
      {"shared, inline and rich strings",
       "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"B3\" t=\"inlineStr\"><is><t>内联</t></is></c>"
       "<c r=\"C3\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>富</t></r><r><t>文</t></r></is></c>"
       "<c r=\"D3\" t=\"inlineStr\"><v>9</v></c><c r=\"E3\" t=\"s\"><v>1</v></c></row>",
       "2,2 3:'富文'"},
      {"inline strings with references, escapes and spaces",
       "<row r=\"16\"><c r=\"A16\" t=\"inlineStr\"><is><t>&#31867;&amp;_x000D_</t></is></c>"
       "<c r=\"B16\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a\r\n</t></is></c>"
       "<c r=\"C16\" t=\"inlineStr\"><is><t></t></is></c><c r=\"D16\" t=\"inlineStr\"><is><t>x</t><t>y</t></is></c>"
       "<c r=\"E16\" t=\"s\"><is><t>not the value</t></is></c><c r=\"F16\" t=\"inlineStr\"><is><t>a</t></is><v>1</v></c>"
       "</row>",
       "15,0 3:'类&\\r'"},
      {"formulas, shared and array formulas",
       "<row r=\"4\"><c r=\"A4\"><f>1+1</f><v>2</v></c><c r=\"B4\"><v>3</v><f>A4+1</f></c>"
       "<c r=\"C4\"><f t=\"shared\" ref=\"C4:D4\" si=\"0\">A4*2</f><v>4</v></c><c r=\"D4\"><f t=\"shared\" si=\"0\"/>"
       "<v>6</v></c><c r=\"E4\"><f t=\"array\" ref=\"E4:E5\">A4:A5</f><v>2</v></c></row>"
       "<row r=\"5\"><c r=\"E5\"><v>0</v></c></row>",
       "3,3 1:6.0 fmt General =B4*2"},
      // A formula without attributes, with or without a value, as the
      // general reader reads it: references decoded, line ends normalized,
      // only the escapes of characters XML cannot hold undone.
      {"formulas without attributes",
       "<row r=\"20\"><c r=\"A20\"><f>SUM(B20:C20)&amp;\"&lt;\"</f><v>3</v></c>"
       "<c r=\"B20\"><f>\"a_x000D_b_x0041_\"</f></c><c r=\"C20\" t=\"str\"><f>\"x\"&amp;\"y\"</f><v>x&#13;y</v></c>"
       "<c r=\"D20\"><f></f><v>1</v></c><c r=\"E20\"><f>1\r\n+1</f>\n<v>2</v></c>"
       "<c r=\"F20\" t=\"inlineStr\"><f>\"s\"</f><is><t>s</t></is></c><c r=\"G20\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
       "<c r=\"H20\" s=\"2\"><f>H19</f></c><c r=\"I20\"><f>1</f><f>2</f></c><c r=\"J20\"><f>\"]]&gt;\"</f></c>"
       "<c r=\"K20\" t=\"s\"><f>\"b\"</f><v>1</v></c></row>",
       "19,0 1:3.0 fmt General =SUM(B20:C20)&\"<\"\n19,1 0:None fmt General =\"a\rb_x0041_\"\n"
       "19,2 3:'x\\ry' fmt General =\"x\"&\"y\"\n19,3 1:1.0 fmt General\n19,4 1:2.0 fmt General =1\n+1\n"
       "19,5 3:'s' fmt General =\"s\"\n19,6 5:#DIV/0! fmt General =1/0\n19,7 0:None fmt 0.000 =H19\n"
       "19,8 0:None fmt General =1\n19,9 0:None fmt General =\"]]>\"\n19,10 3:'b' fmt General =\"b\"\n"},
      // Indexes and rows as numbers are read: leading zeros, a sign, too many digits.
      {"numbers in attributes and indexes",
       "<row r=\"0000000000000000000021\"><c r=\"A21\" s=\"01\"><v>2</v></c><c r=\"B21\" s=\"-1\"><v>2</v></c>"
       "<c r=\"C21\" s=\"2x\"><v>2</v></c><c r=\"D21\" t=\"s\"><v>0001</v></c>"
       "<c r=\"E21\" s=\"18446744073709551618\"><v>2</v></c><c r=\"F21\" s=\"000000000000000000002\"><v>2</v></c>"
       "</row>",
       "20,0 6:datetime.datetime(1900, 1, 2, 0, 0) fmt mm-dd-yy\n20,1 1:2.0 fmt General\n20,2 1:2.0 fmt General\n"
       "20,3 3:'b' fmt General\n20,4 1:2.0 fmt General\n20,5 1:2.0 fmt 0.000\n"},
      {"errors, booleans, dates, texts of formulas",
       "<row r=\"6\"><c r=\"A6\" t=\"e\"><v>#N/A</v></c><c r=\"B6\" t=\"e\"><v>#BOGUS</v></c><c r=\"C6\" t=\"b\">"
       "<v>1</v></c><c r=\"D6\" t=\"b\"><v>0</v></c><c r=\"E6\" t=\"d\"><v>2024-02-29T12:00:00</v></c>"
       "<c r=\"F6\" t=\"str\"><v>a_x000D_b</v></c><c r=\"G6\" s=\"1\"><v>-1</v></c><c r=\"H6\" s=\"1\"><v>0.5</v></c></row>",
       "5,7 6:"},
      {"entities, CDATA, comments and CR/CRLF in values",
       "<row r=\"7\"><c r=\"A7\" t=\"str\"><v>a&amp;b&#13;</v></c><c r=\"B7\" t=\"str\"><v>x\r\ny\rz</v></c>"
       "<c r=\"C7\"><v><![CDATA[12]]></v></c><c r=\"D7\"><!-- n --><v>1<!-- m -->3</v></c>"
       "<c r=\"E7\"><v>&#49;5</v></c></row>",
       "6,1 3:'x\\ny\\nz'"},
      {"whitespace and line ends between elements",
       "<row r=\"8\">\r\n  <c r=\"A8\">\r\n    <v>8</v>\r\n  </c>\n\t<c r=\"B8\" s=\"2\">\n<v>9</v>\n</c>\r\n</row>",
       "7,1 1:9.0 fmt 0.000"},
      // Names by namespace and local name: x:s is not the cell's s.
      {"prefixed names and other attributes",
       "<x:row xmlns:x=\"" + kNs + "\" r=\"9\"><x:c r=\"A9\"><x:v>1</x:v></x:c><c r=\"B9\" x:s=\"2\"><v>2</v></c>"
       "<c r=\"C9\" cm=\"1\" vm=\"1\" ph=\"1\"><v>3</v></c></x:row>",
       "8,0 1:1.0 fmt General\n8,1 1:2.0 fmt General\n8,2 1:3.0 fmt General\n"},
      {"an attribute written twice", "<row r=\"19\"><c r=\"D19\" r=\"Z19\"><v>4</v></c></row>",
       "malformed sheet data: an attribute written twice in <c>"},
      {"numbers that are not numbers",
       "<row r=\"10\"><c r=\"A10\"><v>abc</v></c><c r=\"B10\"><v>1e999</v></c><c r=\"C10\"><v> 1</v></c>"
       "<c r=\"D10\"><v></v></c><c r=\"E10\"><v/></c><c r=\"F10\"><v>0x10</v></c></row>",
       "9,1 3:'1e999'"},
      {"columns out of order", "<row r=\"11\"><c r=\"B11\"><v>1</v></c><c r=\"A11\"><v>2</v></c></row>",
       "10,0 1:2.0"},
      // A pretty-printed sheet: numbers, truth values and shared-string
      // indexes are read without the XML whitespace around them (as
      // openpyxl reads them); a text keeps its own.
      {"pretty-printed values",
       "<row r=\"17\"><c r=\"A17\"><v>\n3\n</v></c><c r=\"B17\" t=\"b\"><v>1\n</v></c>"
       "<c r=\"C17\" t=\"b\"><v>\t0\r\n</v></c><c r=\"D17\" t=\"s\"><v> 1\n</v></c><c r=\"E17\"><v> </v></c>"
       "<c r=\"F17\" t=\"str\"><v> a\n</v></c><c r=\"G17\"><v>\n1\n2\n</v></c></row>",
       "16,0 1:3.0 fmt General\n16,1 4:True fmt General\n16,2 4:False fmt General\n16,3 3:'b' fmt General\n"
       "16,4 0:None fmt General\n16,5 3:' a\\n' fmt General\n16,6 3:'\\n1\\n2\\n' fmt General\n"},
      // References in attribute values are decoded: t="&#115;" is t="s".
      {"references in attributes",
       "<row r=\"&#49;8\"><c r=\"A&#49;8\" t=\"&#115;\"><v>0</v></c><c r=\"B18\" t=\"&#x62;\"><v>1</v></c>"
       "<c r=\"C18\" s=\"&#50;\"><v>1.5</v></c><c r=\"D18\"><f t=\"&#115;hared\" ref=\"D18:E18\" si=\"&#48;\">"
       "C18*2</f><v>3</v></c><c r=\"E18\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>",
       "17,0 3:'共享' fmt General\n17,1 4:True fmt General\n17,2 1:1.5 fmt 0.000\n17,3 1:3.0 fmt General =C18*2\n"
       "17,4 1:0.0 fmt General =D18*2\n"},
      {"a cell of another row", "<row r=\"12\"><c r=\"A13\"><v>1</v></c></row>", "malformed sheet data"},
      {"a shared string past the table", "<row r=\"13\"><c r=\"C13\" t=\"s\"><v>2</v></c></row>",
       "cell C13 refers to shared string '2', but the shared strings part holds 2"},
      {"a cell past the last column", "<row r=\"14\"><c r=\"XFE14\"><v>1</v></c></row>", "malformed sheet data"},
      {"a tag cut short", "<row r=\"15\"><c r=\"A15\"><v>1</v></c><c r=\"B15\" <v>2</v></c></row>",
       "malformed sheet data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parts parts = with_styles(c.data);
    XlsxReadOptions whole;
    whole.piece_bytes = std::size_t{1} << 20;
    auto ref = read_xlsx_parts(parts, "f.xlsx", whole);
    const std::string expect = ref.ok() ? cells(**ref) : ref.status().message();
    EXPECT_NE(expect.find(c.expect), std::string::npos) << expect;
    for (std::size_t piece : {1, 2, 3, 5, 7, 13, 29, 64}) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      XlsxReadOptions opt;
      opt.piece_bytes = piece;
      auto got = read_xlsx_parts(parts, "f.xlsx", opt);
      EXPECT_EQ(got.ok() ? cells(**got) : got.status().message(), expect);
    }
  }
}

// Offsets of an entry in a zip the writer made: its compressed size fields
// (local header and central directory) and its data.
struct EntryAt {
  std::size_t local = 0, central = 0, data = 0, compressed = 0;
};
EntryAt find_entry(const std::string& zip, const std::string& name) {
  EntryAt e;
  for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; ++at) {
    std::uint16_t n;
    std::memcpy(&n, zip.data() + at + 28, 2);
    if (zip.compare(at + 46, n, name) != 0) continue;
    e.central = at;
    std::uint32_t v;
    std::memcpy(&v, zip.data() + at + 20, 4);
    e.compressed = v;
    std::memcpy(&v, zip.data() + at + 42, 4);
    e.local = v;
    std::uint16_t ln, lx;
    std::memcpy(&ln, zip.data() + e.local + 26, 2);
    std::memcpy(&lx, zip.data() + e.local + 28, 2);
    e.data = e.local + 30 + ln + lx;
  }
  return e;
}

TEST(XlsxPieces, LargeSheetRoundTripsAndDamageIsReported) {
  testing::TempDir dir("pieces_big");
  const auto file = dir / "big.xlsx";
  constexpr int kRows = 100000;
  {
    auto book = Workbook::create();
    Worksheet* ws = book->sheet(std::size_t{0});
    for (int r = 0; r < kRows; ++r) {
      ws->set_value(r, 0, Value(r * 0.25));
      ws->set_value(r, 1, Value("行" + std::to_string(r % 1000)));
      ws->set_value(r, 2, Value("<&> " + std::to_string(r)));
    }
    ASSERT_TRUE(save_workbook_as(*book, file).ok());
  }
  for (std::size_t piece : {std::size_t{4093}, XlsxReadOptions{}.piece_bytes}) {
    SCOPED_TRACE(piece);
    XlsxReadOptions opt;
    opt.piece_bytes = piece;
    auto back = read_xlsx(file, opt);
    ASSERT_TRUE(back.ok()) << back.status().message();
    const Worksheet* ws = (*back)->sheet(std::size_t{0});
    int bad = 0;
    for (int r = 0; r < kRows; ++r)
      bad += !(ws->value(r, 0) == Value(r * 0.25)) || ws->value(r, 1).as_text() != "行" + std::to_string(r % 1000) ||
             ws->value(r, 2).as_text() != "<&> " + std::to_string(r);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(ws->value(kRows, 0).is_empty());
  }

  const std::string bytes = testing::read_file(file);
  const std::string part = "xl/worksheets/sheet1.xml";
  const EntryAt e = find_entry(bytes, part);
  ASSERT_GT(e.compressed, 10000u);
  std::string flipped = bytes;  // bytes in the middle of the deflate stream changed
  for (std::size_t i = 0; i < 64; ++i) flipped[e.data + e.compressed / 2 + i] ^= 0x5A;
  std::string cut = bytes;  // the stream ends halfway (both size fields say so)
  const std::uint32_t half = static_cast<std::uint32_t>(e.compressed / 2);
  std::memcpy(cut.data() + e.local + 18, &half, 4);
  std::memcpy(cut.data() + e.central + 20, &half, 4);
  XlsxReadOptions small_cap;
  small_cap.max_total_bytes = 1 << 20;
  struct Case {
    const char* what;
    const std::string& bytes;
    XlsxReadOptions opt;
    std::string expect;
  } cases[] = {
      {"damaged stream", flipped, {}, part},
      {"cut stream", cut, {}, part},
      {"sheet unpacks past the cap", bytes, small_cap, "xlsx.max_unpacked_mb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_xlsx_bytes(c.bytes, "big.xlsx", c.opt);
    ASSERT_FALSE(r.ok());
    const std::string& m = r.status().message();
    EXPECT_EQ(m.rfind("big.xlsx", 0), 0u) << m;
    EXPECT_NE(m.find(c.expect), std::string::npos) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
  }
}

// The strings of a book as a save writes them: the parts, the shared
// string items in order (each from "<si>" up to its end tag) and the sheet.
struct SavedStrings {
  std::vector<std::pair<std::string, std::string>> parts;
  std::string sst, sheet;
  std::vector<std::string> items;
  // The item a shared-string cell ("A1") points at.
  const std::string& item_of(const std::string& ref) const {
    const auto at = sheet.find("r=\"" + ref + "\"");
    return items.at(static_cast<std::size_t>(std::stoi(sheet.substr(sheet.find("<v>", at) + 3))));
  }
};

SavedStrings saved_strings(const Workbook& book) {
  SavedStrings out;
  auto parts = build_xlsx_parts(book);
  EXPECT_TRUE(parts.ok()) << parts.status().message();
  if (!parts.ok()) return out;
  out.parts = std::move(*parts);
  for (const auto& [n, d] : out.parts) {
    if (n == "xl/sharedStrings.xml") out.sst = d;
    if (n == "xl/worksheets/sheet1.xml") out.sheet = d;
  }
  for (std::size_t at = out.sst.find("<si>"); at != std::string::npos; at = out.sst.find("<si>", at + 1))
    out.items.push_back(out.sst.substr(at, out.sst.find("</si>", at) - at));
  return out;
}

// Formatting runs stay with the cells that keep the value they were read
// with, also when the part is read in pieces of any size; a cell given a new
// value (even the same text) or a formula is written plain.
TEST(XlsxPieces, RichTextRunsStayWithTheValueRead) {
  const std::string sheet = "<worksheet xmlns=\"" + kNs + "\"><sheetData><row r=\"1\">"
                            "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                            "<c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"D1\" t=\"s\"><v>1</v></c>"
                            "<c r=\"E1\" t=\"inlineStr\"><is><r><rPr><i/></rPr><t>斜</t></r></is></c>"
                            "</row></sheetData></worksheet>";
  const std::string strings = "<sst xmlns=\"" + kNs + "\"><si><r><rPr><b/><color rgb=\"FFFF0000\"/></rPr>"
                              "<t>富</t></r><r><t xml:space=\"preserve\"> 文本</t></r></si><si><t>富 文本</t></si></sst>";
  struct Case {
    const char* what;
    std::function<void(Worksheet&)> change;  // applied to B1
    bool b1_rich;
  } cases[] = {
      {"untouched", [](Worksheet&) {}, true},
      {"same text set again", [](Worksheet& ws) { ws.set_value(0, 1, Value("富 文本")); }, false},
      {"a formula's result", [](Worksheet& ws) {
         ws.set_formula(0, 1, "=A1");
         ws.cell_mut(0, 1).value = ws.value(0, 0);  // the very value, shared
       }, false},
  };
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", piece " + std::to_string(piece));
      XlsxReadOptions opt;
      opt.piece_bytes = piece;
      auto book = read_xlsx_bytes(zipped(package(sheet, strings)), "r.xlsx", opt);
      ASSERT_TRUE(book.ok()) << book.status().message();
      Worksheet& ws = *(*book)->sheet(std::size_t{0});
      c.change(ws);
      const SavedStrings saved = saved_strings(**book);
      const std::string& sst = saved.sst;
      // Items in order of first use: A1's rich text, then plain ones.
      auto rich = [&](const std::string& ref) {
        const std::string& it = saved.item_of(ref);
        return it.find("<b/>") != std::string::npos || it.find("<i/>") != std::string::npos;
      };
      EXPECT_TRUE(rich("A1")) << sst;
      EXPECT_TRUE(rich("C1")) << sst;
      EXPECT_FALSE(rich("D1")) << sst;  // an equal plain text stays plain
      EXPECT_TRUE(rich("E1")) << sst;   // inline runs, now shared
      EXPECT_NE(saved.item_of("A1").find("<color rgb=\"FFFF0000\"/>"), std::string::npos);
      if (c.b1_rich) EXPECT_TRUE(rich("B1")) << sst;
      else if (saved.sheet.find("r=\"B1\" t=\"s\"") != std::string::npos) EXPECT_FALSE(rich("B1")) << sst;
      else EXPECT_NE(saved.sheet.find("r=\"B1\" t=\"str\""), std::string::npos) << saved.sheet;
      auto back = read_xlsx_parts({saved.parts.begin(), saved.parts.end()}, "back.xlsx");
      ASSERT_TRUE(back.ok());
      EXPECT_EQ((*back)->sheet(std::size_t{0})->value(0, 0).as_text(), "富 文本");
      EXPECT_EQ((*back)->sheet(std::size_t{0})->value(0, 4).as_text(), "斜");
    }
  }
}

// The string table grows as distinct texts arrive (past 512 of them, and
// again at each doubling): a text equal to a formatted one and written after
// a growth still gets a plain item of its own.
TEST(XlsxPieces, PlainTextStaysPlainPastTheStringTableGrowth) {
  const std::string sheet = "<worksheet xmlns=\"" + kNs + "\"><sheetData><row r=\"1\">"
                            "<c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
  const std::string strings = "<sst xmlns=\"" + kNs + "\"><si><r><rPr><b/></rPr><t>粗</t></r></si></sst>";
  auto book = read_xlsx_bytes(zipped(package(sheet, strings)), "r.xlsx");
  ASSERT_TRUE(book.ok()) << book.status().message();
  Worksheet& ws = *(*book)->sheet(std::size_t{0});
  const int last = 1200;  // past two growths
  for (int r = 1; r < last; ++r) ws.set_value(r, 0, Value("t" + std::to_string(r)));
  ws.set_value(last, 0, Value("粗"));
  const SavedStrings saved = saved_strings(**book);
  EXPECT_NE(saved.item_of("A1").find("<b/>"), std::string::npos) << saved.item_of("A1");
  EXPECT_EQ(saved.item_of("A" + std::to_string(last + 1)), "<si><t>粗</t>");
  EXPECT_EQ(saved.item_of("A" + std::to_string(last)), "<si><t>t" + std::to_string(last - 1) + "</t>");
}

}  // namespace
}  // namespace bx
