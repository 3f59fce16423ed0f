// libFuzzer target for the .xlsx reader (and the writer on what it reads).
// Input starting with "PK" is read as a whole package; any other input is
// put in place of one part of a small valid package (first byte chooses the
// part: sheet, shared strings, styles, workbook, drawing, relationships, and
// the piece size the reader scans), so the XML readers are reached without
// the fuzzer having to build zips.
// Built only with clang and -DBRIVEX_FUZZ=ON; run by bench/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"

namespace {

const char* kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
const char* kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><workbookPr/>"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames><definedName name=\"_xlnm.Print_Area\" "
    "localSheetId=\"0\">S!$A$1:$B$2</definedName></definedNames></workbook>";
const char* kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
const char* kSheet =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetViews><sheetView "
    "workbookViewId=\"0\"><selection activeCell=\"B2\" sqref=\"B2\"/></sheetView></sheetViews><cols><col min=\"1\" "
    "max=\"2\" width=\"12\" customWidth=\"1\"/></cols><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c "
    "r=\"B1\" s=\"1\"><v>45322</v></c><c r=\"C1\"><f t=\"shared\" ref=\"C1:C2\" si=\"0\">A1&amp;B1</f><v>1</v></c>"
    "</row><row r=\"2\"><c r=\"C2\"><f t=\"shared\" si=\"0\"/></c><c r=\"D2\"><f t=\"array\" "
    "ref=\"D2:D3\">A1:A2</f><v>2</v></c></row></sheetData><conditionalFormatting sqref=\"A1:B9\"><cfRule "
    "type=\"expression\" dxfId=\"0\" priority=\"1\"><formula>$B1=\"t\"</formula></cfRule></conditionalFormatting>"
    "<hyperlinks><hyperlink ref=\"A1\" location=\"S!A1\"/></hyperlinks><drawing r:id=\"rId1\"/></worksheet>";
const char* kSheetRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
    "Target=\"../drawings/drawing1.xml\"/></Relationships>";
const char* kDrawing =
    "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col>"
    "<xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>4</xdr:col>"
    "<xdr:colOff>0</xdr:colOff><xdr:row>9</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:sp><xdr:nvSpPr><xdr:cNvPr "
    "id=\"2\" name=\"R\"/></xdr:nvSpPr></xdr:sp><xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>";
const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"1\"><numFmt "
    "numFmtId=\"164\" formatCode=\"yyyy/mm/dd\"/></numFmts><fonts count=\"1\"><font><b/><sz val=\"11\"/></font></fonts>"
    "<fills count=\"1\"><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/></patternFill></fill></fills>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"164\" fontId=\"0\" "
    "fillId=\"0\"/></cellXfs><dxfs count=\"1\"><dxf><font><i/></font></dxf></dxfs></styleSheet>";
const char* kStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a_x0041_</t></si><si><r><t>b</t>"
    "</r><rPh><t>x</t></rPh></si></sst>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bx::Result<std::unique_ptr<bx::Workbook>> book = bx::Status::Corruption("none");
  if (in.size() >= 2 && in[0] == 'P' && in[1] == 'K') {
    // The reader's own limits, as a user gets them.
    book = bx::read_xlsx_bytes(in, "fuzz.xlsx", bx::XlsxReadOptions{});
  } else {
    std::map<std::string, std::string> parts = {
        {"[Content_Types].xml", kTypes},          {"_rels/.rels", kRootRels},
        {"xl/workbook.xml", kWorkbook},           {"xl/_rels/workbook.xml.rels", kWorkbookRels},
        {"xl/worksheets/sheet1.xml", kSheet},     {"xl/worksheets/_rels/sheet1.xml.rels", kSheetRels},
        {"xl/drawings/drawing1.xml", kDrawing},   {"xl/styles.xml", kStyles},
        {"xl/sharedStrings.xml", kStrings}};
    static const char* targets[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                                    "xl/workbook.xml", "xl/drawings/drawing1.xml", "xl/_rels/workbook.xml.rels",
                                    "xl/worksheets/_rels/sheet1.xml.rels"};
    // The first byte also sets how many bytes of a sheet or shared-strings
    // part are scanned at a time (1 to 37), so that tokens fall across pieces.
    bx::XlsxReadOptions opt;
    if (!in.empty()) {
      parts[targets[static_cast<unsigned char>(in[0]) % 7]] = std::string(in.substr(1));
      opt.piece_bytes = 1 + static_cast<unsigned char>(in[0]) / 7;
    }
    book = bx::read_xlsx_parts(std::move(parts), "fuzz.xlsx", opt);
  }
  if (book.ok()) {
    auto parts = bx::build_xlsx_parts(**book);
    (void)parts;
  }
  return 0;
}
