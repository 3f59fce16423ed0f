// Hostile and broken packages: each ends in a one-line error naming the file
// and what is wrong (or the limit that stopped it), never in a crash, an
// allocation the size a file merely declares, or a silently changed cell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/application.h"
#include "host/settings.h"
#include "host/xlsx/workbook_file.h"
#include "host/calc/binding.h"
#include "host/calc/recalc.h"
#include "host/testing/files.h"
#include "host/testing/process.h"
#include "host/book/workbook.h"
#include "host/xlsx/package.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"

namespace bx {
namespace {

using PackageParts = std::map<std::string, std::string>;

const char* kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A one-sheet package with `sheet_data` as the <sheetData> content.
PackageParts package(const std::string& sheet_data, const std::string& shared_strings = "",
              const std::string& sheet_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
  PackageParts p;
  p["[Content_Types].xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/></Types>";
  p["_rels/.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  p["xl/workbook.xml"] = std::string("<workbook xmlns=\"") + kNs +
                         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                         "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/>";
  if (!shared_strings.empty()) {
    rels +=
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>";
    p["xl/sharedStrings.xml"] = shared_strings;
  }
  p["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
  p["xl/worksheets/sheet1.xml"] =
      sheet_declaration + "<worksheet xmlns=\"" + kNs + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
  return p;
}

// The package as .xlsx bytes.
std::string zipped(const PackageParts& parts) {
  testing::TempDir dir("zip");
  const auto file = dir / "p.xlsx";
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : parts) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return testing::read_file(file);
}

struct Outcome {
  bool ok;
  std::string message;
  std::unique_ptr<Workbook> book;
};

Outcome read(const std::string& bytes, XlsxReadOptions opt = {}) {
  auto r = read_xlsx_bytes(bytes, "book.xlsx", opt);
  if (!r.ok()) return {false, r.status().message(), nullptr};
  return {true, "", std::move(r).value()};
}

TEST(XlsxLimits, RefusalsNameTheFileAndTheCause) {
  std::string many_cells;
  for (int r = 1; r <= 10; ++r) {
    many_cells += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'J'; ++c) many_cells += std::string("<c r=\"") + c + std::to_string(r) + "\"><v>1</v></c>";
    many_cells += "</row>";
  }
  XlsxReadOptions small_cells;
  small_cells.max_cells = 50;
  XlsxReadOptions small_unpacked;
  small_unpacked.max_total_bytes = 64 * 1024;
  PackageParts bomb = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  bomb["xl/media/padding.bin"] = std::string(1 << 20, '\0');  // 1 MB of zeros, a few KB zipped

  struct Case {
    const char* what;
    std::string bytes;
    XlsxReadOptions opt;
    std::vector<std::string> expect;  // parts of the one-line message
  } cases[] = {
      {"more cells than the limit", zipped(package(many_cells)), small_cells, {"book.xlsx", "xlsx.max_cells"}},
      {"unpacks beyond the cap", zipped(bomb), small_unpacked, {"book.xlsx", "xlsx.max_unpacked_mb"}},
      {"shared string index past the end",
       zipped(package("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>",
                      std::string("<sst xmlns=\"") + kNs + "\"><si><t>only</t></si></sst>")),
       {},
       {"book.xlsx", "xl/worksheets/sheet1.xml", "A1", "shared string '7'"}},
      {"invalid UTF-8 in a sheet",
       zipped(package("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>bad \xFF\xFE byte</t></is></c></row>")),
       {},
       {"book.xlsx", "xl/worksheets/sheet1.xml", "UTF-8"}},
      {"a row past the last row of a sheet",
       zipped(package("<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row><row><c><v>2</v></c></row>")),
       {},
       {"book.xlsx", "xl/worksheets/sheet1.xml", "row 1048577", "1,048,576"}},
      {"a numbered row past the last row",
       zipped(package("<row r=\"2000000\"><c><v>1</v></c></row>")),
       {},
       {"book.xlsx", "row 2000000", "1,048,576"}},
      {"unknown declared encoding",
       zipped(package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "",
                      "<?xml version=\"1.0\" encoding=\"no-such-charset\"?>")),
       {},
       {"book.xlsx", "xl/worksheets/sheet1.xml", "no-such-charset"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(c.bytes, c.opt);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.message.find('\n'), std::string::npos) << o.message;
    for (const auto& e : c.expect) EXPECT_NE(o.message.find(e), std::string::npos) << o.message;
  }
}

// The unpack cap counts the whole package: parts each under it but together
// over it are refused by the sizes they declare, before any is unpacked,
// while any one of them alone passes.
TEST(XlsxLimits, UnpackCapCountsEveryPartTogether) {
  XlsxReadOptions cap;
  cap.max_total_bytes = 64 * 1024;
  const std::string part(40 * 1024, '\0');  // each part under the cap
  struct Case {
    const char* what;
    int parts;
    bool ok;
  } cases[] = {{"one part under the cap", 1, true}, {"two parts, together over the cap", 2, false},
               {"three parts, together over the cap", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageParts p = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    for (int i = 0; i < c.parts; ++i) p["xl/media/padding" + std::to_string(i) + ".bin"] = part;
    Outcome o = read(zipped(p), cap);
    EXPECT_EQ(o.ok, c.ok) << o.message;
    if (c.ok) continue;
    EXPECT_NE(o.message.find("xlsx.max_unpacked_mb"), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("(its parts up to xl/media/padding1.bin declare "), std::string::npos) << o.message;
  }
}

// Calls fix(at, central) for each local header (central false) and central
// directory record (central true) of the entry `name` in zip bytes.
template <class F>
void each_record(std::string& bytes, const std::string& name, F fix) {
  for (std::size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; ++at) {
    if (at + 46 > bytes.size()) break;
    const bool local = bytes.compare(at, 4, "PK\x03\x04") == 0;
    const bool central = bytes.compare(at, 4, "PK\x01\x02") == 0;
    if (!local && !central) continue;
    std::uint16_t name_len;
    std::memcpy(&name_len, bytes.data() + at + (local ? 26 : 28), 2);
    if (bytes.compare(at + (local ? 30 : 46), name_len, name) == 0 && name_len == name.size()) fix(at, central);
  }
}

// A part that declares far more bytes than it holds is reported as damaged,
// without reserving what it declares.
TEST(XlsxLimits, DeclaredSizeIsCheckedAgainstTheContent) {
  std::string bytes = zipped(package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  const std::string target = "xl/worksheets/sheet1.xml";
  // Patch the uncompressed size in the local header (offset 22) and the
  // central directory entry (offset 24) of that part to 3.5 GB.
  const std::uint32_t lie = 0xE0000000u;
  each_record(bytes, target,
              [&](std::size_t at, bool central) { std::memcpy(bytes.data() + at + (central ? 24 : 22), &lie, 4); });
  Outcome o = read(bytes);
  ASSERT_FALSE(o.ok);
  EXPECT_NE(o.message.find(target), std::string::npos) << o.message;
  EXPECT_EQ(o.message.find("No error"), std::string::npos) << o.message;
}



void put32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// `p` with a part of the workbook's relationship `kind` at xl/`target`.
PackageParts with_workbook_part(PackageParts p, const std::string& kind, const std::string& target,
                                const std::string& data) {
  std::string& rels = p["xl/_rels/workbook.xml.rels"];
  rels.insert(rels.rfind("</Relationships>"),
              "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
                  kind + "\" Target=\"" + target + "\"/>");
  p["xl/" + target] = data;
  return p;
}

// A part that holds fewer bytes than it declares is as damaged as one that
// holds more, whichever way it is read: a sheet in pieces, a part read
// whole, a part carried unread (when the save copies it, which leaves the
// target alone).
TEST(XlsxLimits, APartHoldingLessThanItDeclaresIsDamaged) {
  PackageParts p = with_workbook_part(package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), "sheetMetadata",
                                      "metadata.xml", std::string("<metadata xmlns=\"") + kNs + "\"/>");
  p["xl/media/image1.bin"] = std::string(5000, 'x');
  const std::string plain = zipped(p);
  // `part` made to declare 100 bytes more than it holds.
  auto short_of = [&](const std::string& part) {
    std::string bytes = plain;
    each_record(bytes, part, [&](std::size_t at, bool central) {
      const std::size_t size_at = at + (central ? 24 : 22);
      put32(bytes, size_at, get32(bytes, size_at) + 100);
    });
    return bytes;
  };
  auto declared = [&](const std::string& part) {
    std::uint32_t size = 0;
    std::string bytes = plain;
    each_record(bytes, part, [&](std::size_t at, bool central) {
      if (central) size = get32(bytes, at + 24);
    });
    return "it is damaged (it declares " + std::to_string(size + 100) + " bytes but holds " + std::to_string(size) +
           ")";
  };
  const std::string sheet = "xl/worksheets/sheet1.xml", metadata = "xl/metadata.xml", media = "xl/media/image1.bin";
  EXPECT_EQ(read(short_of(sheet)).message, "book.xlsx: " + sheet + ": " + declared(sheet));
  EXPECT_EQ(read(short_of(metadata)).message, "book.xlsx: part " + metadata + ": " + declared(metadata));
  Outcome o = read(short_of(media));
  ASSERT_TRUE(o.ok) << o.message;
  testing::TempDir dir("short");
  testing::write_file(dir / "target.xlsx", "before");
  EXPECT_EQ(save_workbook_as(*o.book, dir / "target.xlsx").message(),
            "cannot save " + (dir / "target.xlsx").string() + ": part " + media +
                " of the workbook read cannot be copied: " + declared(media));
  EXPECT_EQ(testing::read_file(dir / "target.xlsx"), "before");
}

// Every entry's bytes are its own: a second name for one entry's bytes, or
// an entry whose data runs over another entry's header, is refused in one
// line naming both, before anything is unpacked; wherever the central
// directory lists the two (next to each other or apart).
TEST(XlsxLimits, ZipEntriesThatShareBytesAreRefused) {
  PackageParts p = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  p["xl/media/a.bin"] = std::string(4096, 'a');
  p["xl/media/b.bin"] = std::string(4096, 'b');
  p["xl/media/c.bin"] = std::string(4096, 'a');  // a.bin's bytes: one stream may stand for both
  const std::string plain = zipped(p);
  ASSERT_TRUE(read(plain).ok);

  auto central_at = [](std::string& bytes, const std::string& name) {
    std::size_t found = std::string::npos;
    each_record(bytes, name, [&](std::size_t at, bool central) {
      if (central) found = at;
    });
    return found;
  };
  // The entry `name`'s central record pointed at the local header of `to`.
  auto alias = [&](std::string bytes, const std::string& name, const std::string& to) {
    put32(bytes, central_at(bytes, name) + 42, get32(bytes, central_at(bytes, to) + 42));
    return bytes;
  };
  // a.bin's data made to run on `by` bytes over what follows it in the file.
  auto run_on = [&](std::string bytes, std::uint32_t by) {
    each_record(bytes, "xl/media/a.bin", [&](std::size_t at, bool central) {
      const std::size_t size_at = at + (central ? 20 : 18);
      put32(bytes, size_at, get32(bytes, size_at) + by);
    });
    return bytes;
  };
  // The central records of b.bin and c.bin (next to each other) swapped:
  // the directory lists a.bin, c.bin, b.bin; the file holds a, b, c.
  auto list_c_before_b = [&](std::string bytes) {
    const std::size_t b = central_at(bytes, "xl/media/b.bin"), c = central_at(bytes, "xl/media/c.bin");
    const std::string b_record = bytes.substr(b, c - b);
    std::size_t c_size = 46;
    for (std::size_t field : {28, 30, 32}) {
      std::uint16_t n;
      std::memcpy(&n, bytes.data() + c + field, 2);
      c_size += n;
    }
    bytes.replace(b, b_record.size() + c_size, bytes.substr(c, c_size) + b_record);
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* other;  // the entry named with a.bin
  } cases[] = {
      {"two names, one entry, listed next to each other", alias(plain, "xl/media/b.bin", "xl/media/a.bin"),
       "xl/media/b.bin"},
      {"two names, one entry, an entry listed between them", alias(plain, "xl/media/c.bin", "xl/media/a.bin"),
       "xl/media/c.bin"},
      {"data over the next entry", run_on(plain, 200), "xl/media/b.bin"},
      // Only b.bin's local header is run over; c.bin, listed between, is apart.
      {"data over an entry listed two places later", list_c_before_b(run_on(plain, 10)), "xl/media/b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(c.bytes);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message.find('\n'), std::string::npos);
    EXPECT_EQ(o.message.rfind("book.xlsx is not a valid .xlsx file (its zip entries ", 0), 0u) << o.message;
    EXPECT_NE(o.message.find("xl/media/a.bin"), std::string::npos) << o.message;
    EXPECT_NE(o.message.find(c.other), std::string::npos) << o.message;
    EXPECT_NE(o.message.find(" overlap in the file)"), std::string::npos) << o.message;
  }
}

// A package's parts are stored or deflated. A part compressed otherwise
// (bzip2, which the zip library would unpack, or a method it does not know)
// is refused in one line naming it, whether a sheet or a part only carried.
TEST(XlsxLimits, PartsCompressedOtherwiseThanByDeflateAreRefused) {
  ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 1)) << "libzip without bzip2";
  PackageParts p = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  p["xl/media/x.bin"] = std::string(4096, 'x');
  // The package with `part` compressed by `method` (the others deflated);
  // `marked`, when not 0, is then written as its method in both records.
  auto zipped_by = [&](const std::string& part, zip_int32_t method, std::uint16_t marked = 0) {
    testing::TempDir dir("zip");
    const auto file = dir / "p.xlsx";
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : p) {
      const zip_int64_t i = zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0);
      if (name == part) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), method, 0);
    }
    zip_close(z);
    std::string bytes = testing::read_file(file);
    if (marked) {
      each_record(bytes, part, [&](std::size_t at, bool central) {
        std::memcpy(bytes.data() + at + (central ? 10 : 8), &marked, 2);
      });
    }
    return bytes;
  };
  auto refusal = [](const std::string& part) {
    return "book.xlsx is not a valid .xlsx file (part " + part + " is compressed by a method other than deflate)";
  };
  const std::string sheet = "xl/worksheets/sheet1.xml";
  const struct {
    const char* what;
    std::string bytes;
    std::string refusal;  // "" when read
  } cases[] = {
      {"a stored sheet", zipped_by(sheet, ZIP_CM_STORE), ""},
      {"a sheet compressed by bzip2", zipped_by(sheet, ZIP_CM_BZIP2), refusal(sheet)},
      {"a carried part compressed by bzip2", zipped_by("xl/media/x.bin", ZIP_CM_BZIP2), refusal("xl/media/x.bin")},
      {"a carried part marked LZMA", zipped_by("xl/media/x.bin", ZIP_CM_STORE, 14), refusal("xl/media/x.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(c.bytes);
    EXPECT_EQ(o.message, c.refusal);
    if (o.ok) {
      EXPECT_EQ(o.book->sheet(std::size_t{0})->value(0, 0).as_number(), 1.0);
    }
  }
}

// A part with a limit of its own is held to it while it is unpacked: one
// that declares a small size but holds more is refused for its size as soon
// as its bytes pass the limit, not unpacked whole and then found damaged.
TEST(XlsxLimits, PartLimitsHoldAgainstTheSizeAPartDeclares) {
  std::string ext;
  while (ext.size() <= (std::size_t{9} << 20)) ext += "<ext/>";
  const std::string big = std::string("<metadata xmlns=\"") + kNs + "\"><extLst>" + ext + "</extLst></metadata>";
  std::string xfs;
  while (xfs.size() <= (std::size_t{2} << 20)) xfs += "<xf/>";
  const std::string styles = std::string("<styleSheet xmlns=\"") + kNs + "\"><cellXfs>" + xfs + "</cellXfs></styleSheet>";
  XlsxReadOptions small_styles;
  small_styles.max_styles_bytes = std::size_t{1} << 20;
  const PackageParts base = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  struct Case {
    const char* part;
    std::string bytes;
    XlsxReadOptions opt;
    std::string expect;
  } cases[] = {
      {"xl/metadata.xml", zipped(with_workbook_part(base, "sheetMetadata", "metadata.xml", big)), {},
       "book.xlsx: part xl/metadata.xml is larger than the 8 MB such a part may hold"},
      {"xl/styles.xml", zipped(with_workbook_part(base, "styles", "styles.xml", styles)), small_styles,
       "book.xlsx: part xl/styles.xml is larger than the 1 MB such a part may hold (limit: setting xlsx.max_styles_mb)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.part);
    // Declared, the size is refused before anything is unpacked; a lie of
    // 1,000 bytes is caught by what comes out, as soon as it passes them.
    EXPECT_EQ(read(c.bytes, c.opt).message, c.expect);
    each_record(c.bytes, c.part, [&](std::size_t at, bool central) { put32(c.bytes, at + (central ? 24 : 22), 1000); });
    EXPECT_EQ(read(c.bytes, c.opt).message,
              std::string("book.xlsx: part ") + c.part + ": it is damaged (it declares 1000 bytes but holds more)");
  }
  // A sheet, read in pieces, the same: its first piece shows the lie.
  std::string sheet_rows;
  while (sheet_rows.size() <= (std::size_t{2} << 20)) sheet_rows += "<row><c><v>1</v></c></row>";
  std::string lying = zipped(package(sheet_rows));
  each_record(lying, "xl/worksheets/sheet1.xml",
              [&](std::size_t at, bool central) { put32(lying, at + (central ? 24 : 22), 1000); });
  EXPECT_EQ(read(lying).message,
            "book.xlsx: xl/worksheets/sheet1.xml: it is damaged (it declares 1000 bytes but holds more)");
}

// Styles parts and shared strings are bounded by what a workbook can use:
// the spreadsheet program's 64,000 formats, and no more shared strings than
// the cells that could name them.
TEST(XlsxLimits, FormatsAndSharedStringsPastWhatAWorkbookHoldsAreRefused) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto styles = [&](std::size_t xfs, std::size_t dxfs) {
    return with_workbook_part(package("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>"), "styles", "styles.xml",
                              std::string("<styleSheet xmlns=\"") + kNs + "\"><numFmts><numFmt numFmtId=\"164\" "
                              "formatCode=\"0.000\"/></numFmts><cellXfs>" + repeat("<xf numFmtId=\"164\"/>", xfs) +
                              "</cellXfs><dxfs>" + repeat("<dxf/>", dxfs) + "</dxfs></styleSheet>");
  };
  const std::string cell = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c></row>";
  auto strings = [&](std::size_t n) {
    return package(cell, std::string("<sst xmlns=\"") + kNs + "\">" + repeat("<si><t>x</t></si>", n) + "</sst>");
  };
  XlsxReadOptions three_cells;
  three_cells.max_cells = 3;
  struct Case {
    const char* what;
    PackageParts parts;
    XlsxReadOptions opt;
    std::string refusal;  // "" when read
  } cases[] = {
      {"64,000 cell formats", styles(64000, 0), {}, ""},
      {"64,001 cell formats", styles(64001, 0), {},
       "book.xlsx: part xl/styles.xml holds more than the 64000 cell formats a workbook may hold"},
      {"64,001 differential formats", styles(2, 64001), {},
       "book.xlsx: part xl/styles.xml holds more than the 64000 differential formats a workbook may hold"},
      {"as many shared strings as cells", strings(3), three_cells, ""},
      {"more shared strings than cells", strings(4), three_cells,
       "book.xlsx: xl/sharedStrings.xml: more shared strings than the workbook may hold cells (limit: setting "
       "xlsx.max_cells)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(c.parts), c.opt);
    EXPECT_EQ(o.message, c.refusal);
    if (!o.ok) continue;
    const Worksheet* ws = o.book->sheet(std::size_t{0});
    if (c.parts.count("xl/styles.xml")) EXPECT_EQ(ws->style(0, 0).number_format, "0.000");
    else EXPECT_EQ(ws->value(0, 0).as_text(), "x");
  }
}

// Every kind of record of a styles part is counted as it is scanned and
// refused past what a workbook holds; unknown elements (extensions) are
// skipped, whatever their number, and written back as they were.
TEST(XlsxLimits, EveryKindOfStylesRecordIsCounted) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const PackageParts base = package("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>");
  // One list of `n` records beside a cell format the cell uses (bold).
  auto styles = [&](const std::string& list, const std::string& record, std::size_t n) {
    const std::string fonts = list == "fonts" ? "" : "<fonts><font/><font><b/></font></fonts>";
    const std::string xfs = list == "cellXfs" ? "" : "<cellXfs><xf/><xf fontId=\"1\"/></cellXfs>";
    return with_workbook_part(base, "styles", "styles.xml",
                              std::string("<styleSheet xmlns=\"") + kNs + "\">" + fonts + "<" + list + ">" +
                                  repeat(record, n) + "</" + list + ">" + xfs + "</styleSheet>");
  };
  struct Case {
    const char* list;
    const char* record;
    const char* what;  // "" when read
  } cases[] = {
      {"numFmts", "<numFmt/>", "number formats"},  {"fonts", "<font><b/></font>", "fonts"},
      {"fills", "<fill/>", "fills"},               {"borders", "<border/>", "borders"},
      {"cellStyleXfs", "<xf/>", "style formats"},  {"cellStyles", "<cellStyle/>", "named styles"},
      {"tableStyles", "<tableStyle/>", "table styles"},
      {"extLst", "<a/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Outcome at_limit = read(zipped(styles(c.list, c.record, 64000)));
    ASSERT_TRUE(at_limit.ok) << at_limit.message;
    EXPECT_TRUE(at_limit.book->sheet(std::size_t{0})->style(0, 0).bold);
    const std::size_t n = std::string(c.what).empty() ? 2000000 : 64001;
    Outcome o = read(zipped(styles(c.list, c.record, n)));
    if (std::string(c.what).empty()) {
      ASSERT_TRUE(o.ok) << o.message;
      continue;
    }
    EXPECT_EQ(o.message, std::string("book.xlsx: part xl/styles.xml holds more than the 64000 ") + c.what +
                             " a workbook may hold");
  }
}

// What tests/styles_books.py check says of a saved book, line by line: its
// parts an XML parser refuses (else "parts well formed"), the format of
// each cell of its first sheet as the spreadsheet program finds it in the
// styles part (lists and records of the spreadsheet's namespace only), and
// how many records each list holds.
std::vector<std::string> styles_check(const std::filesystem::path& book) {
  auto r = testing::run_program(
      {"/usr/bin/python3", std::string(BRIVEX_SOURCE_DIR) + "/tests/styles_books.py", "check", book.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) lines.push_back("no output");
  EXPECT_EQ(lines[0], "parts well formed") << r.out;
  return lines;
}

// The line of styles_check() starting with `start` ("" when none).
std::string line_of(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& l : lines)
    if (l.compare(0, start.size(), start) == 0) return l;
  return "";
}

// The styles part is written back as it was read, the records the model
// made added at the end of their lists with the counts set: unknown
// elements, prefixes, records the model does not read and lists it does
// not touch keep their text.
TEST(XlsxLimits, StylesPartIsWrittenBackAroundWhatTheModelAdds) {
  const std::string ext = "<extLst><ext uri=\"{X}\"><a/><b c=\"&amp;\"/></ext></extLst>";
  const std::string named = "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  const std::string styles = std::string("<x:styleSheet xmlns:x=\"") + kNs + "\">"
                             "<x:fonts count=\"9\"><x:font><x:sz val=\"11\"/><x:name val=\"宋体\"/></x:font></x:fonts>"
                             "<x:fills count=\"1\"><x:fill><x:patternFill patternType=\"none\"/></x:fill></x:fills>"
                             "<x:cellXfs count=\"1\"><x:xf fontId=\"0\"><x:alignment wrapText=\"1\"/></x:xf></x:cellXfs>" +
                             named + ext + "</x:styleSheet>";
  Outcome o = read(zipped(with_workbook_part(package("<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1</v></c></row>"), "styles",
                                             "styles.xml", styles)));
  ASSERT_TRUE(o.ok) << o.message;
  Worksheet* ws = o.book->sheet(std::size_t{0});
  CellStyle st = ws->style(0, 0);
  st.bold = true;
  st.fill_color = 0x0000FF;
  st.number_format = "0.000";
  ws->set_style(0, 0, st);
  auto parts = build_xlsx_parts(*o.book);
  ASSERT_TRUE(parts.ok()) << parts.status().message();
  std::string out;
  for (const auto& [n, d] : *parts)
    if (n == "xl/styles.xml") out = d;
  EXPECT_NE(out.find(ext), std::string::npos) << out;
  EXPECT_NE(out.find(named), std::string::npos) << out;
  EXPECT_NE(out.find("<x:fonts count=\"2\"><x:font><x:sz val=\"11\"/><x:name val=\"宋体\"/></x:font>"
                     "<x:font><x:b/><x:sz val=\"11\"/><x:name val=\"宋体\"/></x:font></x:fonts>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<x:fills count=\"2\">"), std::string::npos) << out;
  EXPECT_NE(out.find("<x:xf fontId=\"1\" numFmtId=\"164\" fillId=\"1\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
                     "applyFont=\"1\" applyFill=\"1\"><x:alignment wrapText=\"1\"/></x:xf></x:cellXfs>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<x:numFmts count=\"1\"><x:numFmt numFmtId=\"164\" formatCode=\"0.000\"/></x:numFmts><x:fonts"),
            std::string::npos)
      << out;
  // And it reads back as the model left it.
  testing::TempDir dir("styles_back");
  ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
  styles_check(dir / "out.xlsx");
  auto back = open_workbook(dir / "out.xlsx");
  ASSERT_TRUE(back.ok()) << back.status().message();
  const CellStyle& got = (*back)->sheet(std::size_t{0})->style(0, 0);
  EXPECT_TRUE(got.bold);
  EXPECT_EQ(got.fill_color, 0x0000FF);
  EXPECT_EQ(got.number_format, "0.000");
}

std::string styles_part(const std::string& body) {
  return std::string("<styleSheet xmlns=\"") + kNs + "\">" + body + "</styleSheet>";
}

// A book whose A1 holds 1 under cell format `xf` of the styles part `styles`.
PackageParts book_with_styles(const std::string& styles, int xf) {
  return with_workbook_part(package("<row r=\"1\"><c r=\"A1\" s=\"" + std::to_string(xf) + "\"><v>1</v></c></row>"),
                            "styles", "styles.xml", styles);
}

// Only elements of the spreadsheet's namespace are styles: a list, a record,
// a setting or an attribute of another namespace named as one of them is
// none of them, and a format the save adds goes into the real list. Each
// book is read, a whole day put in A1 (which needs a format of its own)
// and saved: the saved part is well formed and shows A1 as read.
TEST(XlsxStyles, OnlyTheSpreadsheetNamespaceIsReadAsStyles) {
  const std::string other = " xmlns:o=\"urn:example:other\"";
  const std::string fonts = "<fonts><font/><font><b/></font></fonts>";
  const std::string xfs = "<cellXfs><xf/><xf fontId=\"1\"/></cellXfs>";  // A1 (format 1): bold
  struct Case {
    const char* what;
    std::string styles;
    std::string format;
    bool bold, italic;
    long fill;
    std::string saved;  // A1 in the saved book (styles_check)
  } cases[] = {
      {"cell formats of another namespace before the real ones",
       styles_part("<o:cellXfs" + other + "><o:xf numFmtId=\"14\"/><o:xf numFmtId=\"14\"/></o:cellXfs>" + fonts + xfs),
       "General", true, false, -1, "A1: yyyy/mm/dd;@, b, -, -"},
      {"fonts of another namespace before the real ones",
       styles_part("<o:fonts" + other + "><o:font><o:i/></o:font><o:font><o:i/></o:font></o:fonts>" + fonts + xfs),
       "General", true, false, -1, "A1: yyyy/mm/dd;@, b, -, -"},
      {"a cell format of another namespace among the real ones",
       styles_part(fonts + "<cellXfs><o:xf" + other + " numFmtId=\"14\"/><xf/><xf fontId=\"1\"/></cellXfs>"), "General",
       true, false, -1, "A1: yyyy/mm/dd;@, b, -, -"},
      {"font settings of another namespace",
       styles_part("<fonts><font/><font" + other + "><o:b/><i/><o:color rgb=\"FFFF0000\"/></font></fonts>" + xfs),
       "General", false, true, -1, "A1: yyyy/mm/dd;@, i, -, -"},
      {"a fill of another namespace",
       styles_part(fonts + "<fills><fill/><fill/><fill" + other + "><o:patternFill patternType=\"solid\">"
                   "<o:fgColor rgb=\"FF00FF00\"/></o:patternFill></fill></fills>"
                   "<cellXfs><xf/><xf fontId=\"1\" fillId=\"2\"/></cellXfs>"),
       "General", true, false, -1, "A1: yyyy/mm/dd;@, b, -, -"},
      {"a number format of another namespace under the same id",
       styles_part("<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/><o:numFmt" + other +
                   " numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>" + fonts +
                   "<cellXfs><xf/><xf numFmtId=\"164\" fontId=\"1\"/></cellXfs>"),
       "0.000", true, false, -1, "A1: 0.000, b, -, -"},
      {"an attribute of another namespace",
       styles_part(fonts + "<cellXfs><xf/><xf" + other + " o:fontId=\"1\"/></cellXfs>"), "General", false, false, -1,
       "A1: yyyy/mm/dd;@, -, -, -"},
      {"another default namespace under a prefixed root",
       std::string("<x:styleSheet xmlns:x=\"") + kNs + "\" xmlns=\"urn:example:other\"><x:fonts><x:font/>"
       "<x:font><b/><x:i/></x:font></x:fonts><x:cellXfs><x:xf/><x:xf fontId=\"1\"/></x:cellXfs></x:styleSheet>",
       "General", false, true, -1, "A1: yyyy/mm/dd;@, i, -, -"},
      {"the strict namespace",
       "<styleSheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">" + fonts + xfs + "</styleSheet>", "General",
       true, false, -1, "A1: yyyy/mm/dd;@, b, -, -"},
      {"a root of another namespace around the spreadsheet's lists: no styles part",
       std::string("<o:styleSheet xmlns:o=\"urn:example:other\" xmlns=\"") + kNs + "\">" + fonts + xfs +
           "</o:styleSheet>",
       "General", false, false, -1, "A1: yyyy/mm/dd;@, -, -, -"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(book_with_styles(c.styles, 1)));
    ASSERT_TRUE(o.ok) << o.message;
    Worksheet* ws = o.book->sheet(std::size_t{0});
    const CellStyle read_style = ws->style(0, 0);
    EXPECT_EQ(read_style.number_format, c.format);
    EXPECT_EQ(read_style.bold, c.bold);
    EXPECT_EQ(read_style.italic, c.italic);
    EXPECT_EQ(read_style.fill_color, c.fill);
    ws->set_value(0, 0, Value::date(45351));
    testing::TempDir dir("styles_ns");
    ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
    EXPECT_EQ(line_of(styles_check(dir / "out.xlsx"), "A1:"), c.saved);
    auto back = open_workbook(dir / "out.xlsx");
    ASSERT_TRUE(back.ok()) << back.status().message();
    const CellStyle got = (*back)->sheet(std::size_t{0})->style(0, 0);
    EXPECT_EQ(got.bold, c.bold);
    EXPECT_EQ(got.italic, c.italic);
  }
}

// A document type declaration defines entities the scan does not read: a
// part holding one would read otherwise than it says and could not be
// written back whole. No producer of workbooks writes one: it is refused
// in one line. Comments and instructions before the root are read.
TEST(XlsxStyles, APartWithADocumentTypeDeclarationIsRefused) {
  const std::string root = std::string("<styleSheet xmlns=\"") + kNs + "\">";
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const std::string formats = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"&fmt;\"/></numFmts>"
                              "<cellXfs><xf/><xf numFmtId=\"164\"/></cellXfs>";
  const std::string refused = "book.xlsx: part xl/styles.xml holds a document type declaration (<!DOCTYPE ...>), "
                              "which no part of a workbook may hold";
  struct Case {
    const char* what;
    std::string styles;
    std::string refusal;  // "" when read
  } cases[] = {
      {"an entity of its own in a number format",
       decl + "<!DOCTYPE styleSheet [<!ENTITY fmt \"0.000\">]>\n" + root + formats + "</styleSheet>", refused},
      {"an outside definition only",
       decl + "<!DOCTYPE styleSheet SYSTEM \"styles.dtd\">" + root + "<cellXfs><xf/></cellXfs></styleSheet>", refused},
      {"a declaration inside the root",
       root + "<!ENTITY fmt \"0.000\"><cellXfs><xf/></cellXfs></styleSheet>", refused},
      {"comments and instructions before the root",
       decl + "<!-- made by hand --><?tool x?>\n" + root + "<cellXfs><xf/><xf numFmtId=\"2\"/></cellXfs></styleSheet>",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(book_with_styles(c.styles, 1)));
    EXPECT_EQ(o.message, c.refusal);
    if (!o.ok) continue;
    Worksheet* ws = o.book->sheet(std::size_t{0});
    EXPECT_EQ(ws->style(0, 0).number_format, "0.00");
    ws->set_value(0, 1, Value::date(45351));
    testing::TempDir dir("styles_decl");
    ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
    const auto lines = styles_check(dir / "out.xlsx");
    EXPECT_EQ(line_of(lines, "A1:"), "A1: 0.00, -, -, -");
    EXPECT_EQ(line_of(lines, "B1:"), "B1: yyyy/mm/dd;@, -, -, -");
  }
}

// A save adds a format only where the book holds none equal to it, found
// by what it shows: a day where a number was, a number where a day was,
// a font written otherwise or held twice, a number format under a second
// id. A format that differs in what a reader shows (a border, an
// alignment, a flag that decides between its own number format and its
// named style's) is another, and a new number format takes an id no
// format names.
TEST(XlsxStyles, EqualFormatsAreFoundByWhatTheyShow) {
  const std::string days = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy/mm/dd;@\"/></numFmts>";
  const std::string plain = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  const std::string day = "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                          "applyNumberFormat=\"1\"/>";
  auto put_day = [](Worksheet& ws) { ws.set_value(0, 0, Value::date(45351)); };
  auto put_number = [](Worksheet& ws) { ws.set_value(0, 0, Value(5.0)); };
  auto put_two_places = [](Worksheet& ws) { ws.set_number_format(RangeRef{0, 0, 0, 0}, "0.00"); };
  struct Case {
    const char* what;
    std::string styles;
    int xf;  // of A1
    std::function<void(Worksheet&)> change;
    std::string saved;  // A1 in the saved book (styles_check)
    std::string counts;
  } cases[] = {
      {"a day where a number was", styles_part(days + "<cellXfs>" + plain + day + "</cellXfs>"), 0, put_day,
       "A1: yyyy/mm/dd;@, -, -, -", "numFmts 1 fonts 0 fills 0 cellXfs 2 dxfs 0"},
      {"a number where a day was", styles_part(days + "<cellXfs>" + plain + day + "</cellXfs>"), 1, put_number,
       "A1: General, -, -, -", "numFmts 1 fonts 0 fills 0 cellXfs 2 dxfs 0"},
      {"a font written otherwise",
       styles_part("<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                   "<x:font xmlns:x=\"" + std::string(kNs) + "\"><x:b></x:b><x:sz  val='11'/>\n"
                   "<x:name val=\"Calibri\"></x:name></x:font></fonts>"
                   "<cellXfs><xf/><xf fontId=\"1\" applyFont=\"1\"/></cellXfs>"),
       0, [](Worksheet& ws) { ws.set_bold(RangeRef{0, 0, 0, 0}, true); }, "A1: General, b, -, -",
       "numFmts 0 fonts 2 fills 0 cellXfs 2 dxfs 0"},
      {"a format whose font is the second of two equal ones",
       styles_part("<fonts><font><sz val=\"11\"/></font><font><b/><sz val=\"11\"/></font><font><b val=\"1\"/>"
                   "<sz val=\"11\"/></font><font><b/><sz val=\"11\"/></font></fonts>"
                   "<cellXfs><xf/><xf fontId=\"3\" applyFont=\"1\"/></cellXfs>"),
       0, [](Worksheet& ws) { ws.set_bold(RangeRef{0, 0, 0, 0}, true); }, "A1: General, b, -, -",
       "numFmts 0 fonts 4 fills 0 cellXfs 2 dxfs 0"},
      {"a number format under a second id",
       styles_part("<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy/mm/dd;@\"/><numFmt numFmtId=\"165\" "
                   "formatCode=\"yyyy/mm/dd;@\"/></numFmts><cellXfs><xf/><xf numFmtId=\"165\" "
                   "applyNumberFormat=\"1\"/></cellXfs>"),
       0, put_day, "A1: yyyy/mm/dd;@, -, -, -", "numFmts 2 fonts 0 fills 0 cellXfs 2 dxfs 0"},
      {"a number format named but not defined, beside a new one",
       styles_part("<cellXfs><xf/><xf numFmtId=\"164\"/></cellXfs>"), 1,
       [](Worksheet& ws) { ws.set_value(0, 1, Value::date(45351)); }, "A1: General, -, -, -",
       "numFmts 1 fonts 0 fills 0 cellXfs 3 dxfs 0"},
      {"another border",
       styles_part("<borders><border/><border><left style=\"thin\"/></border></borders><cellXfs><xf/>"
                   "<xf numFmtId=\"2\" borderId=\"1\" applyNumberFormat=\"1\"/></cellXfs>"),
       0, put_two_places, "A1: 0.00, -, -, -", "numFmts 0 fonts 0 fills 0 cellXfs 3 dxfs 0"},
      {"another alignment",
       styles_part("<cellXfs><xf/><xf numFmtId=\"2\" applyNumberFormat=\"1\"><alignment wrapText=\"1\"/></xf>"
                   "</cellXfs>"),
       0, put_two_places, "A1: 0.00, -, -, -", "numFmts 0 fonts 0 fills 0 cellXfs 3 dxfs 0"},
      {"a flag deciding between the format's number format and its named style's",
       styles_part(days + "<cellStyleXfs><xf numFmtId=\"10\"/></cellStyleXfs><cellXfs><xf numFmtId=\"0\" xfId=\"0\"/>" +
                   day + "</cellXfs>"),
       1, put_number, "A1: General, -, -, -", "numFmts 1 fonts 0 fills 0 cellXfs 3 dxfs 0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(book_with_styles(c.styles, c.xf)));
    ASSERT_TRUE(o.ok) << o.message;
    c.change(*o.book->sheet(std::size_t{0}));
    testing::TempDir dir("styles_equal");
    ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
    const auto lines = styles_check(dir / "out.xlsx");
    EXPECT_EQ(line_of(lines, "A1:"), c.saved);
    EXPECT_EQ(lines.back(), c.counts);
  }
}

// The kinds of record a save adds to the styles part, each with a styles
// part holding `n` of them (among them the one `equal` needs), a change
// needing that record and a change needing a new one.
struct FormatKind {
  const char* what;
  const char* list;  // in styles_check()'s counts
  std::function<std::string(std::size_t n)> styles;
  std::function<void(Worksheet&)> equal, fresh;
};

std::vector<FormatKind> format_kinds() {
  auto repeat = [](std::size_t n, const std::function<std::string(std::size_t)>& record) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += record(k);
    return out;
  };
  auto hex = [](std::size_t k) {
    char b[8];
    std::snprintf(b, sizeof b, "%06zX", k);
    return std::string(b);
  };
  auto style = [](const std::function<void(CellStyle&)>& set) {
    return [set](Worksheet& ws) {
      CellStyle s;
      set(s);
      ws.set_style(0, 0, s);
    };
  };
  auto number_format = [](const std::string& code) {
    return [code](Worksheet& ws) { ws.set_number_format(RangeRef{0, 0, 0, 0}, code); };
  };
  auto rule = [](const std::function<void(CfFormat&)>& set) {
    return [set](Worksheet& ws) {
      ConditionalFormat c;
      c.ranges = {RangeRef{0, 0, 0, 0}};
      c.formulas = {"=A1>0"};
      set(c.format);
      ws.conditional_formats().push_back(c);
    };
  };
  return {
      {"number formats", "numFmts",
       [=](std::size_t n) {
         return styles_part("<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0000\"/>" + repeat(n - 1, [](std::size_t k) {
                              return "<numFmt numFmtId=\"" + std::to_string(165 + k) + "\" formatCode=\"0.0&quot;" +
                                     std::to_string(k) + "&quot;\"/>";
                            }) + "</numFmts><cellXfs><xf/></cellXfs>");
       },
       number_format("0.0000"), number_format("0.00000")},
      {"fonts", "fonts",
       [=](std::size_t n) {
         return styles_part("<fonts><font><sz val=\"11\"/></font><font><b/><sz val=\"11\"/></font>" +
                            repeat(n - 2, [](std::size_t k) {
                              return "<font><sz val=\"" + std::to_string(k + 12) + "\"/></font>";
                            }) + "</fonts><cellXfs><xf/></cellXfs>");
       },
       style([](CellStyle& s) { s.bold = true; }), style([](CellStyle& s) { s.italic = true; })},
      {"fills", "fills",
       [=](std::size_t n) {
         return styles_part("<fills><fill/><fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF0000\"/>"
                            "<bgColor indexed=\"64\"/></patternFill></fill>" + repeat(n - 3, [=](std::size_t k) {
                              return "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FE" + hex(k) +
                                     "\"/></patternFill></fill>";
                            }) + "</fills><cellXfs><xf/></cellXfs>");
       },
       style([](CellStyle& s) { s.fill_color = 0x0000FF; }), style([](CellStyle& s) { s.fill_color = 0xFF0000; })},
      {"cell formats", "cellXfs",
       [=](std::size_t n) {
         return styles_part("<cellXfs><xf/><xf numFmtId=\"2\" applyNumberFormat=\"1\"/>" + repeat(n - 2, [](std::size_t k) {
                              return "<xf><alignment indent=\"" + std::to_string(k % 250) + "\" textRotation=\"" +
                                     std::to_string(k / 250) + "\"/></xf>";
                            }) + "</cellXfs>");
       },
       number_format("0.00"), number_format("0.000")},
      {"differential formats", "dxfs",
       [=](std::size_t n) {
         return styles_part("<cellXfs><xf/></cellXfs><dxfs><dxf><font><b/></font></dxf>" + repeat(n - 1, [=](std::size_t k) {
                              return "<dxf><fill><patternFill><bgColor rgb=\"FE" + hex(k) +
                                     "\"/></patternFill></fill></dxf>";
                            }) + "</dxfs>");
       },
       rule([](CfFormat& f) { f.bold = true; }), rule([](CfFormat& f) { f.italic = true; })},
  };
}

// "LIST N" of the counts styles_check() ends with.
std::string list_count(const std::vector<std::string>& lines, const std::string& list) {
  const std::string& counts = lines.back();
  const auto at = counts.find(list + " ");
  if (at == std::string::npos) return "";
  return counts.substr(at, counts.find(' ', at + list.size() + 1) - at);
}

constexpr std::size_t kFormatLimit = 64000;

// At the limit a save uses the record the book holds that is equal to the
// one it needs, of every kind it adds to.
TEST(XlsxStyles, AtTheLimitASaveUsesAnEqualFormat) {
  for (const FormatKind& k : format_kinds()) {
    SCOPED_TRACE(k.what);
    Outcome o = read(zipped(book_with_styles(k.styles(kFormatLimit), 0)));
    ASSERT_TRUE(o.ok) << o.message;
    k.equal(*o.book->sheet(std::size_t{0}));
    testing::TempDir dir("styles_equal_at_limit");
    ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
    EXPECT_EQ(list_count(styles_check(dir / "out.xlsx"), k.list), std::string(k.list) + " 64000");
  }
}

// Where a save needs a new record in a list already holding 64,000 (what a
// reader takes), it is refused in one line naming the limit, and nothing
// is written: the book saved in place stays as it was, and none is made
// under another name (no file is left behind).
TEST(XlsxStyles, ASaveNeedingAFormatPastTheLimitIsRefused) {
  for (const FormatKind& k : format_kinds()) {
    SCOPED_TRACE(k.what);
    testing::TempDir dir("styles_past_limit");
    const auto book = dir / "book.xlsx";
    testing::write_file(book, zipped(book_with_styles(k.styles(kFormatLimit), 0)));
    const std::string before = testing::read_file(book);
    auto b = open_workbook(book);
    ASSERT_TRUE(b.ok()) << b.status().message();
    k.fresh(*(*b)->sheet(std::size_t{0}));
    const std::string why = std::string(": it would hold more than the 64000 ") + k.what + " a workbook may hold";
    EXPECT_EQ(save_workbook(**b).message(), "cannot save " + book.string() + why);
    EXPECT_EQ(testing::read_file(book), before);
    EXPECT_EQ(save_workbook_as(**b, dir / "other.xlsx").message(), "cannot save " + (dir / "other.xlsx").string() + why);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"book.xlsx"});
  }
}

// One under the limit, the new record is added, and the book saved in
// place reads back (the limit holds 64,000).
TEST(XlsxStyles, OneUnderTheLimitASaveAddsTheFormatItNeeds) {
  for (const FormatKind& k : format_kinds()) {
    SCOPED_TRACE(k.what);
    testing::TempDir dir("styles_under_limit");
    const auto book = dir / "book.xlsx";
    testing::write_file(book, zipped(book_with_styles(k.styles(kFormatLimit - 1), 0)));
    auto b = open_workbook(book);
    ASSERT_TRUE(b.ok()) << b.status().message();
    k.fresh(*(*b)->sheet(std::size_t{0}));
    ASSERT_TRUE(save_workbook(**b).ok());
    EXPECT_EQ(list_count(styles_check(book), k.list), std::string(k.list) + " 64000");
    auto back = open_workbook(book);
    EXPECT_TRUE(back.ok()) << back.status().message();
  }
}

// The saved styles part also stays within the bytes a reader takes of it
// (xlsx.max_styles_mb; 1 MB here): a save whose formats would take it one
// byte past them is refused in one line and writes nothing; one that fills
// them exactly is saved, and the book reads back.
TEST(XlsxStyles, ASaveKeepsTheStylesPartWithinTheBytesAReaderTakes) {
  const std::string around = styles_part("<cellXfs><xf/></cellXfs><extLst><ext uri=\"{X}\"></ext></extLst>");
  // The part, padded with blanks in its extension to `size` bytes, saved
  // with A1 under a new number format: the save's outcome, and the size of
  // the part saved.
  auto save = [&](std::size_t size, const std::filesystem::path& book) {
    std::string styles = around;
    styles.insert(styles.find("</ext>"), std::string(size - around.size(), ' '));
    testing::write_file(book, zipped(book_with_styles(styles, 0)));
    auto b = open_workbook(book);
    EXPECT_TRUE(b.ok()) << b.status().message();
    if (!b.ok()) return std::pair<Status, std::size_t>(b.status(), 0);
    (*b)->sheet(std::size_t{0})->set_number_format(RangeRef{0, 0, 0, 0}, "0.000");
    Status s = save_workbook(**b);
    zip_t* z = zip_open(book.c_str(), ZIP_RDONLY, nullptr);
    zip_stat_t st;
    const std::size_t saved = z && zip_stat(z, "xl/styles.xml", 0, &st) == 0 ? st.size : 0;
    if (z) zip_discard(z);
    return std::pair<Status, std::size_t>(s, saved);
  };
  testing::TempDir dir("styles_bytes");
  const auto book = dir / "book.xlsx";
  // What the save adds to the part.
  const std::size_t added = save(4096, book).second - 4096;
  ASSERT_GT(added, 0u);
  Settings::global().set("xlsx.max_styles_mb", "1");
  const std::size_t limit = std::size_t{1} << 20;
  {
    SCOPED_TRACE("one byte past");
    const auto [status, saved] = save(limit - added + 1, book);
    EXPECT_EQ(status.message(), "cannot save " + book.string() +
                                    ": its styles part would be larger than the 1 MB such a part may hold (limit: "
                                    "setting xlsx.max_styles_mb)");
    EXPECT_EQ(saved, limit - added + 1);  // the book as it was
  }
  {
    SCOPED_TRACE("filled");
    const auto [status, saved] = save(limit - added, book);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(saved, limit);
    EXPECT_EQ(line_of(styles_check(book), "A1:"), "A1: 0.000, -, -, -");
    auto back = open_workbook(book);
    EXPECT_TRUE(back.ok()) << back.status().message();
  }
  Settings::global().set("xlsx.max_styles_mb", nullptr);
}

// A sheet's elements the model does not read are kept as they are, each
// up to 32 MB and all of a workbook's together up to a bound (128 MB by
// default; 48 MB here), refused as soon as they pass; an element read into
// a tree is held to a million records, and one token (a comment here) to
// 32 MB.
// A package of `sheets` sheets, each holding 1 in A1 and `tail` after its
// cells.
PackageParts sheets_with(int sheets, const std::string& tail) {
  PackageParts p = package("");
  std::string wb = std::string("<workbook xmlns=\"") + kNs +
                   "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= sheets; ++i) {
    const std::string n = std::to_string(i);
    wb += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
    p["xl/worksheets/sheet" + n + ".xml"] = std::string("<worksheet xmlns=\"") + kNs +
                                           "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                           "</sheetData>" + tail + "</worksheet>";
  }
  p["xl/workbook.xml"] = wb + "</sheets></workbook>";
  p["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
  return p;
}

TEST(XlsxLimits, SheetElementsKeptAsTheyAreAreBounded) {
  const std::string blanks_31mb(31u << 20, ' ');
  auto book = [&](int sheets, const std::string& tail) { return zipped(sheets_with(sheets, tail)); };
  std::string merges = "<mergeCells>";
  for (int i = 0; i < 1000001; ++i) merges += "<mergeCell/>";
  merges += "</mergeCells>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string refusal;  // "" when read
  } cases[] = {
      {"an extLst of 31 MB", book(1, "<extLst>" + blanks_31mb + "</extLst>"), ""},
      {"an extLst of 33 MB", book(1, "<extLst>" + blanks_31mb + std::string(2u << 20, ' ') + "</extLst>"),
       "book.xlsx: xl/worksheets/sheet1.xml: element extLst is larger than the 32 MB such an element may hold"},
      {"extLsts of 31 MB in two sheets, past 48 MB together", book(2, "<extLst>" + blanks_31mb + "</extLst>"),
       "book.xlsx: xl/worksheets/sheet2.xml: element extLst passes the 48 MB the sheets' elements kept as they are "
       "may take in a workbook"},
      {"a million and one merged cells", book(1, merges),
       "book.xlsx: xl/worksheets/sheet1.xml: element mergeCells holds more than the 1000000 records such an element "
       "may hold"},
      {"a comment of 33 MB", book(1, "<!--" + blanks_31mb + std::string(2u << 20, ' ') + "-->"),
       "book.xlsx: xl/worksheets/sheet1.xml: a tag, comment or text section is larger than the 32 MB one may hold"},
  };
  XlsxReadOptions opt;  // all sheets' kept elements held to 48 MB, not 128
  opt.max_kept_bytes = std::size_t{48} << 20;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.bytes, opt).message, c.refusal);
  }
}

// One text is held to xlsx.max_text_mb as it is unpacked, whatever its
// form: a shared string (plain or with references, which the quick path
// leaves to the general reader), an inline string, a value, a formula.
TEST(XlsxLimits, OneTextIsHeldToItsLimit) {
  XlsxReadOptions opt;
  opt.max_text_bytes = 1000;
  const std::string at_limit(1000, 'a'), over(1001, 'a');
  auto sst = [&](const std::string& item) {
    return zipped(package("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
                          std::string("<sst xmlns=\"") + kNs + "\"><si>" + item + "</si></sst>"));
  };
  auto cell = [&](const std::string& c) { return zipped(package("<row r=\"1\">" + c + "</row>")); };
  const std::string shared_refusal =
      "book.xlsx: xl/sharedStrings.xml: shared string 0 is a text longer than the 1000 bytes one text may hold "
      "(limit: setting xlsx.max_text_mb)";
  const std::string cell_refusal =
      "book.xlsx: xl/worksheets/sheet1.xml: cell A1 holds a text longer than the 1000 bytes one text may hold "
      "(limit: setting xlsx.max_text_mb)";
  struct Case {
    const char* what;
    std::string bytes;
    std::string refusal;  // "" when read
  } cases[] = {
      {"shared string at the limit", sst("<t>" + at_limit + "</t>"), ""},
      {"shared string past it", sst("<t>" + over + "</t>"), shared_refusal},
      {"shared string with a reference past it", sst("<t>&amp;" + at_limit + "</t>"), shared_refusal},
      {"rich shared string past it", sst("<r><t>" + at_limit + "</t></r><r><t>b</t></r>"), shared_refusal},
      {"inline string at the limit", cell("<c r=\"A1\" t=\"inlineStr\"><is><t>" + at_limit + "</t></is></c>"), ""},
      {"inline string past it", cell("<c r=\"A1\" t=\"inlineStr\"><is><t>" + over + "</t></is></c>"), cell_refusal},
      {"inline string with a reference past it",
       cell("<c r=\"A1\" t=\"inlineStr\"><is><t>&#65;" + at_limit + "</t></is></c>"), cell_refusal},
      {"value past it", cell("<c r=\"A1\" t=\"str\"><v>" + over + "</v></c>"), cell_refusal},
      {"formula past it", cell("<c r=\"A1\"><f>" + over + "</f></c>"), cell_refusal},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(c.bytes, opt);
    EXPECT_EQ(o.message, c.refusal);
    if (o.ok) EXPECT_EQ(o.book->sheet(std::size_t{0})->value(0, 0).as_text(), at_limit);
  }
  // The default lets texts longer than a cell holds in the spreadsheet
  // program (32,767 characters) through.
  Outcome o = read(sst("<t>" + std::string(40000, 'b') + "</t>"));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.book->sheet(std::size_t{0})->value(0, 0).as_text().size(), 40000u);
}

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The texts of a workbook are held to a total of their own, each counted
// once as it is read: shared strings (an item repeating an earlier one
// counts once, the runs of a rich one count), the cells' own texts and
// formulas (a shared formula in every cell that names it, refused before
// it is copied), and the texts the sheets' records hold (a hyperlink's in
// every cell it covers, a conditional format's formulas).
TEST(XlsxLimits, TheTextsOfAWorkbookAreHeldToATotal) {
  XlsxReadOptions opt;
  opt.max_texts_bytes = 10000;
  const std::string t3k(3000, 'a');
  auto distinct = [&](int n, const std::string& runs) {
    std::string items;
    for (int i = 0; i < n; ++i)
      items += runs.empty() ? "<si><t>" + std::to_string(i) + t3k + "</t></si>"
                            : "<si><r><rPr>" + runs + "</rPr><t>" + std::to_string(i) + "</t></r></si>";
    return std::string("<sst xmlns=\"") + kNs + "\">" + items + "</sst>";
  };
  const std::string a1 = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
  auto inline_cells = [&](const std::string& cols) {
    std::string row = "<row r=\"2\">";
    for (char c : cols) row += std::string("<c r=\"") + c + "2\" t=\"inlineStr\"><is><t>" + t3k + "</t></is></c>";
    return row + "</row>";
  };
  auto past = [](const std::string& where) {
    return "book.xlsx: " + where +
           " takes the workbook's texts past the 10000 bytes all texts of a workbook may take together (limit: "
           "setting xlsx.max_texts_mb)";
  };
  std::string shared_formula = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A4\" si=\"0\">" +
                               repeated("1+", 1500) + "A9</f></c></row>";
  for (int r = 2; r <= 4; ++r)
    shared_formula += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                      "\"><f t=\"shared\" si=\"0\"/></c></row>";
  struct Case {
    const char* what;
    PackageParts parts;
    std::string refusal;  // "" when read
  } cases[] = {
      {"three distinct shared strings of 3,000 bytes", package(a1, distinct(3, "")), ""},
      {"four of them", package(a1, distinct(4, "")), past("xl/sharedStrings.xml: shared string 3")},
      {"one of them repeated twenty times",
       package(a1, std::string("<sst xmlns=\"") + kNs + "\">" + repeated("<si><t>" + t3k + "</t></si>", 20) + "</sst>"),
       ""},
      {"rich items whose runs add up", package(a1, distinct(4, repeated("<b/>", 750))),
       past("xl/sharedStrings.xml: shared string 3")},
      {"inline strings", package(inline_cells("ABCD")), past("xl/worksheets/sheet1.xml: cell D2")},
      {"shared strings and inline strings together", package(a1 + inline_cells("AB"), distinct(2, "")),
       past("xl/worksheets/sheet1.xml: cell B2")},
      {"a shared formula in every cell that names it", package(shared_formula),
       past("xl/worksheets/sheet1.xml: cell A4")},
      {"a hyperlink over four cells", sheets_with(1, "<hyperlinks><hyperlink ref=\"B1:B4\" display=\"" + t3k +
                                                         "\"/></hyperlinks>"),
       past("xl/worksheets/sheet1.xml: element hyperlinks")},
      {"conditional formats' formulas",
       sheets_with(1, "<conditionalFormatting sqref=\"A1\">" +
                          repeated("<cfRule type=\"expression\" priority=\"1\"><formula>" + t3k + "</formula></cfRule>",
                                   4) +
                          "</conditionalFormatting>"),
       past("xl/worksheets/sheet1.xml: element conditionalFormatting")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(c.parts), opt);
    EXPECT_EQ(o.message, c.refusal);
    if (!o.ok) continue;
    const std::string& a1_text = o.book->sheet(std::size_t{0})->value(0, 0).as_text();
    EXPECT_TRUE(a1_text.size() >= t3k.size() && a1_text.compare(a1_text.size() - t3k.size(), t3k.size(), t3k) == 0);
  }
}

// A package of `sheets` sheets, each with a drawing of `shapes` shapes and
// `padding` in its text.
PackageParts with_drawings(int sheets, int shapes, const std::string& padding) {
  PackageParts p = sheets_with(sheets, "<drawing r:id=\"rIdD\"/>");
  for (int i = 1; i <= sheets; ++i) {
    const std::string n = std::to_string(i);
    std::string& sheet = p["xl/worksheets/sheet" + n + ".xml"];
    sheet.insert(sheet.find('>'), " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"");
    p["xl/worksheets/_rels/sheet" + n + ".xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rIdD\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
        "Target=\"../drawings/drawing" + n + ".xml\"/></Relationships>";
    p["xl/drawings/drawing" + n + ".xml"] =
        "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\">" +
        repeated("<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"9525\" cy=\"9525\"/><xdr:sp/>"
                 "<xdr:clientData/></xdr:absoluteAnchor>",
                 static_cast<std::size_t>(shapes)) +
        padding + "</xdr:wsDr>";
  }
  return p;
}

// The records the sheets' elements make in the model (a merged area, each
// cell a hyperlink covers, each column given a width, a conditional
// format's ranges for each of its rules, a drawn shape) are held to a total
// of the workbook's, refused before they are made: a few kilobytes of a
// file cannot fill the memory by naming one area or one range list again
// and again.
TEST(XlsxLimits, TheRecordsOfTheSheetsElementsAreHeldToATotal) {
  XlsxReadOptions opt;
  opt.max_sheet_records = 100;
  auto merges = [](int n) {
    std::string m = "<mergeCells>";
    for (int i = 0; i < n; ++i)
      m += "<mergeCell ref=\"B" + std::to_string(i + 2) + ":C" + std::to_string(i + 2) + "\"/>";
    return m + "</mergeCells>";
  };
  auto rules = [](int n) {
    return "<conditionalFormatting sqref=\"A1 A3 A5 A7 A9 A11 A13 A15 A17 A19\">" +
           repeated("<cfRule type=\"expression\" priority=\"1\"><formula>1</formula></cfRule>", n) +
           "</conditionalFormatting>";
  };
  auto shapes = [](int n) { return with_drawings(1, n, ""); };
  auto relationships = [](int n) {
    PackageParts p = sheets_with(1, "");
    p["xl/worksheets/_rels/sheet1.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
        repeated("<Relationship Id=\"a\" Type=\"t\" Target=\"x\"/>", static_cast<std::size_t>(n)) +
        "</Relationships>";
    return p;
  };
  auto refusal = [](const std::string& where, const char* verb) {
    return "book.xlsx: " + where + verb +
           " more than the 100 records the elements of a workbook's sheets may make together (limit: setting "
           "xlsx.max_sheet_records)";
  };
  auto past = [&](const std::string& element) { return refusal(element, " makes"); };
  auto parts_past = [&](const std::string& records) { return refusal(records, " make"); };
  struct Case {
    const char* what;
    PackageParts parts;
    std::string refusal;  // "" when read
  } cases[] = {
      {"100 merged areas", sheets_with(1, merges(100)), ""},
      {"101 merged areas", sheets_with(1, merges(101)), past("xl/worksheets/sheet1.xml: element mergeCells")},
      {"60 merged areas in each of two sheets", sheets_with(2, merges(60)),
       past("xl/worksheets/sheet2.xml: element mergeCells")},
      {"a hyperlink over 100 cells", sheets_with(1, "<hyperlinks><hyperlink ref=\"B1:B100\" location=\"S1!A1\"/>"
                                                    "</hyperlinks>"),
       ""},
      {"a hyperlink over 101 cells", sheets_with(1, "<hyperlinks><hyperlink ref=\"B1:B101\" location=\"S1!A1\"/>"
                                                    "</hyperlinks>"),
       past("xl/worksheets/sheet1.xml: element hyperlinks")},
      {"ten rules over ten ranges", sheets_with(1, rules(10)), ""},
      {"eleven rules over ten ranges", sheets_with(1, rules(11)),
       past("xl/worksheets/sheet1.xml: element conditionalFormatting")},
      {"widths of 101 columns",
       sheets_with(1, "<cols><col min=\"1\" max=\"101\" width=\"20\" customWidth=\"1\"/></cols>"),
       past("xl/worksheets/sheet1.xml: element cols")},
      {"a width given to every column, twice",
       sheets_with(1, "<cols>" + repeated("<col min=\"1\" max=\"16384\" width=\"20\" customWidth=\"1\"/>", 2) +
                          "</cols>"),
       past("xl/worksheets/sheet1.xml: element cols")},
      {"a sheet's 100 relationships", relationships(100), ""},
      {"a sheet's 101 relationships", relationships(101),
       parts_past("xl/worksheets/_rels/sheet1.xml.rels: its relationships")},
      {"99 shapes, and the relationship to their drawing", shapes(99), ""},
      {"100 shapes", shapes(100), parts_past("xl/drawings/drawing1.xml: its shapes")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(c.parts), opt);
    EXPECT_EQ(o.message, c.refusal);
  }
}

// The formulas of a workbook are held to a number, all sheets together: a
// cell naming a shared formula counts as one, however few bytes it takes.
TEST(XlsxLimits, TheFormulasOfAWorkbookAreHeldToANumber) {
  XlsxReadOptions opt;
  opt.max_formulas = 5;
  auto cells = [](int n, const std::string& first, const std::string& rest) {
    std::string out = "<row r=\"1\">";
    for (int i = 0; i < n; ++i) out += i == 0 ? first : rest;
    return out + "</row>";
  };
  const std::string plain = "<c><f>Z1+1</f></c>";
  const std::string anchor = "<c r=\"A1\"><f t=\"shared\" ref=\"A1:J1\" si=\"0\">Z1+1</f></c>";
  const std::string copy = "<c><f t=\"shared\" si=\"0\"/></c>";
  auto refusal = [](const char* cell) {
    return std::string("book.xlsx: xl/worksheets/sheet1.xml: cell ") + cell +
           " takes the workbook past the 5 formulas it may hold (limit: setting xlsx.max_formulas)";
  };
  struct Case {
    const char* what;
    PackageParts parts;
    std::string refusal;  // "" when read
  } cases[] = {
      {"five formulas", package(cells(5, plain, plain)), ""},
      {"six formulas", package(cells(6, plain, plain)), refusal("F1")},
      {"a shared formula named by five cells", package(cells(5, anchor, copy)), ""},
      {"... by six", package(cells(6, anchor, copy)), refusal("F1")},
      {"values beside five formulas", package(cells(5, plain, plain) + "<row r=\"2\"><c><v>1</v></c><c><v>2</v></c>"
                                                                   "</row>"),
       ""},
      {"three formulas in each of two sheets", [&] {
         PackageParts p = sheets_with(2, "");
         for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"})
           p[part] = std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData>" + cells(3, plain, plain) +
                     "</sheetData></worksheet>";
         return p;
       }(),
       "book.xlsx: xl/worksheets/sheet2.xml: cell C1 takes the workbook past the 5 formulas it may hold (limit: "
       "setting xlsx.max_formulas)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = read(zipped(c.parts), opt);
    EXPECT_EQ(o.message, c.refusal);
    if (o.ok) EXPECT_FALSE(o.book->sheet(std::size_t{0})->formula(0, 4).empty());  // the fifth is read
  }
  // The setting gives the limit; the default lets a million through.
  EXPECT_EQ(XlsxReadOptions{}.max_formulas, 3'000'000u);
  Settings::global().set("xlsx.max_formulas", 3);
  EXPECT_EQ(XlsxReadOptions::from_settings().max_formulas, 3u);
  Settings::global().set("xlsx.max_formulas", nullptr);
}

// A save whose parts would unpack to more than a reader takes is refused as
// soon as they pass it: nothing is written, the book on disk stays as it was.
TEST(XlsxLimits, ASaveNoReaderWouldTakeIsRefused) {
  testing::TempDir dir("save_unpacked");
  const auto path = dir / "book.xlsx";
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(std::size_t{0});
  ws->set_value(0, 0, Value("before"));
  ASSERT_TRUE(write_xlsx(*book, path).ok());
  const std::string before = testing::read_file(path);
  // A text of 30,000 characters in 40 formula cells: their results are
  // written in each (a formula's text result is its cell's own), 1.2 MB.
  const std::string text(30000, 'x');
  for (int r = 0; r < 40; ++r) {
    ws->set_formula(r, 1, "A1");
    ws->cells().find(r, 1)->value = Value(text);
  }
  XlsxWriteOptions small;
  small.max_unpacked_bytes = 1u << 20;
  Status s = write_xlsx(*book, path, small);
  EXPECT_EQ(s.message(), "cannot save " + path.string() +
                             ": it would unpack to more than the 1 MB a workbook may (limit: setting "
                             "xlsx.max_unpacked_mb)");
  EXPECT_EQ(testing::read_file(path), before);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
  small.max_unpacked_bytes = 2u << 20;
  EXPECT_TRUE(write_xlsx(*book, path, small).ok());
}

// Parts carried unchanged are left in the file read and copied from it, a
// piece at a time, when the book is saved: the saved part is the same; one
// that holds more than it declares fails the save, which leaves the target
// alone.
TEST(XlsxLimits, CarriedPartsAreCopiedFromTheFileRead) {
  PackageParts p = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  std::string media(3u << 20, '\0');
  for (std::size_t i = 0; i < media.size(); i += 4093) media[i] = static_cast<char>(i / 4093);
  p["xl/media/image1.bin"] = media;
  const std::string bytes = zipped(p);
  testing::TempDir dir("carried");
  {
    Outcome o = read(bytes);
    ASSERT_TRUE(o.ok) << o.message;
    const auto& pkg = *o.book->package();
    EXPECT_EQ(pkg.archived.count("xl/media/image1.bin"), 1u);
    EXPECT_TRUE(pkg.parts.at("xl/media/image1.bin").empty());
    ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
    // Saved twice from the same book: the second copy reads the part again.
    ASSERT_TRUE(save_workbook_as(*o.book, dir / "out2.xlsx").ok());
  }
  for (const char* name : {"out.xlsx", "out2.xlsx"}) {
    SCOPED_TRACE(name);
    auto back = open_workbook(dir / name);
    ASSERT_TRUE(back.ok()) << back.status().message();
    auto got = (*back)->package()->part_bytes("xl/media/image1.bin", std::size_t{8} << 20);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_TRUE(*got == media);
  }
  std::string lying = bytes;
  each_record(lying, "xl/media/image1.bin",
              [&](std::size_t at, bool central) { put32(lying, at + (central ? 24 : 22), 1000); });
  Outcome o = read(lying);
  ASSERT_TRUE(o.ok) << o.message;
  testing::write_file(dir / "target.xlsx", "before");
  Status s = save_workbook_as(*o.book, dir / "target.xlsx");
  EXPECT_EQ(s.message(), "cannot save " + (dir / "target.xlsx").string() +
                             ": part xl/media/image1.bin of the workbook read cannot be copied: it is damaged (it "
                             "declares 1000 bytes but holds more)");
  EXPECT_EQ(testing::read_file(dir / "target.xlsx"), "before");
}

// Drawing parts are kept as they were read, for the writer (or carried as
// they are, held, when they cannot be read into shapes): with the sheets'
// elements kept as they are, held to their total in a workbook.
TEST(XlsxLimits, DrawingsAreKeptWithTheSheetsElements) {
  XlsxReadOptions opt;
  opt.max_kept_bytes = std::size_t{1} << 20;
  const std::string padding(600u << 10, ' ');
  for (const std::string& unread : {std::string(), std::string("<unclosed>")}) {
    SCOPED_TRACE(unread.empty() ? "read into shapes" : "malformed, carried as it is");
    EXPECT_EQ(read(zipped(with_drawings(1, 1, unread + padding)), opt).message, "");
    EXPECT_EQ(read(zipped(with_drawings(2, 1, unread + padding)), opt).message,
              "book.xlsx: part xl/drawings/drawing2.xml passes the 1 MB the sheets' elements kept as they are may "
              "take in a workbook");
  }
  Outcome o = read(zipped(with_drawings(1, 2, "")));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.book->sheet(std::size_t{0})->shapes().size(), 2u);
  auto saved = build_xlsx_parts(*o.book);
  ASSERT_TRUE(saved.ok()) << saved.status().message();
  std::map<std::string, std::string> out(saved->begin(), saved->end());
  EXPECT_NE(out["xl/drawings/drawing1.xml"].find("absoluteAnchor"), std::string::npos);
}

// Parts carried from memory (every part of a book given unpacked; a part
// the reader read whole and the writer does not make, such as a metadata
// part without a spill to mark) are saved whole, over many pieces; and a
// carried part read again (a chart's for its title) is held to the bound
// asked for, left in the file or held.
TEST(XlsxLimits, CarriedPartsAreSavedWholeAndReadWithinTheirBound) {
  std::string media(700u << 10, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7 / 3);
  std::string chart = std::string("<c:chartSpace xmlns:c=\"x\">") + std::string(3u << 20, ' ') + "</c:chartSpace>";
  const std::string metadata = std::string("<metadata xmlns=\"") + kNs + "\"><extLst>" +
                               repeated("<ext uri=\"{0}\"/>", 40000) + "</extLst></metadata>";
  PackageParts p = with_workbook_part(package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), "sheetMetadata",
                                      "metadata.xml", metadata);
  p["xl/media/image1.bin"] = media;
  p["xl/charts/chart1.xml"] = chart;
  Outcome from_zip = read(zipped(p));
  ASSERT_TRUE(from_zip.ok) << from_zip.message;
  auto from_parts = read_xlsx_parts(p, "book.xlsx");
  ASSERT_TRUE(from_parts.ok()) << from_parts.status().message();
  const struct {
    const char* what;
    const Workbook* book;
    std::vector<std::string> in_memory;
  } books[] = {{"read from a zip", from_zip.book.get(), {"xl/metadata.xml"}},
               {"given unpacked", from_parts->get(), {"xl/metadata.xml", "xl/media/image1.bin"}}};
  for (const auto& b : books) {
    SCOPED_TRACE(b.what);
    const XlsxPackage& pkg = *b.book->package();
    for (const auto& part : b.in_memory) EXPECT_EQ(pkg.archived.count(part), 0u) << part;
    auto saved = build_xlsx_parts(*b.book);
    ASSERT_TRUE(saved.ok()) << saved.status().message();
    std::map<std::string, std::string> out(saved->begin(), saved->end());
    EXPECT_TRUE(out["xl/metadata.xml"] == metadata);
    EXPECT_TRUE(out["xl/media/image1.bin"] == media);
    EXPECT_TRUE(out["xl/charts/chart1.xml"] == chart);
    auto whole = pkg.part_bytes("xl/charts/chart1.xml", std::size_t{8} << 20);
    ASSERT_TRUE(whole.ok()) << whole.status().message();
    EXPECT_TRUE(*whole == chart);
    auto bounded = pkg.part_bytes("xl/charts/chart1.xml", std::size_t{1} << 20);
    EXPECT_EQ(bounded.status().message(), "part xl/charts/chart1.xml is too large to be read");
  }
}

// The workbook part and the content types are read whole, and so are held
// to 32 MB: by the size they declare, before anything is unpacked.
TEST(XlsxLimits, WorkbookPartAndContentTypesAreBounded) {
  const std::string filler(33u << 20, ' ');
  PackageParts wb = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  wb["xl/workbook.xml"].insert(wb["xl/workbook.xml"].rfind("</workbook>"), filler);
  PackageParts types = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  types["[Content_Types].xml"].insert(types["[Content_Types].xml"].rfind("</Types>"), filler);
  EXPECT_EQ(read(zipped(wb)).message, "book.xlsx: part xl/workbook.xml is larger than the 32 MB such a part may hold");
  EXPECT_EQ(read(zipped(types)).message,
            "book.xlsx: part [Content_Types].xml is larger than the 32 MB such a part may hold");
}

// Equal shared-string items share one text, as cells naming one item do;
// a rich item and a plain one of the same text stay apart, each written
// back as it was read.
TEST(XlsxLimits, EqualSharedStringItemsShareOneText) {
  const std::string rich = "<si><r><rPr><b/></rPr><t>粗</t></r></si>";
  PackageParts p = package("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                           "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c>"
                           "<c r=\"E1\" t=\"s\"><v>4</v></c></row>",
                           std::string("<sst xmlns=\"") + kNs + "\"><si><t>粗</t></si>" + rich + "<si><t>粗</t></si>" +
                               rich + "<si><t>细</t></si></sst>");
  Outcome o = read(zipped(p));
  ASSERT_TRUE(o.ok) << o.message;
  const Worksheet* ws = o.book->sheet(std::size_t{0});
  const auto& rich_texts = o.book->package()->rich_texts;
  auto text = [&](int col) { return &ws->value(0, col).as_text(); };
  EXPECT_EQ(text(0), text(2));  // the plain items
  EXPECT_EQ(text(1), text(3));  // the rich items
  EXPECT_NE(text(0), text(1));
  EXPECT_EQ(rich_texts.count(text(0)), 0u);
  ASSERT_EQ(rich_texts.count(text(1)), 1u);
  EXPECT_NE(rich_texts.at(text(1)).runs_xml.find("<b/>"), std::string::npos);
  EXPECT_EQ(ws->value(0, 4).as_text(), "细");
}

TEST(XlsxLimits, DeclaredEncodingsAreReadAndSavedAsUtf8) {
  // "café" in ISO-8859-1 in a sheet, and shared strings in UTF-16 with a BOM.
  std::string sst_utf8 = std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst xmlns=\"") + kNs +
                         "\"><si><t>中文</t></si></sst>";
  std::string sst_utf16 = "\xFF\xFE";
  for (std::size_t i = 0; i < sst_utf8.size();) {
    std::size_t j = i;
    // ASCII and the two CJK characters are all in the basic plane.
    unsigned char c = sst_utf8[i];
    char32_t cp;
    if (c < 0x80) cp = c, j = i + 1;
    else cp = ((c & 0x0F) << 12) | ((sst_utf8[i + 1] & 0x3F) << 6) | (sst_utf8[i + 2] & 0x3F), j = i + 3;
    sst_utf16.push_back(static_cast<char>(cp & 0xFF));
    sst_utf16.push_back(static_cast<char>(cp >> 8));
    i = j;
  }
  PackageParts p = package("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xE9</t></is></c>"
                    "<c r=\"B1\" t=\"s\"><v>0</v></c></row>",
                    sst_utf16, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  Outcome o = read(zipped(p));
  ASSERT_TRUE(o.ok) << o.message;
  Worksheet* ws = o.book->sheet(std::size_t{0});
  EXPECT_EQ(ws->value(0, 0).as_text(), "caf\xC3\xA9");
  EXPECT_EQ(ws->value(0, 1).as_text(), "中文");
  testing::TempDir dir("enc");
  ASSERT_TRUE(save_workbook_as(*o.book, dir / "out.xlsx").ok());
  auto back = open_workbook(dir / "out.xlsx");
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ((*back)->sheet(std::size_t{0})->value(0, 0).as_text(), "caf\xC3\xA9");
}

// Cells naming one shared string hold one text between them; changing one
// cell leaves the others as they were.
TEST(XlsxLimits, CellsOfOneSharedStringShareItsText) {
  PackageParts p = package("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                           "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>0</v></c></row>",
                           std::string("<sst xmlns=\"") + kNs + "\"><si><t>华东区</t></si><si><t>华南区</t></si></sst>");
  Outcome o = read(zipped(p));
  ASSERT_TRUE(o.ok) << o.message;
  Worksheet* ws = o.book->sheet(std::size_t{0});
  EXPECT_EQ(ws->value(0, 0).as_text(), "华东区");
  EXPECT_EQ(ws->value(0, 1).as_text(), "华南区");
  EXPECT_EQ(&ws->value(0, 0).as_text(), &ws->value(1, 0).as_text());
  EXPECT_EQ(&ws->value(0, 0).as_text(), &ws->value(1, 1).as_text());
  ws->set_value(0, 0, Value("changed"));
  EXPECT_EQ(ws->value(1, 0).as_text(), "华东区");
  EXPECT_EQ(ws->value(1, 1).as_text(), "华东区");
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// Saving onto something that is not a regular file (a FIFO here; a device
// node such as /dev/full the same) is refused and leaves it as it was.
TEST(XlsxLimits, SaveRefusesTargetsThatAreNotRegularFiles) {
  testing::TempDir dir("save_target");
  const auto fifo = dir / "pipe.xlsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto book = Workbook::create();
  Status s = save_workbook_as(*book, fifo);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("not a regular file"), std::string::npos) << s.message();
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

// A sheet stored under the name the save gives the styles or the shared
// strings: the save is refused (spreadsheet programs refuse a package with
// two parts of one name) and the file is left as it was.
TEST(XlsxLimits, SaveRefusesTwoPartsOfOneName) {
  for (const std::string target : {"styles.xml", "sharedStrings.xml"}) {
    SCOPED_TRACE(target);
    PackageParts p = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    p["xl/" + target] = p["xl/worksheets/sheet1.xml"];
    p.erase("xl/worksheets/sheet1.xml");
    std::string& rels = p["xl/_rels/workbook.xml.rels"];
    rels.replace(rels.find("worksheets/sheet1.xml"), std::strlen("worksheets/sheet1.xml"), target);
    testing::TempDir dir("save_dup");
    const std::string bytes = zipped(p);
    testing::write_file(dir / "dup.xlsx", bytes);
    auto book = open_workbook(dir / "dup.xlsx");
    ASSERT_TRUE(book.ok()) << book.status().message();
    ASSERT_EQ((*book)->sheet(std::size_t{0})->value(0, 0), Value(1.0));
    Status s = save_workbook(**book);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("two parts of the package would be named xl/" + target), std::string::npos)
        << s.message();
    EXPECT_EQ(testing::read_file(dir / "dup.xlsx"), bytes);
  }
}

// Cells of a hostile workbook: a whole-grid array area and formulas too long
// or too deep to recurse over. Calculation ends with values or cell errors in
// bounded time and memory.
TEST(XlsxLimits, HostileFormulaCellsCalculateToValuesOrCellErrors) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string cells = "<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:XFD1048576\">{1,2}</f></c></row>";
  cells += "<row r=\"2\"><c r=\"A2\"><f>1" + repeat("+1", 10000) + "</f></c>";
  cells += "<c r=\"B2\"><f>\"a\"" + repeat("&amp;\"b\"", 30000) + "</f></c>";
  cells += "<c r=\"C2\"><f>" + repeat("-", 100000) + "1</f></c>";
  cells += "<c r=\"D2\"><f>bc_x(" + repeat("(", 10000) + "1" + repeat(")", 10001) + "</f></c></row>";
  Outcome o = read(zipped(package(cells)));
  ASSERT_TRUE(o.ok) << o.message;
  Application app;
  Workbook* book = app.add(std::move(o.book));
  recalculate(app, *book);
  Worksheet* ws = book->sheet(std::size_t{0});
  EXPECT_EQ(describe_error(ws->value(0, 0)).substr(0, 53), "#VALUE! the array formula's area A1:XFD1048576 holds ");
  // Formulas longer than the spreadsheet's 8,192 characters are each cell's
  // error, never parsed.
  EXPECT_EQ(describe_error(ws->value(1, 0)), "#VALUE! the formula has 20001 characters, more than the limit of 8192");
  EXPECT_EQ(describe_error(ws->value(1, 1)), "#VALUE! the formula has 120003 characters, more than the limit of 8192");
  EXPECT_EQ(describe_error(ws->value(1, 2)), "#VALUE! the formula has 100001 characters, more than the limit of 8192");
  EXPECT_EQ(describe_error(ws->value(1, 3)), "#VALUE! the formula has 20007 characters, more than the limit of 8192");
}

}  // namespace
}  // namespace bx
