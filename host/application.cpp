/*
 * Manages the program's open workbooks and the active workbook, sheet, cell and selection, and
 * lets a single run borrow a workbook. `open` compares canonical paths so a file already open is
 * reused and made active rather than read again. New workbooks enter through `add`, which makes
 * them active. `close` and `replace` keep `active_` pointing into `books_` or at null.
 * `RunWorkbook::open` counts the workbooks before and after opening to learn whether it must close
 * the book when it ends.
 */
#include "host/application.h"
#include "host/xlsx/workbook_file.h"

#include <system_error>

namespace bx {

namespace {

// Lets two spellings of one file compare equal; when canonicalising fails, the path is compared
// exactly as given.
std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

Result<Workbook*> Application::open(const std::filesystem::path& path, std::string* digest) {
  // Cleared first, so a workbook found already open leaves the digest empty.
  if (digest) digest->clear();
  auto want = canonical_or_self(path);
  for (const auto& b : books_)
    if (!b->path().empty() && canonical_or_self(b->path()) == want) {
      active_ = b.get();
      return b.get();
    }
  // A workbook too large for the memory left is refused like a broken one:
  // the caller reports it (a command skips it) instead of the program aborting.
  Result<std::unique_ptr<Workbook>> book = Status::IOError("");
  try {
    book = digest ? open_workbook(path, digest) : open_workbook(path);
  } catch (const std::bad_alloc&) {
    return Status::IOError("cannot open workbook " + path.string() + ": not enough memory to read it");
  }
  if (!book.ok()) return book.status();
  return add(std::move(book).value());
}

Workbook* Application::add(std::unique_ptr<Workbook> book) {
  books_.push_back(std::move(book));
  active_ = books_.back().get();
  // The application's own active cell follows the newly adopted workbook's active sheet.
  if (Worksheet* s = active_->active_sheet()) active_cell_ = s->active_cell();
  return active_;
}

Status Application::close(Workbook* book) {
  for (auto it = books_.begin(); it != books_.end(); ++it) {
    if (it->get() != book) continue;
    // Erasing the owning pointer destroys the workbook, so `book` must not be used after this.
    books_.erase(it);
    // The last-added remaining workbook becomes active, or none when the list is now empty.
    if (active_ == book) active_ = books_.empty() ? nullptr : books_.back().get();
    return Status::Ok();
  }
  return Status::NotFound("workbook is not open");
}

Workbook* Application::replace(Workbook* old, std::unique_ptr<Workbook> fresh) {
  // Taken before the move, because `fresh` is null once it has been moved into the list.
  Workbook* now = fresh.get();
  for (auto& b : books_)
    if (b.get() == old) {
      b = std::move(fresh);
      break;
    }
  if (fresh) books_.push_back(std::move(fresh));  // `old` was not here after all
  if (active_ == old) active_ = now;
  return now;
}

Result<RunWorkbook> RunWorkbook::open(Application& app, const std::filesystem::path& path) {
  const std::size_t before = app.workbooks().size();
  auto book = app.open(path);
  if (!book.ok()) return book.status();
  // The count only grows when `app.open` read a new file; for a workbook already open the flag is
  // false and the destructor leaves it open.
  return RunWorkbook(app, *book, app.workbooks().size() > before);
}

RunWorkbook::~RunWorkbook() {
  // A moved-from object has a null `book_`, so only one of a pair closes the workbook.
  if (book_ && opened_) (void)app_->close(book_);
}

Worksheet* Application::active_sheet() const { return active_ ? active_->active_sheet() : nullptr; }

void Application::set_active_cell(Worksheet* sheet, CellRef cell) {
  if (sheet) {
    Workbook* book = sheet->workbook();
    book->activate(sheet);
    active_ = book;
    sheet->set_active_cell(cell);
    // Clears the sheet's stored selection; the application's selection is set to the single active
    // cell below.
    sheet->set_selected({});
  }
  active_cell_ = cell;
  // The selection becomes one single-cell area at `cell`, even when `sheet` is null.
  selection_ = Selection{Selection::Kind::kCells, {RangeRef{cell.row, cell.col, cell.row, cell.col}}, {}};
}

Result<Worksheet*> Application::create_sheet(const std::string& name) {
  if (!active_) return Status::InvalidArgument("no active workbook to create sheet '" + name + "' in");
  if (active_->sheet(name))
    return Status::InvalidArgument("工作簿中已有名为“" + name + "”的工作表；请先删除或改名后再运行");
  // Position 0 puts the new sheet first.
  auto sheet = active_->add_sheet(name, 0);
  if (!sheet.ok()) return sheet.status();
  active_->activate(*sheet);
  // A fresh sheet starts at A1: the default CellRef and RangeRef are both row 0, column 0.
  active_cell_ = CellRef{};
  selection_ = Selection{Selection::Kind::kCells, {RangeRef{}}, {}};
  return *sheet;
}

Result<SheetRange> Application::range(std::string_view address) const {
  if (!active_) return Status::InvalidArgument("no active workbook to resolve " + std::string(address));
  return resolve_range(*active_, active_sheet(), address);
}

Application& Application::global() {
  // Constructed on first call; C++ makes this initialisation happen once even with concurrent
  // callers.
  static Application app;
  return app;
}

}  // namespace bx
