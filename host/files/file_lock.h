// FileLock: an exclusive advisory lock (flock) that writers of one file take
// on a hidden lock file beside it, ".~brivex-lock.NAME#" for NAME. When that
// name would be longer than a name in the folder may be (NAME of more than
// 240 bytes, of 255 allowed), the lock file keeps NAME's head (whole
// characters) and ends in "~", the first 32 hex digits of the SHA-256 of
// NAME and "#": every name of legal length has a lock, and two names have
// two locks.
//
// The file itself cannot carry the lock: it is replaced by a rename, and a
// writer that opens it after the rename locks another inode than one that
// opened it before. The lock file is never replaced; its holder removes it
// when it lets go, so none is left beside the file after a normal end (one
// left by a killed writer holds no lock and is taken over and removed by
// the next). A writer that locked a lock file removed meanwhile (the holder
// before it let go) sees that its lock is no longer the file's at that name
// and takes the one there now.
//
// The lock goes with the descriptor: it is let go when the FileLock ends,
// and by the system when the process dies however it ends. The descriptor is
// not inherited by child programs.
//
// Thread-compatible; two FileLocks of one file exclude each other in one
// process as in two.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/status.h"
#include "host/files/atomic_file.h"

namespace bx {

class FileLock {
 public:
  // The lock file of `file`, in its folder: ".~brivex-lock." followed by its
  // name and "#", or by the head of its name, "~", a digest of the name and
  // "#" when the name is too long for that (see above).
  static std::filesystem::path lock_path(const std::filesystem::path& file);

  // Takes the lock of `file`, waiting for another holder at most `wait`.
  // Cancelled when another still holds it then; IOError when the lock file
  // cannot be made or locked (a folder that is not writable). The message
  // names the lock file.
  static Result<FileLock> take(const std::filesystem::path& file, std::chrono::milliseconds wait);

  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file and lets the lock go.
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend class BookLock;
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();
  std::filesystem::path path_;
  int fd_ = -1;
};

// The lock of a file that its writers replace (a workbook): one for every
// name the file has. It is two locks, taken in this order:
// - the lock file of the name written (FileLock above), which writers of
//   every version take;
// - an flock on the file itself, which every name of the file (its hard
//   links, in any folder) reaches: writers through two names of one file
//   exclude each other by it. A writer that waited for it while the file
//   was replaced by a rename (the holder saved it) finds that its lock is
//   no longer on the file at that name and takes the one there now. A file
//   that does not exist (a new file) has only the first.
// Both go with the BookLock, and with the process however it ends.
class BookLock {
 public:
  // Takes both locks of `file` (its links already followed by the caller,
  // whose lock file then lies beside the file), waiting at most `wait` for
  // both together. Cancelled when another holder keeps one of them then
  // (`*file_held` tells whether it was the file's own); IOError as
  // FileLock::take.
  static Result<BookLock> take(const std::filesystem::path& file, std::chrono::milliseconds wait,
                               bool* file_held = nullptr);

  BookLock(BookLock&& o) noexcept;
  BookLock& operator=(BookLock&& o) noexcept;
  BookLock(const BookLock&) = delete;
  BookLock& operator=(const BookLock&) = delete;
  ~BookLock();

  // Whether the file itself is locked (it existed when the lock was taken).
  bool holds_file() const { return fd_ >= 0; }

 private:
  BookLock(FileLock name, int fd) : name_(std::move(name)), fd_(fd) {}
  void release();
  FileLock name_;
  int fd_ = -1;
};

// Rewrites `file` under its lock, for files several processes change in
// part (a list each adds its own entry to): takes the lock, waiting for
// another holder at most `wait`; `make` then reads the file as it is now and
// gives its new content, which is written atomically (`options`) before the
// lock is let go. No change of another writer that rewrites the file this
// way is lost. The first error (the lock's, make's or the write's) is
// returned, the file then as it was.
Status rewrite_locked(const std::filesystem::path& file, std::chrono::milliseconds wait,
                      const std::function<Result<std::string>()>& make, AtomicOptions options = {});

}  // namespace bx
