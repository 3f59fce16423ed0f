// Reading .xlsx workbooks into the workbook model.
//
// Reads sheet order and names (chart sheets included), shared and inline
// strings, numbers, booleans, errors, formulas with their cached values
// (shared formulas expanded, array formulas with their ranges), number
// formats (a number under a date format reads as a date), the formatting the
// model keeps, column widths and row heights, hyperlinks, conditional
// formats and the anchors of charts, pictures and shapes. Everything else in
// the package is kept (Workbook::package, Worksheet::file_state) and written
// back unchanged by the writer.
//
// Failures come back as a Status whose message names the file: missing
// (NotFound), password-protected or an old .xls (Unsupported: an OLE compound
// document), not a zip or a broken package (Corruption). The file is only
// read (and, for the parts carried unread, kept open while the workbook
// lives: a save copies them from it). Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"
#include "host/book/workbook.h"
#include "host/files/input_file.h"
#include "host/settings.h"

namespace bx {

// Limits that keep a hostile or broken file from taking the machine's
// memory; the defaults let real workbooks of a million rows through.
struct XlsxReadOptions {
  // Refuse packages whose parts unpack to more than this (zip bombs).
  std::size_t max_total_bytes = std::size_t{1} << 30;
  // Refuse workbooks holding more cells than this (all sheets together),
  // and shared-string tables of more items: an item no cell can name is
  // only memory taken.
  std::size_t max_cells = kDefaultMaxCells;
  // Refuse a styles part larger than this: it is read whole, as a tree of
  // its elements (many times its own size), and again to be written.
  std::size_t max_styles_bytes = std::size_t{32} << 20;
  // Refuse a workbook holding a text longer than this (UTF-8 bytes): a
  // shared string, an inline string, a cell's value or formula. Checked as
  // the text is unpacked, so one text of a gigabyte is never held. Far
  // above the 32,767 characters a cell holds in the spreadsheet program.
  std::size_t max_text_bytes = std::size_t{4} << 20;
  // Bytes all texts of the workbook may take together (xlsx::WorkbookTexts:
  // shared strings, the cells' own texts and formulas, the texts of the
  // sheets' records): texts each within max_text_bytes add up.
  std::size_t max_texts_bytes = std::size_t{128} << 20;
  // Formulas the workbook may hold, all sheets together (a cell naming a
  // shared formula counts as one): each costs its cell, its text and its
  // place in the calculation, far more than the few bytes a file spends on
  // a cell naming a shared formula.
  std::size_t max_formulas = kDefaultMaxFormulas;
  // Records the elements of all sheets may make in the model together
  // (merged areas, cells a hyperlink covers, column widths, a conditional
  // format's ranges for each rule, selected areas, the relationships of a
  // sheet and of its drawing, drawn shapes).
  std::size_t max_sheet_records = 500'000;
  // Bytes the elements of all sheets kept as they are read (extLst, ...)
  // may take together (xlsx::kMaxKeptElementsBytes).
  std::size_t max_kept_bytes = std::size_t{128} << 20;
  // The size of a file up to which open_workbook(path, digest), which needs
  // the very bytes it read, holds them in memory; a larger file is copied as
  // it is read into a file of its own without a name, and read from there.
  std::size_t held_file_bytes = std::size_t{32} << 20;
  // Bytes of a sheet or shared-strings part unpacked and scanned at a time:
  // those parts are never whole in memory. (Tests set it tiny, so that tags,
  // texts and characters fall across pieces.)
  std::size_t piece_bytes = std::size_t{256} << 10;

  // The defaults, overridden by the settings `xlsx.max_unpacked_mb`,
  // `xlsx.max_styles_mb`, `xlsx.max_text_mb`, `xlsx.max_texts_mb`,
  // `xlsx.max_sheet_records`, `xlsx.max_cells`, `xlsx.max_formulas` and
  // `xlsx.in_memory_mb` when they hold positive numbers (limit_setting: a
  // number too large to count is no limit).
  static XlsxReadOptions from_settings();
};

Result<std::unique_ptr<Workbook>> read_xlsx(const std::filesystem::path& path, const XlsxReadOptions& options = {});

// Reads the package of an open file, taken over: it stays open while the
// workbook lives (a save copies the parts carried unread from it), and its
// parts are read from it as they are needed. `name` names it in messages;
// the workbook's path is left empty.
Result<std::unique_ptr<Workbook>> read_xlsx(InputFile file, const std::string& name,
                                            const XlsxReadOptions& options = {});

// Reads a package held in memory; `name` names it in messages. The workbook's
// path is left empty. The workbook keeps the bytes (the parts it carries
// unread are copied from them when it is saved): the first form copies them.
Result<std::unique_ptr<Workbook>> read_xlsx_bytes(std::string_view bytes, const std::string& name,
                                                  const XlsxReadOptions& options = {});
Result<std::unique_ptr<Workbook>> read_xlsx_bytes(std::shared_ptr<const std::string> bytes, const std::string& name,
                                                  const XlsxReadOptions& options = {});

// Reads a package already unpacked: part name -> bytes (what the zip holds).
Result<std::unique_ptr<Workbook>> read_xlsx_parts(std::map<std::string, std::string> parts, const std::string& name,
                                                  const XlsxReadOptions& options = {});

}  // namespace bx
