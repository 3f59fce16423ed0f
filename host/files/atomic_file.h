// Atomic file writing: the one way every part of brivex writes an output file
// (workbooks, chart pages, pictures, downloads, updater files).
//
// The content goes to a hidden temporary file in the target's own folder
// (".brivex-tmp-XXXXXX", a fixed short name, so a target name of legal length
// never makes the temporary name too long), is flushed to disk, given the
// mode of the file it replaces (or the mode asked for, or 0666 minus the
// umask), and renamed over the target; then the folder is flushed. A reader
// sees the old file or the complete new one, never half of it, and any
// failure leaves the target as it was and removes the temporary file.
//
// A target that exists and is not a regular file (a folder, a device node, a
// FIFO) is refused; a symbolic link to a regular file is replaced by the new
// file (the link itself, not what it points to). A target of several names
// (hard links) is rewritten in place when asked (AtomicOptions::keep_links):
// the new content, complete and flushed beside it first, is copied into the
// file itself, so every name keeps naming one file. Each new AtomicFile also
// removes temporary files of ours older than an hour from the same folder:
// they are left only by a writer that was killed mid-way.
//
// Thread-compatible: one AtomicFile per writer; several may target different
// (or the same) files at once: the last commit wins, each is complete.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx {

struct AtomicOptions {
  // The new file's permission bits; unset: those of the file it replaces,
  // else 0666 minus the process umask.
  std::optional<mode_t> mode;
  // Access and modification times for the new file (the updater keeps a
  // script's times); unset: the time of writing.
  struct Times {
    timespec access, modification;
  };
  std::optional<Times> times;
  // Called with the temporary file, flushed and given its mode, just before
  // it replaces the target (a writer's last look at the target, under a lock
  // it takes there); a non-ok Status abandons the write and is returned.
  std::function<Status(const std::filesystem::path& temp)> before_rename;
  // A target that is a regular file of several names (hard links) keeps
  // them: instead of the rename, the temporary file's content is copied
  // into the target itself (room for it taken first, so a full disk stops
  // it before anything is changed), which is flushed; its mode and owner
  // stay (`mode` is not applied then). Readers may see the copy half done,
  // and should it fail half way, the complete new content stays in the
  // temporary file, which the error names. A target of one name, or a
  // symbolic link, is renamed over as always.
  bool keep_links = false;
};

// 0666 minus the process umask: the mode of new content that must not take
// over the permissions of the file it replaces (a download over an
// executable is not executable).
mode_t default_file_mode();

class AtomicFile {
 public:
  // Creates the temporary file beside `target`. Fails (IOError naming the
  // target) when the folder is missing or not writable, or when `target`
  // exists and is not a regular file.
  static Result<AtomicFile> create(const std::filesystem::path& target, AtomicOptions options = {});

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without a successful commit(), the temporary file is removed.
  ~AtomicFile();

  // Appends `data`. After a failure every later write and commit fails too.
  Status write(std::string_view data);
  // The temporary file, for libraries that write a path themselves (libzip
  // may even replace it with a file of its own; commit() flushes whatever
  // file is at this path then).
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  // The temporary file created, open (read and write) until commit() or
  // abandon(), else -1: what was written can be read back through it, from
  // the file created here whatever has been put at temp_path() since.
  int fd() const { return fd_; }
  // Bytes written through write().
  std::uint64_t size() const { return written_; }

  // Flushes, sets mode (and times), calls before_rename, renames over the
  // target and flushes the folder. REQUIRES: not committed or abandoned yet.
  Status commit();
  // Removes the temporary file now; the target is untouched.
  void abandon();

 private:
  AtomicFile() = default;
  void close_fd();
  // The commit of a target of several names: the temporary file's content
  // copied into the target, open at `target_fd` (taken over).
  Status copy_into(int target_fd);
  std::filesystem::path target_;
  std::filesystem::path temp_;
  AtomicOptions options_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  Status failed_;
  bool done_ = true;
};

// The system calls a commit makes durable with: flushing the temporary
// file, renaming it, flushing the folder. Replaceable so that a test can see
// their order and what each applied to (tests wrap the real calls, which
// stay the defaults; nothing else sets them). Not thread-safe to change.
struct AtomicFileCalls {
  int (*fsync)(int fd) = ::fsync;
  int (*rename)(const char* from, const char* to) = ::rename;
};
AtomicFileCalls& atomic_file_calls();

// Writes the whole of `data` to `target` atomically (AtomicFile in one call).
Status write_file_atomic(const std::filesystem::path& target, std::string_view data, AtomicOptions options = {});

// Whether `target` may be replaced by an atomic write: it does not exist, or
// it is a regular file or a link to one. The error names the target.
Status check_replaceable(const std::filesystem::path& target);

// Why an atomic write to `target` (a link followed) cannot happen, known
// before anything is written: kOk when it can as far as this process can
// tell (the rename may still fail, a disk fill up).
struct WriteBlock {
  enum class Kind {
    kOk,
    kFolderMissing,      // `folder` does not exist
    kNotAFolder,         // `folder` is not a folder (a path through a file)
    kFolderNotWritable,  // `folder` may not be written here (`error`: EACCES, EROFS ...)
    kIsFolder,           // the target is a folder
    kNotRegular,         // the target is a FIFO, a device, a socket
    kWriteProtected,     // write_protected(target)
    kUnreachable,        // the target cannot be looked at (`error`)
  };
  Kind kind = Kind::kOk;
  std::filesystem::path folder;  // the folder the temporary file would go to
  int error = 0;
  bool ok() const { return kind == Kind::kOk; }
};
WriteBlock check_write_target(const std::filesystem::path& target);

// Whether `file` (a link followed) is a regular file that may not be
// written: this process lacks write permission for it, or none is set for
// anybody (a file made read-only, which even the superuser's writers leave
// as it is). False when it does not exist.
bool write_protected(const std::filesystem::path& file);

// Removes files named like our temporaries (".brivex-tmp-*") older than
// `max_age_seconds` from `folder`; errors are ignored. Returns how many.
int remove_stale_temporaries(const std::filesystem::path& folder, long max_age_seconds = 3600);

}  // namespace bx
