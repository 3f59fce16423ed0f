#include "host/files/file_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "host/files/digest.h"

namespace bx {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = ".~brivex-lock.";

Status lock_error(const fs::path& lock, int err) {
  return Status::IOError("cannot lock " + lock.string() + ": " + std::strerror(err));
}

// Takes an flock on `fd` before `deadline`, polled: a wait with a bound of
// its own, which a blocking flock lacks. 0, or the errno
// (EWOULDBLOCK: still held by another then).
int flock_until(int fd, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return err;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

fs::path FileLock::lock_path(const fs::path& file) {
  const fs::path folder = file.parent_path();
  const std::string name = file.filename().string();
  // The "#" at the end: no program takes it for a file of the book's kind.
  const std::string whole = kPrefix + name + "#";
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  if (whole.size() <= most) return folder / whole;
  // Too long whole: the head of the name, then a digest of all of it.
  Sha256 sha;
  sha.update(name);
  const std::string tail = "~" + sha.hex().substr(0, 32) + "#";
  const std::size_t room = most > sizeof kPrefix - 1 + tail.size() ? most - (sizeof kPrefix - 1) - tail.size() : 0;
  std::size_t head = std::min(room, name.size());
  // Cut before a character, never inside one (UTF-8 continuation bytes).
  while (head > 0 && head < name.size() && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
  return folder / (kPrefix + name.substr(0, head) + tail);
}

Result<FileLock> FileLock::take(const fs::path& file, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const fs::path path = lock_path(file);
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    // Read-only is enough for flock, and opens a lock file another user
    // left behind.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return lock_error(path, errno);
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const int err = errno;
      ::close(fd);
      return S_ISREG(held.st_mode) ? lock_error(path, err)
                                   : Status::IOError("cannot lock " + path.string() + ": not a regular file");
    }
    if (const int err = flock_until(fd, deadline); err != 0) {
      ::close(fd);
      if (err != EWOULDBLOCK) return lock_error(path, err);
      return Status::Cancelled("another writer holds " + path.string());
    }
    // Locked; ours only if it is still the lock file at that name (not one
    // its holder removed while this one waited for it).
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
      return FileLock(path, fd);
    ::close(fd);
  }
}

FileLock::FileLock(FileLock&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a writer waiting on this file then finds it
  // gone and takes the next one.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

Result<BookLock> BookLock::take(const fs::path& file, std::chrono::milliseconds wait, bool* file_held) {
  if (file_held) *file_held = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto name = FileLock::take(file, wait);
  if (!name.ok()) return name.status();
  for (;;) {
    // Not a regular file, or none: nothing to lock beyond the name (the
    // write that follows refuses what it cannot replace).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return BookLock(std::move(name).value(), -1);
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return BookLock(std::move(name).value(), -1);
    }
    if (const int err = flock_until(fd, deadline); err != 0) {
      ::close(fd);
      if (err != EWOULDBLOCK) return lock_error(file, err);
      if (file_held) *file_held = true;
      return Status::Cancelled("another writer holds " + file.string() + " itself (through another of its names)");
    }
    // Ours if the name still names that file (not one renamed over it while
    // this one waited); gone: nothing left to lock.
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0) {
      ::close(fd);
      return BookLock(std::move(name).value(), -1);
    }
    if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) return BookLock(std::move(name).value(), fd);
    ::close(fd);
  }
}

BookLock::BookLock(BookLock&& o) noexcept : name_(std::move(o.name_)), fd_(std::exchange(o.fd_, -1)) {}

BookLock& BookLock::operator=(BookLock&& o) noexcept {
  if (this != &o) {
    release();
    name_ = std::move(o.name_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

BookLock::~BookLock() { release(); }

void BookLock::release() {
  // The file's own lock first: a writer of another name that waits for it
  // may go on while this one removes its lock file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.release();
}

Status rewrite_locked(const fs::path& file, std::chrono::milliseconds wait,
                      const std::function<Result<std::string>()>& make, AtomicOptions options) {
  auto lock = FileLock::take(file, wait);
  if (!lock.ok()) return lock.status();
  auto content = make();
  if (!content.ok()) return content.status();
  return write_file_atomic(file, *content, std::move(options));
}

}  // namespace bx
