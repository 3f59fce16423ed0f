#include "host/xlsx/workbook_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/files/digest.h"
#include "host/files/input_file.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/writer.h"

namespace bx {

namespace {

// The test seam of open_workbook(path, digest): waits for a writer of the
// FIFO to come and go.
void wait_for_test_fifo() {
  static bool waited = false;  // the first workbook read only
  const char* fifo = std::getenv("BRIVEX_TEST_OPENED_FIFO");
  if (waited || !fifo || !*fifo) return;
  waited = true;
  const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(fd);
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path) {
  return read_xlsx(path, XlsxReadOptions::from_settings());
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, std::string* digest) {
  const XlsxReadOptions opt = XlsxReadOptions::from_settings();
  const std::string name = path.string();
  auto file = InputFile::open(path, "workbook " + name);
  if (!file.ok()) return file.status();
  wait_for_test_fifo();
  // Larger than it may unpack to: refused before it is read.
  auto bytes = read_to_end(*file, "workbook " + name, opt.max_total_bytes);
  if (!bytes.ok() && bytes.status().code() == Status::Code::kInvalidArgument)
    return Status::InvalidArgument(bytes.status().message() + " (limit: setting xlsx.max_unpacked_mb)");
  if (!bytes.ok()) return bytes.status();
  auto book = read_xlsx_bytes(*bytes, name, opt);
  if (!book.ok()) return book;
  (*book)->set_path(path);
  Sha256 sha;
  sha.update(*bytes);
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
