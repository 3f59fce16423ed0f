/*
 * Carries out both runs of the batch rename command. rename() checks the active sheet's header. On
 * the rename sheet it reads the table through the folder column and shows the message from
 * apply_renames. On any other sheet it asks for a folder, builds the table with rename_listing and
 * writes it to a new sheet with text format. apply_renames first selects the changed rows and
 * checks all their targets for duplicates, so a duplicate stops the run before any file moves;
 * only then does it rename row by row and collect the failures.
 */
#include "workbook/batch_rename.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "core/status.h"
#include "host/application.h"
#include "host/calc/context.h"
#include "host/services/services.h"
#include "host/services/utils.h"
#include "host/book/workbook.h"
#include "workbook/name_rules.h"

namespace bx::workbook {

namespace {

// Column indices of the listing table: column 0 holds the number and 6 the original full path, and
// the apply run reads neither.
constexpr int kName = 1, kNewName = 2, kExt = 3, kNewExt = 4, kFolder = 5;

// A new-name cell counts as typed only when truthy; an empty cell keeps the old name.
bool filled(const Value& v) { return v.truthy(); }

// A cell as it enters a path or a key.
std::string cell_text(const Value& v) {
  switch (v.type()) {
    case Value::Type::kEmpty: return {};
    case Value::Type::kText: return v.as_text();
    case Value::Type::kNumber: {
      double d = v.as_number();
      // Whole numbers below 1e15 print without a decimal point, so 2024.0 typed as a new name
      // gives "2024"; any other number goes through py_float_repr.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
      return py_float_repr(d);
    }
    default: return py_str(v);
  }
}

// Extensions compare by their text form: an emptied cell equals an empty text.
bool same_value(const Value& a, const Value& b) { return cell_text(a) == cell_text(b); }

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling symlink still counts as an existing entry.
bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether a new file name stays inside its folder: not empty, no separator,
// not "." or "..".
bool safe_name(const std::string& name) {
  // A NUL would cut the name short once it reaches the C calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Renames without replacing; 0 or an errno.
int rename_no_replace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE an existing target makes the call fail with EEXIST instead of being
  // replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // EINVAL or ENOSYS mean the flag or the call is unsupported; any other errno is final.
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the flag: check, then rename.
  if (exists_no_follow(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string quoted_path(const std::string& p) { return py_quote(p); }

}  // namespace

CellArray rename_listing(const std::string& folder) {
  std::vector<std::vector<Value>> rows;
  rows.push_back({"序号", "文件名", "文件名-修改后", "扩展名", "扩展名-修改后", "文件路径", "原绝对路径"});
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw std::runtime_error("无法读取文件夹 " + folder + ": " + std::strerror(errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(dir);
  for (const auto& name : names) {
    std::string full = join_path(folder, name);
    // The header is already in rows, so the first entry is numbered "1".
    std::string number = std::to_string(rows.size());
    // stat follows links, so a link to a folder is listed as a folder with no extension.
    if (is_directory(full)) {
      rows.push_back({number, name, "", "", "", folder, full});
    } else {
      auto [root, ext] = split_extension(name);
      // The extension is copied into both extension columns, so an untouched row compares equal in
      // the apply run.
      rows.push_back({number, root, "", ext, ext, folder, full});
    }
  }
  return CellArray::from_rows(rows);
}

std::string apply_renames(const CellArray& table) {
  struct Row {
    std::string folder, old_name, new_name;
  };
  std::vector<Row> selected;
  std::set<std::string> keys;
  // Row 0 is the header.
  for (std::size_t r = 1; r < table.rows(); ++r) {
    auto at = [&](int c) -> const Value& {
      static const Value kEmpty;
      // Columns past the read table's width read as empty.
      return static_cast<std::size_t>(c) < table.cols() ? table.at(r, c) : kEmpty;
    };
    const bool name_changed = filled(at(kNewName));
    // A row is skipped when it has no new name and its extension is unchanged; ".txt" changed to
    // ".md" still selects it.
    if (!name_changed && same_value(at(kExt), at(kNewExt))) continue;
    Row row;
    row.folder = cell_text(at(kFolder));
    const std::string name = cell_text(name_changed ? at(kNewName) : at(kName));
    // The old name is built from the old columns and the new name from the new name (or the old
    // one) plus the new extension. For example "a" + ".txt" with only the extension set to ".md"
    // gives "a.txt" -> "a.md".
    row.old_name = cell_text(at(kName)) + cell_text(at(kExt));
    row.new_name = name + cell_text(at(kNewExt));
    // Only selected rows enter the key set, and it compares byte by byte, so "Z" and "z" do not
    // clash. This check raises before the rename loop begins.
    if (!keys.insert(row.folder + name + cell_text(at(kNewExt))).second) raise_assertion("文件名有重复的");
    selected.push_back(std::move(row));
  }

  std::vector<std::string> failures;
  for (const Row& row : selected) {
    const std::string old_path = join_path(row.folder, row.old_name);
    const std::string new_path = join_path(row.folder, row.new_name);
    // A refused row adds one failure line, and the remaining rows still run.
    if (!safe_name(row.new_name)) {
      failures.push_back("新文件名不可用（不能含路径分隔符，也不能是 . 或 ..）: " + quoted_path(row.new_name));
      continue;
    }
    // The old name is a cell too: it must name a file inside the listed
    // folder, never one reached through a separator or "..".
    if (!safe_name(row.old_name)) {
      failures.push_back("原文件名不可用（不能含路径分隔符，也不能是 . 或 ..）: " + quoted_path(row.old_name));
      continue;
    }
    if (old_path == new_path) continue;
    int err = exists_no_follow(old_path) ? rename_no_replace(old_path, new_path) : ENOENT;
    if (err == 0) continue;
    // An ENOENT while the source still exists falls through to the generic errno line.
    if (err == ENOENT && !exists_no_follow(old_path)) failures.push_back("未找到文件 " + old_path);
    else if (err == EACCES || err == EPERM) failures.push_back("没有权限去重命名 " + old_path + ".");
    else if (err == EEXIST || err == ENOTEMPTY)
      failures.push_back("发生错误: 目标已存在，未重命名: " + quoted_path(old_path) + " -> " + quoted_path(new_path));
    else
      failures.push_back("发生错误: [Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
                         quoted_path(old_path) + " -> " + quoted_path(new_path));
  }
  // Also the answer when no row was selected.
  if (failures.empty()) return "重命名已完成！";
  std::string msg;
  for (const auto& f : failures) {
    if (!msg.empty()) msg += "\n";
    msg += f;
  }
  return msg;
}

namespace {

// The sheet of a collect run, as its header row shows it: the apply run
// works there.
bool is_rename_sheet(const Worksheet* sheet) {
  return sheet && sheet->value(0, 0) == Value("序号") && sheet->value(0, 1) == Value("文件名");
}

}  // namespace

// Only the apply run on the rename sheet leaves the book untouched.
bool rename_changes_book(const Workbook& book) { return !is_rename_sheet(book.active_sheet()); }

void rename(CommandContext& ctx) {
  Application& app = ctx.app();
  Worksheet* active = app.active_sheet();
  if (is_rename_sheet(active)) {
    auto used = active->used_range();
    int last_row = used ? used->r1 : 0;
    // The read reaches at least the folder column even when the used range is narrower.
    int last_col = std::max(used ? used->c1 : 0, kFolder);
    utils::MsgBox(apply_renames(active->read(RangeRef{0, 0, last_row, last_col})));
    return;
  }

  auto folder = ctx.services().pick_folder("选择文件夹");
  if (!folder) return;
  const std::string path = folder->string();
  // Listed before the sheet is made, so an unreadable folder leaves no sheet.
  CellArray table = rename_listing(path);
  // Created only after the listing succeeded.
  auto created = app.create_sheet("重命名");
  if (!created.ok()) throw std::runtime_error(created.status().message());
  Worksheet* sheet = *created;
  const int last = static_cast<int>(table.rows()) - 1;
  // Text format on the name and extension columns keeps entries like "001" as text. When the
  // folder is empty, last is 0 and only the header row is formatted.
  sheet->set_number_format(RangeRef{0, kName, last, kNewExt}, "@");
  // An empty text is an empty cell, as the spreadsheet stores it.
  for (auto& v : table.cells())
    if (v.is_text() && v.as_text().empty()) v = Value();
  sheet->write(0, 0, table);
  sheet->autofit_columns(0, 6);
}

}  // namespace bx::workbook
