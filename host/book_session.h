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
// over it. The comparison is made once more right before the new file
// replaces the old, which narrows the window to the rename itself. A file
// that vanished or no longer reads is an error: nothing is saved.
//
// Every save carries the trust of the workbook (host/trust.h): when the
// bytes last read or saved are trusted, the bytes written are trusted too,
// in place or under another name; an untrusted workbook gains nothing.
//
// A symbolic link is kept: the book it points to is written (its temporary
// file beside it, renamed over it), never the link turned into a copy.
//
// Host thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/status.h"

namespace bx {
class Application;
class Workbook;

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
  // the session's).
  Status save_as(const std::filesystem::path& out);
  // Whether the last save() was refused because the file changed elsewhere.
  bool conflict() const { return conflict_; }

  // The status line's words for a file read again.
  static constexpr const char* kRereadNote = "文件已在别处更改，已重新读取";

 private:
  BookSession(Application& app, Workbook* book, std::filesystem::path path, std::string digest, bool opened);
  // The digest of what the file holds now; an error naming the file when it
  // is gone or unreadable.
  Result<std::string> disk_digest() const;
  // Writes the workbook to `target` (a link resolved); `check` may refuse
  // the temporary file just before it replaces the target.
  Status write(const std::filesystem::path& target, std::string* digest, const std::function<Status()>& check);
  void carry_trust(const std::filesystem::path& saved, const std::string& saved_digest) const;

  Application& app_;
  Workbook* book_;
  std::filesystem::path path_;
  std::string digest_;
  bool opened_;
  int rereads_ = 0;
  bool conflict_ = false;
};

}  // namespace bx
