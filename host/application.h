// The application: open workbooks, the active workbook, sheet and cell, and
// the current selection. The stand-in for the spreadsheet program's
// Application object that dialogs and workbook commands drive.
//
// Owns its workbooks. Host thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "host/book/a1.h"
#include "host/book/workbook.h"

namespace bx {

class CalcRecord;

// What is selected on the active sheet: cells, drawing objects, or a chart.
struct Selection {
  enum class Kind { kNone, kCells, kShapes, kChartArea } kind = Kind::kNone;
  std::vector<RangeRef> areas;      // kCells
  std::vector<std::string> shapes;  // kShapes / kChartArea: shape names
};

class Application {
 public:
  Application() = default;

  // Opens (or returns the already open) workbook at `path`; becomes active.
  // `digest`, when given, receives the SHA-256 of the bytes it was read from
  // (open_workbook(path, digest)), or "" for a workbook already open.
  Result<Workbook*> open(const std::filesystem::path& path, std::string* digest = nullptr);
  // Adopts a workbook; it becomes active.
  Workbook* add(std::unique_ptr<Workbook> book);
  // Closes a workbook without saving. Fails when it is not open here.
  Status close(Workbook* book);
  // Puts `fresh` in the place of `old` (the same file read again): active
  // when `old` was. Returns `fresh`; `old` is gone. REQUIRES: `old` is open
  // here.
  Workbook* replace(Workbook* old, std::unique_ptr<Workbook> fresh);

  const std::vector<std::unique_ptr<Workbook>>& workbooks() const { return books_; }
  Workbook* active_workbook() const { return active_; }
  void activate(Workbook* book) { active_ = book; }

  // Active sheet of the active workbook (nullptr when none).
  Worksheet* active_sheet() const;
  // The active cell of the active sheet.
  CellRef active_cell() const {
    Worksheet* s = active_sheet();
    return s ? s->active_cell() : active_cell_;
  }
  void set_active_cell(Worksheet* sheet, CellRef cell);

  // Application.Range(address): an address resolved on the active sheet
  // (sheet-qualified addresses on their sheet of the active workbook).
  Result<SheetRange> range(std::string_view address) const;

  const Selection& selection() const { return selection_; }
  void set_selection(Selection s) { selection_ = std::move(s); }

  // `create_sheet(name)`: a new worksheet put first in the active workbook
  // and activated. Fails on a duplicate or refused name, as Excel does.
  Result<Worksheet*> create_sheet(const std::string& name);

  // The process-wide application used by the `brivex` program.
  static Application& global();

  // What the calls of the calculation running now share
  // (host/calc/host_context.h): held by its call contexts, so it ends with
  // the last of them.
  std::weak_ptr<CalcRecord>& running_calculation() { return calculation_; }

 private:
  std::vector<std::unique_ptr<Workbook>> books_;
  Workbook* active_ = nullptr;
  CellRef active_cell_;
  Selection selection_;
  std::weak_ptr<CalcRecord> calculation_;
};

// A workbook open for one run (a subcommand working on one file): active
// from the start and, when the run opened it, closed without saving when
// this ends, so nothing written but not saved outlives the run.
class RunWorkbook {
 public:
  // Opens `path` in `app` (or takes the workbook already open there) and
  // makes it active; the open's failure otherwise.
  static Result<RunWorkbook> open(Application& app, const std::filesystem::path& path);
  RunWorkbook(RunWorkbook&& other) noexcept
      : app_(other.app_), book_(std::exchange(other.book_, nullptr)), opened_(other.opened_) {}
  RunWorkbook& operator=(RunWorkbook&&) = delete;
  ~RunWorkbook();

  Workbook* get() const { return book_; }
  Workbook* operator->() const { return book_; }

 private:
  RunWorkbook(Application& app, Workbook* book, bool opened) : app_(&app), book_(book), opened_(opened) {}
  Application* app_;
  Workbook* book_;
  bool opened_;
};

}  // namespace bx
