// RibbonSession: one open workbook worked on through the ribbon. A press of
// a ribbon button runs its handler (the dialog writes into the session's
// cell) or its workbook command on the workbook, and the workbook is saved
// when the press changed it: a dialog that wrote its formula or example
// sheet, a command that ran without an error box, was not cancelled (a
// question answered with Cancel, a picker closed) and did not end with
// nothing done (CommandContext::nothing_done). An example sheet becomes
// the session's cell's sheet: its cell right of the header row.
//
// The workbook is held in a BookSession (host/book_session.h): a file
// changed elsewhere since it was read or saved (a `brivex command`, a
// `brivex calc` run meanwhile) is read again before a press works on it,
// and again when it changed while a dialog was open (the dialog's formula
// or sheet is then written on what the file holds now); the dialog itself
// reads the book as the file holds it at each of its steps (the range box,
// a range's first row, OK's check); a command's changes are never saved
// over a file changed while it ran. Saves take the book's lock
// (host/book_session.h). The status line says
// "文件已在别处更改，已重新读取" then. A file that vanished or no longer
// reads shows an error box and nothing is saved.
//
// Host thread only; a press returns when its dialog or command is done.
// Failures (a cell that is no cell, a failed save, a command's error) come
// back in the outcome's message; the file on disk is then left as it was.
#pragma once

#include <functional>
#include <string>

#include "ribbon/ribbon_layout.h"

namespace bx {
class Application;
class BookSession;
}  // namespace bx

namespace bx::ribbon {

class RibbonSession {
 public:
  // REQUIRES: `book` (open in `app`) outlives the session.
  RibbonSession(Application& app, BookSession& book);

  // The cell dialogs write into, as SHEET!A1 (unqualified: the active
  // sheet). Returns "" when taken, else why not (the cell stays).
  std::string set_cell(const std::string& cell);
  const std::string& cell() const { return cell_; }
  const std::string& book_path() const { return book_path_; }

  struct Outcome {
    bool saved = false;   // the work was done: the workbook changed and saved, or a command's work outside it
    bool failed = false;  // a save, a cell or a command failed
    std::string message;  // what the status line shows (a command's failure with its cause)
  };
  Outcome press(const RibbonButton& button);

  // Shows the status texts a command sets while it runs (the ribbon
  // window's status line); none by default.
  void set_status_sink(std::function<void(const std::string&)> sink) { status_sink_ = std::move(sink); }

 private:
  Outcome press_dialog(const RibbonButton& button);
  Outcome press_command(const RibbonButton& button);
  // The file read again when it changed on disk; false (and `*out` the
  // failure, shown in an error box) when it vanished or no longer reads.
  bool refresh(Outcome* out);
  // What the outcome says before its own words: that the file was read again.
  std::string reread_note(int rereads_before) const;
  Outcome failure(std::string why);

  Application& app_;
  BookSession& book_;
  std::string book_path_;
  std::string cell_;
  std::function<void(const std::string&)> status_sink_;
};

}  // namespace bx::ribbon
