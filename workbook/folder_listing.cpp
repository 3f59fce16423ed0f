/*
 * Builds the folder listing tables and runs the two commands that put them on a new sheet.
 * list_folder reads one folder's entries and sorts each into folder or file by what the entry
 * leads to. walk splits the entries, adds one row per file through add_file_row (which gets size
 * and times from read_times), and goes down into real subfolders by descriptor, so every name is
 * looked up relative to an open folder. tree_listing and treedir_listing start from a header row
 * and finish with to_cells. tree and treedir ask for a folder, build the table and pass it to
 * write_listing.
 */
#include "workbook/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/application.h"
#include "host/calc/context.h"
#include "host/services/services.h"
#include "host/services/utils.h"
#include "host/book/workbook.h"
#include "workbook/name_rules.h"

namespace bx::workbook {

namespace {

// One entry as list_folder reports it. walk sends is_dir entries to its folder list and then skips
// the is_link ones, so under tree a link to a folder is neither listed nor entered.
struct Entry {
  std::string name;
  bool is_dir = false;   // a folder, or a link to one
  bool is_link = false;  // the entry itself is a symbolic link
};

// Lists `dir_fd`'s entries (not "." and ".."). Folders by what the entry
// leads to, so links to folders count as folders.
bool list_folder(int dir_fd, std::vector<Entry>* out) {
  // fdopendir takes the descriptor it is given and closedir closes it, so it works on a copy;
  // dir_fd stays open for the fstatat calls below and for the caller.
  int fd = ::dup(dir_fd);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    // Drops exactly "." and ".."; other names that start with a dot, such as ".hidden", are kept.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    Entry entry{n, false, false};
    unsigned char type = e->d_type;
    // d_type can be DT_UNKNOWN on file systems that do not fill it; a no-follow fstatat then tells
    // whether the entry is a link.
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st;
      if (type == DT_UNKNOWN && ::fstatat(dir_fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        type = DT_LNK;
      entry.is_link = type == DT_LNK;
      // This fstatat follows links, so a link to a folder gets is_dir true; a dangling link fails
      // the stat and is treated as a file.
      entry.is_dir = ::fstatat(dir_fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
    } else {
      entry.is_dir = type == DT_DIR;
    }
    out->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

// When ok is false, size is left at 0 and both texts stay empty; callers then leave the size and
// byte cells empty as well.
struct Times {
  bool ok = false;
  std::uint64_t size = 0;
  std::string modified, created;
};

// Size and times of what the entry leads to; not ok when they cannot be read.
Times read_times(int dir_fd, const std::string& name) {
  Times t;
  struct statx sx;
  // With flags 0, statx follows links, so a link reports its target, and a dangling link returns
  // ok false; the birth time is used only if the mask says the file system supplied it.
  if (::statx(dir_fd, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return t;
  t.ok = true;
  t.size = sx.stx_size;
  t.modified = local_time_text(sx.stx_mtime.tv_sec);
  if (sx.stx_mask & STATX_BTIME) t.created = local_time_text(sx.stx_btime.tv_sec);
  return t;
}

// Returns indices into entries, in the natural order of their names, and leaves entries in place;
// for example, "file2" comes before "file10".
std::vector<std::size_t> order_of(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  return natural_order(names);
}

// The row number is rows.size() before the push, so with the header at index 0 the first file is
// "1". with_kind inserts "文件" at column 4 and moves the later cells over to match the treedir
// header.
void add_file_row(std::vector<std::vector<Value>>& rows, int dir_fd, const std::string& dir_path,
                  const std::string& name, bool with_kind) {
  Times t = read_times(dir_fd, name);
  std::vector<Value> row;
  row.reserve(9);
  row.emplace_back(std::to_string(rows.size()));
  row.emplace_back(join_path(dir_path, name));
  row.emplace_back(name);
  row.emplace_back(split_extension(name).second);
  if (with_kind) row.emplace_back("文件");
  row.emplace_back(t.ok ? human_readable_size(t.size) : std::string());
  row.emplace_back(t.modified);
  row.emplace_back(t.created);
  row.emplace_back(t.ok ? std::to_string(t.size) : std::string());
  rows.push_back(std::move(row));
}

void walk(std::vector<std::vector<Value>>& rows, int dir_fd, const std::string& dir_path) {
  std::vector<Entry> entries;
  if (!list_folder(dir_fd, &entries)) return;
  std::vector<Entry> dirs, files;
  for (auto& e : entries) (e.is_dir ? dirs : files).push_back(std::move(e));
  // A folder's own files come first, then each subfolder in full before the next, which makes the
  // listing depth first. For example: a.txt, b.txt, s/c.txt, s/t/d9.log, and then s2 before s10.
  for (std::size_t i : order_of(files)) add_file_row(rows, dir_fd, dir_path, files[i].name, false);
  for (std::size_t i : order_of(dirs)) {
    const Entry& d = dirs[i];
    if (d.is_link) continue;
    // O_NOFOLLOW also makes the open fail if the name is a link by the time it is opened, so only
    // real folders are entered.
    int fd = ::openat(dir_fd, d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a folder that cannot be opened is passed over
    // Each level of the recursion keeps its folder's descriptor open until its whole subtree is
    // done.
    walk(rows, fd, join_path(dir_path, d.name));
    ::close(fd);
  }
}

// Empty texts become empty cells, as the spreadsheet stores them.
CellArray to_cells(const std::vector<std::vector<Value>>& rows) {
  CellArray out = CellArray::from_rows(rows);
  for (auto& v : out.cells())
    if (v.is_text() && v.as_text().empty()) v = Value();
  return out;
}

void write_listing(CommandContext& ctx, const CellArray& table, std::initializer_list<int> wide,
                   std::initializer_list<int> time_cols) {
  // Any failure status from create_sheet is rethrown as std::runtime_error for the command's error
  // wrapper.
  auto created = ctx.app().create_sheet("目录详情");
  if (!created.ok()) throw std::runtime_error(created.status().message());
  Worksheet* sheet = *created;
  sheet->write(0, 0, table);
  // Columns 1 and 2 (path and name) are set to 30. The time columns are set to 25; they are 5 and
  // 6 for tree and 6 and 7 for treedir, because treedir has the extra kind column.
  for (int c : wide) sheet->set_column_width(c, 30);
  for (int c : time_cols) sheet->set_column_width(c, 25);
}

}  // namespace

CellArray tree_listing(const std::string& folder) {
  std::vector<std::vector<Value>> rows;
  rows.push_back({"序号", "绝对路径", "文件名", "文件后缀", "大小", "修改时间", "创建时间", "字节"});
  // If the folder cannot be opened, the table keeps only its header row and no error is raised.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    walk(rows, fd, absolute_path(folder));
    ::close(fd);
  }
  return to_cells(rows);
}

CellArray treedir_listing(const std::string& folder) {
  std::vector<std::vector<Value>> rows;
  rows.push_back({"序号", "绝对路径", "文件名", "文件后缀", "类型", "大小", "修改时间", "创建时间", "字节"});
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<Entry> entries;
  // errno is read before close, which could change it. When the open succeeded but listing failed,
  // it holds the error from dup or fdopendir.
  if (fd < 0 || !list_folder(fd, &entries)) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("无法读取文件夹 " + folder + ": " + std::strerror(err));
  }
  const std::string base = absolute_path(folder);
  std::vector<Entry> dirs, files;
  for (auto& e : entries) (e.is_dir ? dirs : files).push_back(std::move(e));
  // Folders are listed first. Each folder row has an empty extension and size, the kind "目录", and
  // "0" bytes when its times could be read.
  for (std::size_t i : order_of(dirs)) {
    const std::string& name = dirs[i].name;
    Times t = read_times(fd, name);
    rows.push_back({std::to_string(rows.size()), join_path(base, name), name, "", "目录", "", t.modified, t.created,
                    t.ok ? "0" : ""});
  }
  for (std::size_t i : order_of(files)) add_file_row(rows, fd, base, files[i].name, true);
  ::close(fd);
  return to_cells(rows);
}

void tree(CommandContext& ctx) {
  // An empty result means the picker was cancelled, and no sheet is created.
  auto folder = ctx.services().pick_folder("选择文件夹");
  if (!folder) return;
  CellArray table = tree_listing(folder->string());
  write_listing(ctx, table, {1, 2}, {5, 6});
}

void treedir(CommandContext& ctx) {
  auto folder = ctx.services().pick_folder("选择文件夹");
  if (!folder) return;
  CellArray table = treedir_listing(folder->string());
  write_listing(ctx, table, {1, 2}, {6, 7});
}

}  // namespace bx::workbook
