// The styles part of an .xlsx package (xl/styles.xml): reading cell formats
// into the model's CellStyle and differential formats (of conditional
// formats) into CfFormat, and writing them back. The writer starts from the
// file's own styles part, keeps every format it had at the same index and
// appends what the model added or changed (unless the part holds an equal
// one), so fonts, borders and alignment the model does not hold survive a
// load and save.
//
// The part is scanned, never built into a tree: its lists' records are
// counted (each kind against the limit given), those the model reads are
// read one by one, and everything else (named styles, table styles,
// colours, extensions) is skipped when read and kept as text when written.
// Only elements of the spreadsheet's namespace are read as styles; a part
// holding a document type declaration is refused. Host thread only;
// failures of malformed parts fall back to defaults.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/book/workbook.h"

namespace bx::xlsx {

// The number formats the writer gives a date in a cell whose format is
// "General", where the cell would show its serial number: a whole day, and
// a moment with its time of day. They are the writer's own (the ";@" section
// marks them, showing texts as they are, which changes nothing a date shows):
// a cell read with one of them is read as a "General" cell holding a date,
// so that its format follows its value on every calculation: a number
// written there later shows as a number. Any other date format, however
// similar, is the user's and stays with its cell.
inline constexpr std::string_view kGivenDayFormat = "yyyy/mm/dd;@";
inline constexpr std::string_view kGivenMomentFormat = "yyyy-mm-dd hh:mm:ss;@";
inline bool is_given_date_format(std::string_view code) {
  return code == kGivenDayFormat || code == kGivenMomentFormat;
}

// The most cell formats, and differential formats, a styles part may hold:
// the spreadsheet program's own limit on the formats of a workbook. Each
// other kind of record (number formats, fonts, fills, borders, style
// formats, named styles, table styles) is held to it too: a workbook holds
// a few hundred of each.
inline constexpr std::size_t kMaxCellFormats = 64000;

struct StylesRead {
  std::vector<CellStyle> xfs;  // by cell format index; source_xf set
  std::vector<CfFormat> dxfs;  // by differential format index
  // Why the part is refused, to follow "part NAME ": "holds more than the
  // 64000 fonts a workbook may hold", "holds a document type declaration
  // ..."; "" when it is read. A refused part gives no formats.
  std::string refusal;
};

// Reads a styles part; an empty or malformed text, or one whose root is not
// the spreadsheet's styleSheet, gives no formats. A part holding more than
// `max_formats` records of one kind is refused (the scan stops at the first
// record past it), and so is one holding a document type declaration.
StylesRead read_styles(std::string_view xml, std::size_t max_formats = static_cast<std::size_t>(-1));

class StylesWriter {
 public:
  // `original` is the file's styles part, or "" for a new workbook (a part
  // that cannot be read or is refused is replaced by the default one, as
  // for a new workbook). `max_bytes`: the most the finished part may take,
  // what the reader takes (XlsxReadOptions::max_styles_bytes).
  explicit StylesWriter(const std::string& original, std::size_t max_bytes = static_cast<std::size_t>(-1));
  ~StylesWriter();
  // Index of the cell format written for `style`: the part's own when it
  // holds one equal to it, else one added (equal styles share one).
  int xf_for(const CellStyle& style);
  // Index of the differential format for a conditional format's settings.
  int dxf_for(const CfFormat& format);
  // Why the part cannot be written, "" when it can: a format the workbook
  // needs would take one of its lists past kMaxCellFormats records, which
  // no reader takes ("it would hold more than the 64000 cell formats a
  // workbook may hold"), or the finished part is larger than `max_bytes`.
  // The save must then be refused; the indexes given since are
  // placeholders.
  const std::string& refusal() const;
  // The finished styles part (its size checked against `max_bytes`).
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bx::xlsx
