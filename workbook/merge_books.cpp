/*
 * Carries out the merge command. mergeBooks asks for .xlsx files, finds each among the open
 * workbooks or opens it, reads the used range of its active sheet, and passes it to
 * MergedTable::add under the label from merge_label. It closes any workbook it opened and
 * reactivates the starting workbook after each file. MergedTable collects the rows with two
 * leading columns and tracks the widest row; write_to then moves them onto the new sheet under a
 * generated header. Files that are skipped are collected and reported after the loop.
 */
#include "workbook/merge_books.h"

#include <filesystem>
#include <stdexcept>

#include "host/application.h"
#include "host/calc/context.h"
#include "host/services/services.h"
#include "host/services/utils.h"
#include "host/book/workbook.h"

namespace bx::workbook {

namespace {

// weakly_canonical resolves links and dot segments as far as the path exists; on error the path is
// used as given, so the comparison falls back to plain text equality.
std::filesystem::path same_file_key(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c;
}

Workbook* already_open(const Application& app, const std::filesystem::path& path) {
  auto want = same_file_key(path);
  // Workbooks with no path, such as ones never saved, cannot match.
  for (const auto& b : app.workbooks())
    if (!b->path().empty() && same_file_key(b->path()) == want) return b.get();
  return nullptr;
}

}  // namespace

std::string merge_label(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // Cuts at the first dot, so "2024.sales.xlsx" becomes "2024". A name with no dot stays whole,
  // because find returns npos and substr takes the rest.
  return name.substr(0, name.find('.'));
}

void MergedTable::add(const std::string& label, CellArray block) {
  // The width is the block's columns plus label and number; a 3-column block gives 5.
  const std::size_t w = block.cols() + 2;
  const std::size_t rows_before = rows_.size();
  try {
    rows_.reserve(rows_.size() + block.rows());
    auto& cells = block.cells();
    for (std::size_t r = 0; r < block.rows(); ++r) {
      std::vector<Value> row;
      row.reserve(w);
      // The block's first row is its header. Numbering restarts at 1 for each block.
      if (r == 0) {
        row.emplace_back("文件名");
        row.emplace_back("序号");
      } else {
        row.emplace_back(label);
        row.emplace_back(std::to_string(r));
      }
      // Cells are moved out of block, which the function owns since it takes it by value.
      for (std::size_t c = 0; c < block.cols(); ++c) row.push_back(std::move(cells[r * block.cols() + c]));
      rows_.push_back(std::move(row));
    }
  } catch (...) {
    // All or nothing: the rows of this block added so far go again.
    rows_.resize(rows_before);
    throw;
  }
  // width_ changes only after every row is in, so a failed add leaves it unchanged too.
  width_ = std::max(width_, w);
}

void MergedTable::write_to(Worksheet& sheet) && {
  // The header spans the widest row; a width of 5 gives 列1 to 列5.
  for (std::size_t c = 0; c < width_; ++c) sheet.set_value(0, static_cast<int>(c), Value("列" + std::to_string(c + 1)));
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    auto& row = rows_[r];
    // Cells beyond a row's own width stay empty (the widening).
    for (std::size_t c = 0; c < row.size(); ++c) sheet.set_value(static_cast<int>(r + 1), static_cast<int>(c), std::move(row[c]));
    // Swapping with an empty vector frees the row's storage as soon as it is written.
    std::vector<Value>().swap(row);
  }
  rows_.clear();
}

void mergeBooks(CommandContext& ctx) {
  Application& app = ctx.app();
  auto paths = ctx.services().pick_open_files("请选择文件", {"Excel Files (*.xlsx)|*.xlsx"}, true);
  if (paths.empty()) return;
  Workbook* target = app.active_workbook();
  const std::size_t n = paths.size();
  MergedTable merged;
  std::vector<std::string> unreadable;
  for (std::size_t j = 1; j <= n; ++j) {
    const std::string path = paths[j - 1].string();
    const std::string progress = std::to_string(j) + "/" + std::to_string(n) + "：" + path;
    utils::print_status("正在处理文件" + progress);
    // A workbook that is already open is read in place and left open.
    Workbook* book = already_open(app, path);
    const bool opened_here = book == nullptr;
    if (opened_here) {
      auto opened = app.open(path);
      if (!opened.ok()) {
        utils::print_status("文件" + progress + ", 无法读取: " + opened.status().message());
        unreadable.push_back(path + "（" + opened.status().message() + "）");
        if (target) app.activate(target);
        continue;
      }
      book = *opened;
    }
    Worksheet* sheet = book->active_sheet();
    // A missing active sheet or an empty one has no used range. It gets only a status text and is
    // not listed among the unreadable files.
    auto used = sheet ? sheet->used_range() : std::nullopt;
    if (!used) {
      utils::print_status("文件" + progress + ", 活跃sheet无可用数据");
    } else if (used->c1 - used->c0 + 1 + 2 > kMaxCols) {
      // With the two columns in front the block would not fit on a sheet.
      const std::string why = "加上文件名、序号两列后超过" + std::to_string(kMaxCols) + "列";
      utils::print_status("文件" + progress + ", 无法合并: " + why);
      unreadable.push_back(path + "（" + why + "）");
    } else {
      try {
        // add is all or nothing, so after bad_alloc the table holds only the earlier files.
        merged.add(merge_label(path), sheet->read(*used));
      } catch (const std::bad_alloc&) {
        // A sheet too large for the memory left is skipped like an unreadable file.
        utils::print_status("文件" + progress + ", 无法读取: 内存不足");
        unreadable.push_back(path + "（内存不足）");
      }
    }
    if (opened_here) (void)app.close(book);
    if (target) app.activate(target);
  }

  std::string unread_msg;
  if (!unreadable.empty()) {
    unread_msg = "以下文件无法读取，未合并：";
    for (const auto& u : unreadable) unread_msg += "\n" + u;
  }
  // Either every sheet was empty (a plain message) or some files failed as well (an error box
  // listing them).
  if (merged.empty()) {
    // Nothing merged because files could not be read: the command failed.
    if (unread_msg.empty()) utils::MsgBox("所选文件的活跃sheet都没有可用数据，未合并。");
    else ctx.services().error_box(unread_msg + "\n其余文件的活跃sheet都没有可用数据，未合并。", "错误");
    return;
  }
  auto created = app.create_sheet("合并工作薄");
  if (!created.ok()) throw std::runtime_error(created.status().message());
  Worksheet* out = *created;
  std::move(merged).write_to(*out);
  // Selects the whole header row, both in the application and on the new sheet.
  app.set_selection(Selection{Selection::Kind::kCells, {RangeRef{0, 0, 0, kMaxCols - 1}}, {}});
  out->set_selected({RangeRef{0, 0, 0, kMaxCols - 1}});
  utils::print_status(std::to_string(n) + "个文件已合并！");
  // The merge went ahead; the skipped files are listed afterwards.
  if (!unread_msg.empty()) utils::MsgBox(unread_msg);
}

}  // namespace bx::workbook
