// Opening and saving a Workbook as an .xlsx file: the one place the model
// meets the file format (host/xlsx/reader.h, host/xlsx/writer.h).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/status.h"
#include "host/book/workbook.h"

namespace bx {

// Reads an .xlsx file. Fails with a message naming the file when it is
// missing, not a zip, password-protected or corrupt. The limits come from the
// settings (XlsxReadOptions::from_settings()).
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path);

// The same, also giving in `*digest` the SHA-256 (hex) of exactly the bytes
// the workbook was read from: the file is opened once and read whole through
// that one descriptor, digested as it is read, and the workbook is made from
// those bytes, held in memory (a file up to the setting xlsx.in_memory_mb,
// 32 MB) or copied as they are read into a file without a name in the host's
// settings folder that only this process holds (a larger one), so a file
// swapped or rewritten at `path` meanwhile can change neither (what trust
// decisions need, host/trust.h). A file larger than the unpacking limit
// (setting xlsx.max_unpacked_mb) is refused before it is read.
//
// Test seam: with the environment variable BRIVEX_TEST_OPENED_FIFO naming a
// FIFO, the first file read this way in a process while it names that FIFO,
// once open, waits until a writer has opened that FIFO and closed it again
// (a test swaps the file in between). A larger file that cannot be copied
// (xlsx.in_memory_mb) is read into memory, with a warning in the log.
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, std::string* digest);

// Writes to a temporary file beside `path` and renames it over `path`; on
// failure the existing file is untouched. On success the workbook's path
// becomes `path`. `digest`, when given, receives the SHA-256 (hex) of the
// bytes written (XlsxWriteOptions::digest).
Status save_workbook_as(Workbook& book, const std::filesystem::path& path, std::string* digest = nullptr);
// Saves to the workbook's own path. REQUIRES: book.path() not empty (else
// InvalidArgument).
Status save_workbook(Workbook& book, std::string* digest = nullptr);

}  // namespace bx
