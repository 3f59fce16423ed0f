// Reading one worksheet part of an .xlsx package into a Worksheet: the
// streaming pass over the cells and the sheet's other elements (columns,
// view, hyperlinks, conditional formats); everything else is kept raw in the
// sheet's XlsxSheetState. Used by the .xlsx reader. Host thread only.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/status.h"
#include "host/book/workbook.h"
#include "host/xlsx/package.h"
#include "host/xlsx/styles.h"
#include "host/xlsx/xml_scan.h"

namespace bx::xlsx {

// The most bytes of a part, or of a sheet's element, read whole into a tree
// or a list of records (relationships, drawings, merged cells, conditional
// formats, hyperlinks, columns, views), which take several times their size:
// real ones take a few megabytes.
inline constexpr std::size_t kMaxWholePartBytes = std::size_t{32} << 20;

// What the sheet reader needs of the workbook being read.
struct SheetReadContext {
  const std::vector<Value>* shared_strings = nullptr;  // one text block each, shared by its cells
  const StylesRead* styles = nullptr;
  std::vector<int>* xf_to_style = nullptr;  // cache: file format index -> model style index (-1 unknown)
  bool date1904 = false;
  // Cells the workbook may still hold; reading stops with an error at 0.
  std::size_t cells_left = static_cast<std::size_t>(-1);
  // Where inline strings with formatting runs are recorded (none: dropped).
  std::unordered_map<const std::string*, XlsxRichText>* rich_texts = nullptr;
  // The cell metadata indices (`cm`) that mark a dynamic-array formula
  // (host/xlsx/cell_metadata.h); none when null. An array formula carrying
  // one is read as a spill anchor (Cell::dynamic_array), any other as a
  // fixed-area array formula.
  const std::set<long long>* dynamic_cms = nullptr;
};

// Parses the sheet XML into `ws`; the sheet's relationships are `rels`.
// Cell metadata the model does not use is recorded in st.cell_metadata
// (already resolved by the caller). Corruption (naming `part`) on malformed
// XML or when the scanner's source fails (with its message). From a
// scanner over a source, the part is never whole in memory: only the token
// being read and the raw elements kept for the writer are.
Status read_sheet(xml::Scanner& sc, const std::string& part, const std::vector<XlsxRel>& rels,
                  SheetReadContext& ctx, Worksheet& ws, XlsxSheetState& st);
Status read_sheet(std::string_view xml, const std::string& part, const std::vector<XlsxRel>& rels,
                  SheetReadContext& ctx, Worksheet& ws, XlsxSheetState& st);

// Shared strings part -> text values (rich text runs joined, phonetic runs
// left out), appended to *out; a cell that names one copies the value and so
// shares its text. Items made of formatting runs are recorded in *rich
// (when given) under their value's text. Items equal to one read shortly
// before (same text, same runs) share its value. Corruption on malformed
// XML, a failing source, or more than `max_items` items (no more than the
// cells that could name them).
Status read_shared_strings(xml::Scanner& sc, std::vector<Value>* out,
                           std::unordered_map<const std::string*, XlsxRichText>* rich = nullptr,
                           std::size_t max_items = static_cast<std::size_t>(-1));
Status read_shared_strings(std::string_view xml, std::vector<Value>* out,
                           std::unordered_map<const std::string*, XlsxRichText>* rich = nullptr,
                           std::size_t max_items = static_cast<std::size_t>(-1));

}  // namespace bx::xlsx
