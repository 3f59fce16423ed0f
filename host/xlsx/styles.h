// The styles part of an .xlsx package (xl/styles.xml): reading cell formats
// into the model's CellStyle and differential formats (of conditional
// formats) into CfFormat, and writing them back. The writer starts from the
// file's own styles part, keeps every format it had at the same index and
// appends what the model added or changed, so fonts, borders and alignment
// the model does not hold survive a load and save.
//
// The part is scanned, never built into a tree: its lists' records are
// counted (each kind against the limit given), those the model reads are
// read one by one, and everything else (named styles, table styles,
// colours, extensions) is skipped when read and kept as text when written.
// Host thread only; failures of malformed parts fall back to defaults.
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
  // How many of each the part holds; past `max_formats` (see read_styles)
  // the lists above are left empty.
  std::size_t cell_formats = 0, differential_formats = 0;
  bool over_limit = false;
  std::string over_limit_what;  // the kind of record past the limit: "fonts", "cell formats", ...
};

// Reads a styles part; an empty or malformed text gives no formats. A part
// holding more than `max_formats` records of one kind gives none either,
// with over_limit set: the scan stops at the first record past it.
StylesRead read_styles(std::string_view xml, std::size_t max_formats = static_cast<std::size_t>(-1));

class StylesWriter {
 public:
  // `original` is the file's styles part, or "" for a new workbook (a part
  // that cannot be read, or holds more than kMaxCellFormats records of a
  // kind, is replaced by the default one, as for a new workbook).
  explicit StylesWriter(const std::string& original);
  ~StylesWriter();
  // Index of the cell format written for `style` (equal styles share one).
  int xf_for(const CellStyle& style);
  // Index of the differential format for a conditional format's settings.
  int dxf_for(const CfFormat& format);
  // The finished styles part.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bx::xlsx
