// WorkbookDialogHost: the dialogs' calls on the process-wide Application.
#include <algorithm>

#include "dialogs/base/dialog_host.h"
#include "core/utf8.h"
#include "dialogs/base/formula_text.h"
#include "host/book/a1.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/calc/formula.h"
#include "host/services/services.h"
#include "host/book/workbook.h"

namespace bx::panel {

std::string cell_name(const std::string& sheet, CellRef cell) {
  const RangeRef at{cell.row, cell.col, cell.row, cell.col};
  return shown_text(quote_sheet_name(sheet) + "!" + area_address(at, false));
}

namespace {

// A formula's sheet no longer in the file, in the words of every message.
std::string sheet_gone(const std::string& sheet, CellRef cell) {
  return "单元格 " + cell_name(sheet, cell) + " 所在的工作表“" + shown_text(sheet) + "”已不在文件中（在别处改名或删除）";
}

}  // namespace

WorkbookDialogHost::WorkbookDialogHost(BookSession* book) : book_(book) {
  if (!book_) return;
  if (const Worksheet* sheet = book_->book()->active_sheet()) target_ = Target{sheet->name(), sheet->active_cell()};
}

Status WorkbookDialogHost::sync() {
  if (!book_ || writing_again_) return Status::Ok();
  auto reread = book_->refresh();
  if (!reread.ok()) return reread.status();
  Workbook* book = book_->book();
  Worksheet* at = target_ ? book->sheet(target_->sheet) : nullptr;
  // Never another cell in its place: the person chose this one.
  if (target_ && !at)
    return Status::NotFound(sheet_gone(target_->sheet, target_->cell) +
                            "；公式只写入该单元格：请恢复该工作表后再试，或取消");
  if (*reread && !written_.empty())
    if (Status s = write_again(); !s.ok()) return s;
  // The dialog works at its cell, whatever the file read selects.
  if (at) Application::global().set_active_cell(at, target_->cell);
  return Status::Ok();
}

Status WorkbookDialogHost::sync_to_write() {
  if (Status s = sync(); !s.ok()) return s;
  if (!book_) return Status::Ok();
  read_only_ = book_->check_writable();
  return read_only_;
}

Result<std::optional<PickedRange>> WorkbookDialogHost::pick_range(const std::string& prompt, const std::string& title) {
  if (Status s = sync(); !s.ok()) return s;
  Application& app = Application::global();
  // An address typed into the box is read against the book as it is then.
  ScopedTypedRangeCheck check([this] { return sync(); });
  std::optional<RangeSelection> sel = services().input_range(prompt, title);
  if (!sel) return std::optional<PickedRange>();
  if (sel->areas.empty()) return Status::InvalidArgument("没有选中任何单元格");
  PickedRange p;
  p.areas = sel->areas.size();
  for (const auto& a : sel->areas) p.cells += a.count();
  const Worksheet* target = app.active_sheet();
  const bool other_sheet = sel->sheet && target && sel->sheet != target;
  std::string address;
  for (std::size_t i = 0; i < sel->areas.size(); ++i) {
    if (i) address += ',';
    address += other_sheet ? qualified_address(sel->sheet->name(), sel->areas[i]) : area_address(sel->areas[i]);
  }
  p.address = std::move(address);
  return std::optional<PickedRange>(std::move(p));
}

Result<std::vector<Value>> WorkbookDialogHost::first_row_values(const std::string& address) {
  if (Status s = sync(); !s.ok()) return s;
  Application& app = Application::global();
  auto read = read_typed_range(app, address);
  if (!read.ok()) return read.status();
  if (read->areas.size() != 1) return Status::InvalidArgument("不支持多个区域: “" + shown_text(address) + "”");
  Worksheet* sheet = read->sheet;
  RangeRef area = read->areas.front();
  if (area.whole_rows()) {
    // A whole row: its cells up to the sheet's last used column.
    auto used = sheet->used_range();
    area.c1 = used ? std::max(used->c1, area.c0) : area.c0;
  }
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(area.cols()));
  for (int c = area.c0; c <= area.c1; ++c) out.push_back(sheet->value(area.r0, c));
  return out;
}

namespace {

// The first area of `ref` that holds the cell (sheet, row, col), as the
// formula writes it; nullopt when none does. Whole rows and columns hold
// every cell of theirs.
std::optional<std::string> area_of(const Reference& ref, Workbook& book, const Worksheet* sheet, CellRef cell) {
  const Worksheet* on = ref.sheet.empty() ? sheet : book.sheet(ref.sheet);
  if (on != sheet) return std::nullopt;
  for (const auto& a : ref.areas)
    if (a.contains(cell.row, cell.col)) return ref.sheet.empty() ? area_address(a) : qualified_address(ref.sheet, a);
  return std::nullopt;
}

// The references of `e`, and the addresses in `text_reads`, in order.
std::vector<Reference> references_read(const Expr& e, const std::vector<std::string>& text_reads) {
  std::vector<Reference> out;
  std::vector<const Expr*> todo{&e};
  while (!todo.empty()) {
    const Expr* x = todo.back();
    todo.pop_back();
    if (x->kind == Expr::Kind::kRef) out.push_back(x->ref);
    for (auto it = x->args.rbegin(); it != x->args.rend(); ++it) todo.push_back(it->get());
  }
  for (const auto& text : text_reads)
    if (auto ref = parse_reference(text); ref.ok()) out.push_back(std::move(ref).value());
  return out;
}

}  // namespace

Status WorkbookDialogHost::write_formula(const std::string& formula, bool array,
                                         const std::vector<std::string>& text_reads) {
  if (Status s = sync_to_write(); !s.ok()) return s;
  Application& app = Application::global();
  if (target_)
    return write_formula_at(book_->book()->sheet(target_->sheet), target_->cell, formula, array, text_reads);
  return write_formula_at(app.active_sheet(), app.active_cell(), formula, array, text_reads);
}

Status WorkbookDialogHost::write_formula_at(Worksheet* sheet, CellRef cell, const std::string& formula, bool array,
                                            const std::vector<std::string>& text_reads) {
  if (!sheet) return Status::NotFound("没有活动工作表");
  auto parsed = parse_formula(formula);
  if (!parsed.ok()) return parsed.status();
  if (Workbook* book = sheet->workbook()) {
    const std::vector<Reference> read = references_read(**parsed, text_reads);
    // A typed reference naming a sheet the book does not have (a title
    // "NoSuch!A1") is refused as the range box refuses it.
    for (const auto& ref : read)
      if (auto on = book->sheet_of(ref, sheet); !on.ok()) return on.status();
    // Writing into a cell the formula reads would replace its data (a
    // header, a value) and leave a formula that reads itself.
    for (const auto& ref : read)
      if (auto area = area_of(ref, *book, sheet, cell))
        return Status::InvalidArgument("活动单元格 " +
                                       area_address(RangeRef{cell.row, cell.col, cell.row, cell.col}, false) +
                                       " 在公式引用的区域 " + *area +
                                       " 之内，写入会覆盖其中的数据并形成循环引用；请先选择区域之外的单元格");
  }
  std::string body = !formula.empty() && formula.front() == '=' ? formula.substr(1) : formula;
  // An array result spills: a one-cell array formula would keep only its
  // first value.
  if (array) sheet->set_spill_formula(cell.row, cell.col, body);
  else sheet->set_formula(cell.row, cell.col, body);
  changed_ = true;
  written_.push_back({sheet->name(), cell, formula, array, text_reads, {}});
  return Status::Ok();
}

Status WorkbookDialogHost::create_example_sheet(const std::string& name, const CellArray& table) {
  if (Status s = sync_to_write(); !s.ok()) return s;
  Application& app = Application::global();
  auto created = app.create_sheet(name);
  if (!created.ok()) return created.status();
  const int m = static_cast<int>(table.cols());
  changed_ = true;
  written_.push_back({name, CellRef{0, m}, {}, false, {}, table});
  Worksheet* sheet = created.value();
  if (table.rows() == 0 || table.cols() == 0) return Status::InvalidArgument("示例数据为空");
  sheet->write(0, 0, table);
  sheet->set_bold(RangeRef{0, 0, 0, m - 1}, true);
  sheet->autofit_columns(0, m - 1);
  app.set_active_cell(sheet, CellRef{0, m});
  return Status::Ok();
}

Status WorkbookDialogHost::write_again() {
  Application& app = Application::global();
  std::vector<Written> writes = std::move(written_);
  written_.clear();
  // The book was just read: the writes go on it as it is.
  writing_again_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{writing_again_};
  for (const Written& w : writes) {
    Status s;
    Workbook* book = book_ ? book_->book() : app.active_workbook();
    if (w.formula.empty()) {
      s = create_example_sheet(w.sheet, w.table);
    } else if (Worksheet* sheet = book ? book->sheet(w.sheet) : nullptr) {
      s = write_formula_at(sheet, w.cell, w.formula, w.array, w.text_reads);
    } else {
      s = Status::NotFound(sheet_gone(w.sheet, w.cell) + "，公式未写入别处");
    }
    if (!s.ok()) return Status::InvalidArgument("无法在重新读取的工作簿中再次写入: " + s.message());
  }
  return Status::Ok();
}

void WorkbookDialogHost::open_url(const std::string& url) { services().open_in_browser(url); }

std::string WorkbookDialogHost::target_cell() const {
  return target_ ? cell_name(target_->sheet, target_->cell) : std::string();
}

}  // namespace bx::panel
