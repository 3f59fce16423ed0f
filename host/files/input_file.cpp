/*
 * Opens regular files for reading and reads or copies them under a byte limit. InputFile owns a
 * read-only descriptor and the size fstat reported at open. open() turns away folders, pipes,
 * sockets and devices. read_to_end() and read_input_file() read from the descriptor's current
 * offset into a string. copy_to_end() streams the file into a nameless file inside a private
 * folder, handing each piece to a callback, and returns that copy rewound to its start.
 */
#include "host/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/files/private_files.h"

namespace bx {

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    // The moved-from object is left at -1, so its destructor does not close the descriptor now
    // owned here.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InputFile> InputFile::open(const std::filesystem::path& path, const std::string& what) {
  // O_NONBLOCK keeps the open of a FIFO that has no writer from blocking; the flag is cleared
  // below once the file is known to be regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Status::NotFound("cannot open " + what + ": no such file");
    if (err == EISDIR) return Status::InvalidArgument("cannot open " + what + ": it is a folder");
    return Status::IOError("cannot open " + what + ": " + std::strerror(err));
  }
  // From here `f` owns the descriptor, so every early return below closes it through the
  // destructor.
  InputFile f;
  f.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::IOError("cannot open " + what + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Status::InvalidArgument("cannot open " + what + ": it is a folder");
  if (!S_ISREG(st.st_mode))
    return Status::InvalidArgument("cannot open " + what + ": not a regular file (a pipe, socket or device)");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The size is only a snapshot from fstat. The file may grow afterwards, which is why the readers
  // also count the bytes they actually read.
  f.size_ = static_cast<std::size_t>(st.st_size);
  return f;
}

namespace {

Status too_large(const std::string& what, std::size_t max_bytes) {
  // Whole MiB, rounded down: a limit of 3,145,728 bytes reads "3 MB".
  return Status::InvalidArgument(what + " is larger than " + std::to_string(max_bytes >> 20) + " MB; refused");
}

}  // namespace

Result<std::string> read_input_file(const std::filesystem::path& path, const std::string& what, std::size_t max_bytes) {
  auto f = InputFile::open(path, what);
  if (!f.ok()) return f.status();
  return read_to_end(*f, what, max_bytes);
}

Result<std::string> read_to_end(const InputFile& f, const std::string& what, std::size_t max_bytes) {
  // The recorded size allows an early refusal. The check inside the loop still catches a file that
  // grew after it was opened.
  if (f.size() > max_bytes) return too_large(what, max_bytes);
  std::string out;
  out.reserve(std::min(f.size(), max_bytes));
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(f.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("cannot read " + what + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large(what, max_bytes);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// A file of `folder` without a name, open for reading and writing; -1 with
// errno set when it cannot be made.
int nameless_file(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only an O_TMPFILE the folder or kernel cannot do falls back to a named temporary file; other
  // errors are returned as they are.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  std::string name = (folder / ".brivex-copy-XXXXXX").string();
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  // Unlinking at once leaves only the descriptor, so the copy disappears when it is closed.
  if (made >= 0) ::unlink(name.c_str());
  return made;
}

}  // namespace

Result<InputFile> copy_to_end(const InputFile& file, const std::string& what, std::size_t max_bytes,
                              const std::filesystem::path& folder,
                              const std::function<void(std::string_view)>& each) {
  if (file.size() > max_bytes) return too_large(what, max_bytes);
  if (Status s = create_private_folders(folder); !s.ok()) return s;
  InputFile copy;
  copy.fd_ = nameless_file(folder);
  if (copy.fd_ < 0) return Status::IOError("cannot make a file in " + folder.string() + ": " + std::strerror(errno));
  auto cannot_write = [&] {
    return Status::IOError("cannot write in " + folder.string() + ": " + std::strerror(errno));
  };
  std::string buf(std::size_t{1} << 20, '\0');
  while (true) {
    ssize_t n = ::read(file.fd(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("cannot read " + what + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    // The limit is checked before `each` sees the piece, so the callback never receives bytes
    // beyond max_bytes.
    if (copy.size_ + static_cast<std::size_t>(n) > max_bytes) return too_large(what, max_bytes);
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    each(piece);
    for (std::size_t done = 0; done < piece.size();) {
      ssize_t w = ::write(copy.fd_, piece.data() + done, piece.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return cannot_write();
      done += static_cast<std::size_t>(w);
    }
    copy.size_ += piece.size();
  }
  // The copy is rewound so the caller's next read, such as read_to_end(), starts at its first
  // byte.
  if (::lseek(copy.fd_, 0, SEEK_SET) != 0) return cannot_write();
  return copy;
}

}  // namespace bx
