// Writing one worksheet of the model as a worksheet part of an .xlsx
// package: cells (shared strings, numbers, booleans, errors, formulas with
// cached values, array formulas), column widths and row heights, the sheet
// view, hyperlinks, conditional formats and the drawing reference, with the
// raw elements the reader kept put back in their schema order. Used by the
// .xlsx writer. Host thread only; cannot fail.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/workbook.h"
#include "host/xlsx_package.h"
#include "host/xlsx_styles.h"

namespace bx::xlsx {

// The workbook's shared string table being built.
class SharedStrings {
 public:
  // Index of `s`; the view must stay valid until the table is written.
  std::size_t add(std::string_view s);
  std::size_t count() const { return refs_; }
  void reserve(std::size_t n) { index_.reserve(n); }
  std::string xml() const;

 private:
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> strings_;
  std::vector<std::string> owned_;
  std::size_t refs_ = 0;
};

struct SheetWriteContext {
  StylesWriter* styles = nullptr;
  SharedStrings* strings = nullptr;
  const Workbook* book = nullptr;
  std::vector<int> xf_of_style;       // model style -> written format (-1 unknown)
  std::vector<int> date_xf_of_style;  // same, for date values under a non-date format
  // Gives an unused package path for a new part ("xl/drawings/drawing", ".xml").
  std::function<std::string(const std::string& stem, const std::string& ext)> new_part;
};

struct SheetWriteResult {
  std::string xml;
  std::vector<XlsxRel> rels;
  std::string drawing_part;  // "" when the sheet has no shapes
  std::string drawing_xml;
  // Further parts: the media of pictures made here and, with them, the
  // drawing's relationships; `media_types` maps their extensions to types.
  std::vector<std::pair<std::string, std::string>> extra_parts;
  std::map<std::string, std::string> media_types;
};

SheetWriteResult write_sheet(const Worksheet& ws, bool active, const std::string& part, SheetWriteContext& ctx);

}  // namespace bx::xlsx
