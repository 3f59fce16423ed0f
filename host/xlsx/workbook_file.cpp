#include "host/xlsx/workbook_file.h"

#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"

namespace bx {

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path) {
  return read_xlsx(path, XlsxReadOptions::from_settings());
}

Status save_workbook_as(Workbook& book, const std::filesystem::path& path) {
  Status s = write_xlsx(book, path);
  if (s.ok()) book.set_path(path);
  return s;
}

Status save_workbook(Workbook& book) {
  if (book.path().empty()) return Status::InvalidArgument("workbook has no file name yet; use save_as");
  return write_xlsx(book, book.path());
}

}  // namespace bx
