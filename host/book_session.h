// BookSession: a workbook file held open by one writer across a wait (the
// ribbon window between presses, a dialog a person fills, a command that
// asks, a calculation whose streams run), and the one way such a writer
// saves it.
//
// The session remembers the SHA-256 of the bytes it last read or saved.
// Before a change is made (refresh()) and again before it is written
// (save()), the file on disk is compared with them: a file changed
// elsewhere meanwhile (another `brivex command`, a `brivex calc`) is read
// again, and the writer's change is made on what is there now, never saved
// over it. A save under another name that names the file read (however it
// is spelt: "./book.xlsx", an absolute path, a link to it) is a save in
// place, compared as one.
//
// Every brivex writer of a book (the ribbon, a dialog, a command, a
// calculation in place or with -o, the demo) takes one lock for it, an
// advisory lock on the hidden file ".~brivex-lock.NAME#" beside the book
// (beside the book a link points to, whatever name the link has; a name
// too long for that is shortened, host/files/file_lock.h) and on the book
// file itself (shared by all its names), from its last
// look at the file through the rename: the new file is written and
// flushed first, then the lock is taken and the file compared once more.
// A file found changed (then, or already before the write) is read again,
// and the change made again and written, while the lock is held, so no
// other brivex writer comes in between. A lock another writer keeps
// longer than the setting `book.lock_wait_seconds` (default 10) is an error
// naming the book: nothing is saved. The lock file is removed when the lock
// is let go; the system lets it go when a writer dies. A file that vanished
// or no longer reads is an error: nothing is saved.
//
// A book that may not be written (write_protected(), host/files/
// atomic_file.h: no write permission for this user, or none for anybody) is
// never saved over, though its folder would allow the rename: every save
// onto it is refused with "工作簿 NAME 是只读文件；未保存", before anything
// is written and again under the lock. So is a save that cannot happen:
// the book's folder missing, not a folder, or not writable here (a
// read-only file system), or the name taken by a folder or a FIFO
// ("工作簿 NAME 无法保存：文件夹 DIR 不可写入（没有写入权限）；未保存").
// check_writable() lets a writer say so before it starts.
//
// Every save carries the trust of the workbook (host/trust.h): when the
// bytes last read or saved are trusted, the bytes written are trusted too,
// in place or under another name; an untrusted workbook gains nothing. The
// trust entry is written before the book's lock is let go, so another
// writer of the book, which reads it only under that lock, finds it.
//
// A save whose parts all come out as the file read holds them (nothing
// changed) leaves the file as it is: no rename, no new times.
//
// One book is one file, however it is named: the names of one file (hard
// links, symbolic links, spellings of its path) are told by its identity
// (device and inode, host/files/file_identity.h), and its lock (a BookLock,
// host/files/file_lock.h) is taken on the file itself besides the lock file
// of the name written, so writers through two names exclude each other. A
// file of several names is written in place (XlsxWriteOptions::keep_links)
// and stays one file.
//
// A symbolic link is kept: the book it points to is written (its temporary
// file beside it, renamed over it), never the link turned into a copy.
//
// Test seams (host/files/test_fifo.h), each held once per process, with
// the book's lock held: BRIVEX_TEST_SAVE_LOOKED_FIFO after the last look
// before the rename, BRIVEX_TEST_SAVE_REREAD_FIFO after a re-read of a
// changed file before the change is made again.
//
// Host thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/status.h"
#include "host/files/file_identity.h"

namespace bx {
class Application;
class Settings;
class Workbook;

// How long a save waits for another writer's lock on the book: the setting
// `book.lock_wait_seconds` (a number from 0), else 10.
inline constexpr int kDefaultLockWaitSeconds = 10;
int lock_wait_seconds(const Settings& settings);

// The message of a save to `book` (a link followed) that cannot happen (see
// above: "工作簿 BOOK 是只读文件；未保存", a folder missing or not
// writable); ok when it can as far as can be told before writing.
Status check_book_writable(const std::filesystem::path& book);

// Writes `book` to `out` as a new file (a workbook made here, a calculation
// saved under another name): refused when `out` cannot be written
// (check_book_writable()); under the lock of the book at `out` (a link's
// book), which keeps another brivex writer of it out while this one
// replaces it. `digest`, when given, receives the SHA-256 of the bytes
// written; `saved_under_lock`, when given, is called with it once they are
// in place, the lock still held.
Status save_book_as(const Workbook& book, const std::filesystem::path& out, std::string* digest = nullptr,
                    const std::function<void(const std::string& digest)>& saved_under_lock = {});

class BookSession {
 public:
  // Reads `path` into `app` (a workbook already open there is taken as it
  // is, compared with what is on disk from now on); it becomes active. The
  // open's failure otherwise.
  static Result<std::unique_ptr<BookSession>> open(Application& app, const std::filesystem::path& path);
  // Closes the workbook without saving when the session opened it.
  ~BookSession();
  BookSession(const BookSession&) = delete;
  BookSession& operator=(const BookSession&) = delete;

  // The workbook: another one after the file was read again (pointers into
  // the one before, its sheets included, are then invalid).
  Workbook* book() const { return book_; }
  const std::filesystem::path& path() const { return path_; }
  // The SHA-256 of the bytes last read or saved.
  const std::string& digest() const { return digest_; }
  // How many times the file was read again because it changed elsewhere.
  int rereads() const { return rereads_; }

  // Reads the file again when it changed on disk since it was last read or
  // saved here; returns whether it did. The active sheet (by name) and its
  // active cell stay when the sheet is still there. A file that vanished or
  // no longer reads as a workbook: the error, and the copy held stays.
  Result<bool> refresh();

  // What save() does when the file changed elsewhere since it was read or
  // saved: make the writer's change again on the workbook read anew (its
  // Status ends the save when not ok).
  using ApplyAgain = std::function<Status()>;

  // Saves the workbook over its file. When the file changed elsewhere, it
  // is read again and, given `apply_again`, the change is made again there
  // and saved; without it nothing is saved (conflict() then tells so, and
  // the workbook held is the one read anew). A file that vanished or no
  // longer reads: the error, nothing saved.
  Status save(const ApplyAgain& apply_again = {});
  // Saves to `out` instead (the file of the session is left alone and stays
  // the session's), as save_book_as() does. When `out` names the book
  // (names_book()), this is save() itself.
  Status save_as(const std::filesystem::path& out);
  // Whether `out` names the book of the session: the same path once links
  // and "." resolved, or the same file (its identity) as the one read or the
  // one at the session's path now. Empty: the session's own path.
  bool names_book(const std::filesystem::path& out) const;
  // Whether the book a save would replace (the session's own, or `out`)
  // may be written: check_book_writable().
  Status check_writable(const std::filesystem::path& out = {}) const;
  // Whether the last save() was refused because the file changed elsewhere.
  bool conflict() const { return conflict_; }

  // The status line's words for a file read again.
  static constexpr const char* kRereadNote = "文件已在别处更改，已重新读取";

 private:
  BookSession(Application& app, Workbook* book, std::filesystem::path path, std::string digest, bool opened);
  // The digest of what the file holds now; an error naming the file when it
  // is gone or unreadable.
  Result<std::string> disk_digest() const;
  // Writes the workbook to `target` (a link already resolved); `check` may
  // refuse the temporary file just before it replaces the target.
  // `*unchanged` tells when nothing was written because nothing changed
  // (XlsxWriteOptions::unchanged).
  Status write(const std::filesystem::path& target, std::string* digest, const std::function<Status()>& check,
               bool* unchanged);
  void carry_trust(const std::filesystem::path& saved, const std::string& saved_digest) const;

  Application& app_;
  Workbook* book_;
  std::filesystem::path path_;
  std::string digest_;
  bool opened_;
  // The identity of the file last read, when it is known.
  std::optional<FileIdentity> read_identity_;
  int rereads_ = 0;
  bool conflict_ = false;
};

}  // namespace bx
