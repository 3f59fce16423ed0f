// Writing the workbook model as an .xlsx package.
//
// Writes every sheet (cells, formulas with cached values, array formulas,
// styles, column widths, row heights, hyperlinks, conditional formats,
// shapes), the workbook part, styles and shared strings, and copies the
// parts the reader kept (charts, images, themes, comments, chart sheets...)
// unchanged. The result opens in LibreOffice without repair and reads in
// openpyxl.
//
// Saving is atomic: the package is written to a temporary file in the target
// folder, flushed to disk and renamed over the target; on any failure the
// temporary file is removed and an existing target is left untouched. The
// Status names the file. Host thread only (reads the model).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "host/book/workbook.h"

namespace bx {

struct XlsxWriteOptions {
  // zlib level for the parts (1 fastest .. 9 smallest). The default favours
  // speed: files come out about a quarter larger than at level 6, written in
  // a third of the time.
  int compression_level = 1;
  // Called with the finished temporary file, flushed to disk and digested,
  // just before it replaces the target (AtomicOptions::before_rename); a
  // non-ok Status aborts the save (the temporary file is removed).
  std::function<Status(const std::filesystem::path& temp)> before_rename;
  // When set, receives the SHA-256 (hex) of the package written, read back
  // through the temporary file's own descriptor before it replaces the
  // target (AtomicFile::fd()): the digest of these bytes, whatever another
  // process may put at the path.
  std::string* digest = nullptr;
  // When set: a book whose parts all come out as the package it was read
  // from holds them, byte for byte, with no part added or dropped, is not
  // written (the temporary file is dropped, before_rename is not called,
  // the target stays as it is) and *unchanged is set true; false otherwise.
  // Each part is compared as it is made, up to its first difference.
  bool* unchanged = nullptr;
  // A target of several names (hard links) is rewritten in place, so every
  // name keeps naming the one book (AtomicOptions::keep_links).
  bool keep_links = true;
  // Bytes the parts may unpack to together: a save past it is refused as
  // soon as it passes, nothing written (the book on disk stays as it was),
  // since no reader would take the file (XlsxReadOptions::max_total_bytes;
  // 0: that limit as the settings give it, `xlsx.max_unpacked_mb`).
  std::uint64_t max_unpacked_bytes = 0;
};

Status write_xlsx(const Workbook& book, const std::filesystem::path& path, const XlsxWriteOptions& options = {});

// The package's parts (name, bytes) in writing order; what write_xlsx zips.
Result<std::vector<std::pair<std::string, std::string>>> build_xlsx_parts(const Workbook& book);

}  // namespace bx
