#include "host/xlsx/workbook_file.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "host/files/digest.h"
#include "host/files/input_file.h"
#include "host/files/test_fifo.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"

namespace bx {

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path) {
  return read_xlsx(path, XlsxReadOptions::from_settings());
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, std::string* digest) {
  const XlsxReadOptions opt = XlsxReadOptions::from_settings();
  const std::string name = path.string();
  auto file = InputFile::open(path, "workbook " + name);
  if (!file.ok()) return file.status();
  {
    // The first workbook read while the seam names a FIFO holds (once for
    // each FIFO named): a re-read goes on.
    static std::mutex m;
    static std::string held_at;
    const char* fifo = std::getenv("BRIVEX_TEST_OPENED_FIFO");
    bool hold = false;
    if (fifo && *fifo) {
      std::lock_guard<std::mutex> lock(m);
      hold = held_at != fifo;
      if (hold) held_at = fifo;
    }
    if (hold) hold_at_test_fifo("BRIVEX_TEST_OPENED_FIFO");
  }
  auto too_large = [&](const Status& s) {
    return Status::InvalidArgument(s.message() + " (limit: setting xlsx.max_unpacked_mb)");
  };
  Sha256 sha;
  Result<std::unique_ptr<Workbook>> book = Status::IOError("workbook " + name + " was not read");
  bool read = false;
  // A larger file is copied as it is read into a file of our own without a
  // name, and the workbook reads its parts from that copy: a part of any
  // size, stored or deflated, is never whole in memory. Where no copy can
  // be made, it is read into memory as a smaller one is.
  if (file->size() > opt.held_file_bytes) {
    auto copy = copy_to_end(*file, "workbook " + name, opt.max_total_bytes, Settings::data_dir(),
                            [&](std::string_view piece) { sha.update(piece); });
    if (!copy.ok() && copy.status().code() == Status::Code::kInvalidArgument) return too_large(copy.status());
    if (copy.ok()) {
      book = read_xlsx(std::move(*copy), name, opt);
      read = true;
    } else if (::lseek(file->fd(), 0, SEEK_SET) != 0) {
      return copy.status();
    } else {
      log::warning("workbook " + name + " is read into memory: " + copy.status().message());
      sha = Sha256();
    }
  }
  if (!read) {
    // Larger than it may unpack to: refused before it is read.
    auto bytes = read_to_end(*file, "workbook " + name, opt.max_total_bytes);
    if (!bytes.ok() && bytes.status().code() == Status::Code::kInvalidArgument) return too_large(bytes.status());
    if (!bytes.ok()) return bytes.status();
    auto file_bytes = std::make_shared<const std::string>(std::move(*bytes));
    sha.update(*file_bytes);
    book = read_xlsx_bytes(file_bytes, name, opt);
  }
  if (!book.ok()) return book;
  (*book)->set_path(path);
  *digest = sha.hex();
  return book;
}

Status save_workbook_as(Workbook& book, const std::filesystem::path& path, std::string* digest) {
  XlsxWriteOptions opt;
  opt.digest = digest;
  Status s = write_xlsx(book, path, opt);
  if (s.ok()) book.set_path(path);
  return s;
}

Status save_workbook(Workbook& book, std::string* digest) {
  if (book.path().empty()) return Status::InvalidArgument("workbook has no file name yet; use save_as");
  XlsxWriteOptions opt;
  opt.digest = digest;
  return write_xlsx(book, book.path(), opt);
}

}  // namespace bx
