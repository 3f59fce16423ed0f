// What a worksheet function or workbook command may reach of the host while it
// runs: the application (workbooks, active cell), the calling cell, settings,
// the platform services (browser, message boxes, pickers) and, for a
// function, its diagnostics sink (the log and the terminal's status line).
//
// Contexts are created by the host for one call and live until it returns
// (for streams: until the stream ends). Host thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/value.h"
#include "host/book/a1.h"
#include "host/calc/diagnostics.h"

namespace bx {

class Application;
class Workbook;
class Worksheet;
class Settings;
class Services;

// The calling cell of a worksheet function.
struct Caller {
  Workbook* book = nullptr;
  Worksheet* sheet = nullptr;
  int row = 0, col = 0;
};

// What the calls of one calculation (one `brivex calc`, one `brivex eval`)
// share: the files they saved under names they made up, so that two cells
// saving a figure in the same second do not write one file and both name it.
// Host thread only.
class CalcRecord {
 public:
  // The path (without its extension) the save `who` writes to. A made-up
  // name (a time stamp) that another save of this calculation took gets
  // "-2", "-3", ... (the first free); a name the user chose (a title) is
  // taken as it is, and replaces what another save wrote there. `who` asking
  // again (its cell calculated again) gets its earlier answer back.
  std::string save_path(const std::string& who, const std::string& path, bool made_up);

 private:
  std::map<std::string, std::string> by_who_;
  std::set<std::string> taken_;
};

class CallContext {
 public:
  virtual ~CallContext() = default;
  // The calling cell; empty for `brivex eval` without a workbook.
  virtual std::optional<Caller> caller() const = 0;
  // The application (may hold no workbook for `brivex eval`).
  virtual Application& app() = 0;
  virtual Settings& settings() = 0;
  virtual Services& services() = 0;
  // Where the function's own messages go (see host/calc/diagnostics.h); a body
  // never prints. Log only unless the host gives the call a status channel.
  virtual Diagnostics& diagnostics() { return log_only_diagnostics(); }
  // Whether functions that reach outside the workbook (FunctionSpec::
  // reaches_out) may run in this call: only when the user trusts the
  // workbook or typed the formula himself. False unless the host says so.
  virtual bool may_reach_out() const { return false; }
  // What the calls of this calculation share; a context of its own unless
  // the host says otherwise.
  virtual CalcRecord& calculation() { return own_record_; }

  // The path (without extension) a file this call saves under a name it
  // chose goes to: CalcRecord::save_path for this call's n-th save.
  std::string save_path(const std::string& path, bool made_up);

 protected:
  // A new call begins in this context (its saves are counted anew).
  void begin_call() { saves_ = 0; }

 private:
  CalcRecord own_record_;
  int saves_ = 0;
};

// The context of a workbook command: the application with its active
// workbook, and the services through which the command talks to the user.
class CommandContext {
 public:
  virtual ~CommandContext() = default;
  virtual Application& app() = 0;
  virtual Settings& settings() = 0;
  virtual Services& services() = 0;
  // A command that ends without doing its work (a capture with nothing to
  // capture) says so, with what it told the user: its caller then saves
  // nothing and reports that nothing was done. Ignored unless the host
  // asks.
  virtual void nothing_done(const std::string& why) { (void)why; }
};

}  // namespace bx
