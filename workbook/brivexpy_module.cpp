// brivexpy: registers the seven workbook commands under their own names,
// each inside its wrappers (the error wrapper innermost, then the
// registration, then `paused` where the command has it). The conditional
// format set (create_condition_format) is a plain function: nothing
// registers it.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/calc/registry.h"
#include "host/services/utils.h"
#include "workbook/batch_rename.h"
#include "workbook/capture.h"
#include "workbook/chart_grid.h"
#include "workbook/folder_listing.h"
#include "workbook/index_sheet.h"
#include "workbook/merge_books.h"
#include "workbook/script_dir.h"

namespace bx::workbook {

namespace {

enum class Wrap { kPausedCatchFixed, kNone, kCatch };

struct CommandRow {
  const char* name;
  const char* description;
  CommandHandler handler;
  Wrap wrap;
  // Whether a run may change the book (CommandSpec::changes_book); unset:
  // every run may.
  std::function<bool(const Workbook&)> changes_book = {};
};

// The capture writes a picture file and nothing into the book.
bool never(const Workbook&) { return false; }

// The command table, in the order the commands are created.
const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = {
      {"create_index_sheet", "新建“目录”表，链接到每个工作表的 A1", create_index_sheet, Wrap::kPausedCatchFixed},
      {"reorganize_charts", "把本表的图表按网格重新排列、统一大小", reorganize_charts, Wrap::kPausedCatchFixed},
      {"capture", "把选中的单元格或图表截成图片并保存为 PNG", capture, Wrap::kNone, never},
      {"rename", "在“重命名”表中批量修改文件名", rename, Wrap::kCatch, rename_changes_book},
      {"mergeBooks", "把多个工作簿的活动工作表合并到“合并工作薄”表", mergeBooks, Wrap::kCatch},
      {"tree", "列出文件夹下全部文件到“目录详情”表", tree, Wrap::kCatch},
      {"treedir", "列出文件夹的直接子项到“目录详情”表", treedir, Wrap::kCatch},
  };
  return table;
}

}  // namespace

std::string script_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&script_dir), &info) && info.dli_fname)
    return std::filesystem::absolute(info.dli_fname).parent_path().string();
  return {};
}

}  // namespace bx::workbook

BRIVEX_MODULE(brivexpy) {
  using namespace bx::workbook;
  for (const CommandRow& row : command_table()) {
    bx::CommandSpec desc{row.name, row.description, row.handler, row.changes_book};
    switch (row.wrap) {
      case Wrap::kPausedCatchFixed:
        registry.add_command(bx::utils::paused(bx::utils::catch_and_log(std::move(desc), {"msg", "出错了，请重试"})));
        break;
      case Wrap::kCatch: registry.add_command(bx::utils::catch_and_log(std::move(desc), {"msg", ""})); break;
      case Wrap::kNone: registry.add_command(std::move(desc)); break;
    }
  }
}
