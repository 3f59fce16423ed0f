// FileLock: an exclusive advisory lock (flock) that writers of one file take
// on a hidden lock file beside it, ".~brivex-lock.NAME#" for NAME.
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

#include "core/status.h"

namespace bx {

class FileLock {
 public:
  // The lock file of `file`: ".~brivex-lock." followed by its name and "#",
  // in its folder.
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
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace bx
