// Opening and saving a Workbook as an .xlsx file: the one place the model
// meets the file format (host/xlsx/reader.h, host/xlsx/writer.h).
#pragma once

#include <filesystem>
#include <memory>

#include "core/status.h"
#include "host/book/workbook.h"

namespace bx {

// Reads an .xlsx file. Fails with a message naming the file when it is
// missing, not a zip, password-protected or corrupt. The limits come from the
// settings (XlsxReadOptions::from_settings()).
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path);

// Writes to a temporary file beside `path` and renames it over `path`; on
// failure the existing file is untouched. On success the workbook's path
// becomes `path`.
Status save_workbook_as(Workbook& book, const std::filesystem::path& path);
// Saves to the workbook's own path. REQUIRES: book.path() not empty (else
// InvalidArgument).
Status save_workbook(Workbook& book);

}  // namespace bx
