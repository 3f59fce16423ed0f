/*
 * Owns one read-only private mapping of a regular file: open maps the whole file and closes the
 * descriptor at once, so the object holds only the address and length, which the destructor and
 * move assignment unmap.
 */
#include "host/files/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace bx {

MappedFile::MappedFile(MappedFile&& o) noexcept
    : addr_(std::exchange(o.addr_, nullptr)), size_(std::exchange(o.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // Drops this object's own mapping before taking the other's; the self check keeps a self-move
    // from unmapping what it keeps.
    if (addr_) ::munmap(addr_, size_);
    addr_ = std::exchange(o.addr_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (addr_) ::munmap(addr_, size_);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return Status::NotFound("file not found: " + path.string());
    return Status::IOError("cannot open " + path.string() + ": " + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::IOError("not a regular file: " + path.string());
  }
  MappedFile m;
  // An empty file is not mapped (mmap refuses a zero length): the object keeps a null address and
  // size 0.
  if (st.st_size > 0) {
    void* addr = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (addr == MAP_FAILED) {
      int err = errno;
      ::close(fd);
      return Status::IOError("cannot map " + path.string() + ": " + std::strerror(err));
    }
    m.addr_ = addr;
    m.size_ = static_cast<std::size_t>(st.st_size);
  }
  ::close(fd);
  return m;
}

}  // namespace bx
