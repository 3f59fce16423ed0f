#include "ribbon/ribbon_session.h"

#include <optional>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/dialog_host.h"
#include "host/book/a1.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/calc/host_context.h"
#include "host/log.h"
#include "host/calc/registry.h"
#include "host/services/command_watch.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/book/workbook.h"
#include "ribbon/ribbon_commands.h"

namespace bx::ribbon {

RibbonSession::RibbonSession(Application& app, BookSession& book)
    : app_(app), book_(book), book_path_(book.path().string()) {
  Worksheet* sheet = book_.book()->active_sheet();
  cell_ = (sheet ? quote_sheet_name(sheet->name()) + "!" : std::string()) + "A1";
}

std::string RibbonSession::set_cell(const std::string& cell) {
  Workbook* book = book_.book();
  auto read = read_typed_cell(*book, book->active_sheet(), cell);
  if (!read.ok()) return read.status().message();
  Worksheet* sheet = read->sheet;
  const RangeRef& at = read->areas.front();
  book->activate(sheet);
  app_.set_active_cell(sheet, CellRef{at.r0, at.c0});
  cell_ = quote_sheet_name(sheet->name()) + "!" + area_address(at, false);
  return {};
}

RibbonSession::Outcome RibbonSession::failure(std::string why) {
  services().error_box(why, "brivexpy");
  return {false, true, std::move(why)};
}

bool RibbonSession::refresh(Outcome* out) {
  auto reread = book_.refresh();
  if (!reread.ok()) *out = failure(reread.status().message());
  return reread.ok();
}

std::string RibbonSession::reread_note(int rereads_before) const {
  return book_.rereads() > rereads_before ? std::string(BookSession::kRereadNote) + "；" : std::string();
}

RibbonSession::Outcome RibbonSession::press(const RibbonButton& button) {
  // The press works on what the file holds now.
  const int rereads = book_.rereads();
  Outcome out;
  if (!refresh(&out)) return out;
  app_.activate(book_.book());
  if (std::string why = set_cell(cell_); !why.empty()) return {false, true, reread_note(rereads) + why};
  out = button.command ? press_command(button) : press_dialog(button);
  out.message = reread_note(rereads) + out.message;
  return out;
}

RibbonSession::Outcome RibbonSession::press_dialog(const RibbonButton& button) {
  const RibbonHandler* handler = find_ribbon_handler(button.action);
  if (!handler) return {false, true, "没有这个按钮: " + button.action};
  panel::WorkbookDialogHost host(&book_);  // what the dialog reads, as the file holds it now
  panel::DialogEnvironment env = panel::dialog_environment();  // views and hooks as installed
  env.host = &host;
  {
    panel::ScopedDialogEnvironment scoped(env);
    handler->run(&button);
  }
  // A book nobody may write: the dialog showed why and stayed open.
  if (!host.changed() && !host.read_only().ok()) return {false, true, host.read_only().message()};
  if (!host.changed()) return {false, false, button.caption + ": 未写入任何内容"};
  // A file changed while the dialog was open is read again and what the
  // dialog wrote is written there.
  if (Status s = book_.save([&host] { return host.write_again(); }); !s.ok())
    return failure("保存失败: " + s.message());
  // What was written where, as written (again, on a file read anew).
  std::string done;
  Workbook* book = book_.book();
  for (const auto& w : host.written()) {
    if (!done.empty()) done += "；";
    if (w.formula.empty()) {
      done += "示例数据已写入工作表 " + w.sheet;
      // The next dialog works on the example sheet, at the cell the example
      // left active (right of its header), as in the spreadsheet.
      if (book->sheet(w.sheet))
        cell_ = quote_sheet_name(w.sheet) + "!" +
                area_address(RangeRef{w.cell.row, w.cell.col, w.cell.row, w.cell.col}, false);
    } else {
      Worksheet* sheet = book->sheet(w.sheet);
      done += panel::cell_name(w.sheet, w.cell) + ": =" + (sheet ? sheet->formula(w.cell.row, w.cell.col) : std::string());
    }
  }
  return {true, false, done + "；已保存 " + book_path_};
}

RibbonSession::Outcome RibbonSession::press_command(const RibbonButton& button) {
  const CommandSpec* cmd = Registry::global().command(button.action);
  if (!cmd) return {false, true, "命令不可用: " + button.action + "（工作簿模块未加载）"};
  // Its work could not be saved: nothing is asked or done. A run whose work
  // lies outside the book goes on, and the book is not saved after it.
  const bool changes_book = command_changes_book(*cmd, *book_.book());
  if (Status s = book_.check_writable(); changes_book && !s.ok()) return failure(s.message());
  CommandWatch watch(&services());
  watch.set_on_status(status_sink_);
  std::optional<std::string> nothing_done;
  {
    ScopedServices scope(&watch);
    HostCommandContext ctx(app_, Settings::global(), services());
    try {
      cmd->handler(ctx);
    } catch (const std::exception& e) {
      log::error(button.action + ": " + e.what());
      return {false, true, button.caption + " 失败: " + e.what()};
    }
    nothing_done = ctx.nothing_done_why();
  }
  if (!watch.error().empty()) {
    // A fixed error message ("出错了，请重试") says nothing of the cause: the
    // status text shown with it does.
    std::string message = button.caption + " 失败: " + watch.error();
    for (const std::string& status : watch.statuses())
      if (status.rfind("出错原因：", 0) == 0) message += "（" + status + "）";
    return {false, true, message};
  }
  // A command that found nothing to do (a capture of a sheet without
  // charts), or a question answered with Cancel (the save dialog of a
  // capture), ends with nothing done: the workbook is not saved.
  if (nothing_done) return {false, false, button.caption + " 未进行：" + *nothing_done + "；工作簿未保存"};
  if (watch.cancelled()) return {false, false, button.caption + " 已取消；工作簿未保存"};
  if (!changes_book) return {true, false, button.caption + " 已完成"};
  // A command's changes cannot be made again without asking again: a file
  // changed while it ran is read again and nothing is saved over it.
  if (Status s = book_.save(); !s.ok())
    return failure(book_.conflict() ? button.caption + " 的结果未保存（运行期间文件已在别处更改），请再按一次"
                                    : "保存失败: " + s.message());
  return {true, false, button.caption + " 已完成；已保存 " + book_path_};
}

}  // namespace bx::ribbon
