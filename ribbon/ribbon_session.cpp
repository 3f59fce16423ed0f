#include "ribbon/ribbon_session.h"

#include <optional>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/dialog_host.h"
#include "host/book/a1.h"
#include "host/xlsx/workbook_file.h"
#include "host/application.h"
#include "host/calc/host_context.h"
#include "host/log.h"
#include "host/calc/registry.h"
#include "host/services/command_watch.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "host/book/workbook.h"
#include "ribbon/ribbon_commands.h"

namespace bx::ribbon {

RibbonSession::RibbonSession(Application& app, Workbook* book, std::string book_path)
    : app_(app), book_(book), book_path_(std::move(book_path)) {
  Worksheet* sheet = book_->active_sheet();
  cell_ = (sheet ? quote_sheet_name(sheet->name()) + "!" : std::string()) + "A1";
}

std::string RibbonSession::set_cell(const std::string& cell) {
  auto read = read_typed_cell(*book_, book_->active_sheet(), cell);
  if (!read.ok()) return read.status().message();
  Worksheet* sheet = read->sheet;
  const RangeRef& at = read->areas.front();
  book_->activate(sheet);
  app_.set_active_cell(sheet, CellRef{at.r0, at.c0});
  cell_ = quote_sheet_name(sheet->name()) + "!" + area_address(at, false);
  return {};
}

RibbonSession::Outcome RibbonSession::press(const RibbonButton& button) {
  app_.activate(book_);
  if (std::string why = set_cell(cell_); !why.empty()) return {false, true, why};
  return button.command ? press_command(button) : press_dialog(button);
}

RibbonSession::Outcome RibbonSession::press_dialog(const RibbonButton& button) {
  const RibbonHandler* handler = find_ribbon_handler(button.action);
  if (!handler) return {false, true, "没有这个按钮: " + button.action};
  panel::WorkbookDialogHost host;
  panel::DialogEnvironment env = panel::dialog_environment();  // views and hooks as installed
  env.host = &host;
  {
    panel::ScopedDialogEnvironment scoped(env);
    handler->run(&button);
  }
  if (!host.changed()) return {false, false, button.caption + ": 未写入任何内容"};
  Worksheet* active = app_.active_sheet();
  std::string done;
  CellRef at = app_.active_cell();
  if (active && active->formula(at.row, at.col).empty()) {
    done = "示例数据已写入工作表 " + active->name();
    // The next dialog works on the example sheet, at the cell the example
    // left active (right of its header), as in the spreadsheet.
    if (book_->index_of(active) < book_->sheet_count())
      cell_ = quote_sheet_name(active->name()) + "!" + area_address(RangeRef{at.row, at.col, at.row, at.col}, false);
  } else {
    done = cell_ + ": =" + (active ? active->formula(at.row, at.col) : std::string());
  }
  return save(std::move(done));
}

RibbonSession::Outcome RibbonSession::press_command(const RibbonButton& button) {
  const CommandSpec* cmd = Registry::global().command(button.action);
  if (!cmd) return {false, true, "命令不可用: " + button.action + "（工作簿模块未加载）"};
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
  return save(button.caption + " 已完成");
}

RibbonSession::Outcome RibbonSession::save(std::string done) {
  Status s = save_workbook(*book_);
  if (!s.ok()) return {false, true, "保存失败: " + s.message()};
  return {true, false, done + "；已保存 " + book_path_};
}

}  // namespace bx::ribbon
