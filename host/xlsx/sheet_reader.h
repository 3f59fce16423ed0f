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
// The most bytes the elements of a workbook's sheets that are kept as they
// are read (extLst, dataValidations, ..., all sheets together) may take:
// each is held whole until the book is saved.
inline constexpr std::size_t kMaxKeptElementsBytes = std::size_t{128} << 20;
// The most element records a sheet element read into a tree (merged cells,
// hyperlinks, columns, ...) may hold: a tree takes tens of bytes a record.
inline constexpr std::size_t kMaxTreeRecords = 1'000'000;
// The default longest text of a cell, a shared string or a formula (UTF-8
// bytes): far above the spreadsheet's 32,767 characters.
inline constexpr std::size_t kDefaultMaxTextBytes = std::size_t{4} << 20;
// The default of what all texts of a workbook may take together (UTF-8
// bytes; see WorkbookTexts).
inline constexpr std::size_t kDefaultMaxTextsBytes = std::size_t{128} << 20;
// The default of how many records the elements of a workbook's sheets may
// make in the model, all sheets together (see SheetReadContext).
inline constexpr std::size_t kDefaultMaxSheetRecords = 500'000;

// What the texts of a workbook take together, each held once: every
// shared-string item (one that shares an earlier item's text counts once)
// with its formatting runs, and every text a sheet gives its own cells and
// records (a cell's text, inline string, formula; a hyperlink's texts for
// each cell it covers; a conditional format's formulas and kept XML). One
// text is held to its own limit as it is read, so the total passes `max`
// by at most one text.
struct WorkbookTexts {
  std::size_t max = kDefaultMaxTextsBytes;
  std::size_t used = 0;
  // Counts `bytes` more; false once the total is past `max`.
  bool take(std::size_t bytes) {
    used += bytes;
    return used <= max;
  }
  // Whether `bytes` more would still fit.
  bool fits(std::size_t bytes) const { return bytes <= max && used <= max - bytes; }
  // "... the 256 MB all texts of a workbook may take together (limit: setting xlsx.max_texts_mb)".
  std::string words() const;
};

// What the sheet reader needs of the workbook being read.
struct SheetReadContext {
  const std::vector<Value>* shared_strings = nullptr;  // one text block each, shared by its cells
  const StylesRead* styles = nullptr;
  std::vector<int>* xf_to_style = nullptr;  // cache: file format index -> model style index (-1 unknown)
  bool date1904 = false;
  // Cells the workbook may still hold; reading stops with an error at 0.
  std::size_t cells_left = static_cast<std::size_t>(-1);
  std::size_t cells_read = 0;  // of every sheet so far
  // Formulas the workbook may still hold; reading stops with an error past
  // it (the limit it started from named in the message).
  std::size_t formulas_left = static_cast<std::size_t>(-1);
  std::size_t formulas_max = static_cast<std::size_t>(-1);
  // Bytes the sheets' elements kept as they are may still take.
  std::size_t kept_bytes_left = kMaxKeptElementsBytes;
  std::size_t kept_bytes_max = kMaxKeptElementsBytes;  // what it started from, for messages
  // The longest text a cell's value, inline string or formula may have.
  std::size_t max_text_bytes = kDefaultMaxTextBytes;
  // The texts of the workbook so far (those of the shared strings first).
  WorkbookTexts* texts = nullptr;
  // Records the elements of the sheets may still make in the model: a
  // merged area, a cell a hyperlink covers, a column given its width, a
  // range a conditional format's rule applies to (for each rule), a
  // selected area (and, counted by the reader of the package, a
  // relationship of the sheet or of its drawing, a shape of the drawing).
  // Reading stops with an error past it.
  std::size_t records_left = kDefaultMaxSheetRecords;
  std::size_t records_max = kDefaultMaxSheetRecords;  // what it started from, for messages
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
// XML or when the scanner's source fails (with its message), when an
// element kept as it is passes kMaxWholePartBytes, or all of them together
// pass what the context has left (kept_bytes_left), at a text longer
// than the context's max_text_bytes, when the workbook's texts pass what
// ctx.texts allows, and when the sheet's elements would make more records
// than the context has left (records_left). From a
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
// cells that could name them), or an item's text longer than `max_text`
// bytes (refused as it is read, never held whole), or when the items take
// the workbook's texts past what *texts (when given) allows.
Status read_shared_strings(xml::Scanner& sc, std::vector<Value>* out,
                           std::unordered_map<const std::string*, XlsxRichText>* rich = nullptr,
                           std::size_t max_items = static_cast<std::size_t>(-1),
                           std::size_t max_text = static_cast<std::size_t>(-1), WorkbookTexts* texts = nullptr);
Status read_shared_strings(std::string_view xml, std::vector<Value>* out,
                           std::unordered_map<const std::string*, XlsxRichText>* rich = nullptr,
                           std::size_t max_items = static_cast<std::size_t>(-1),
                           std::size_t max_text = static_cast<std::size_t>(-1), WorkbookTexts* texts = nullptr);

}  // namespace bx::xlsx
