/*
 * Tests the folder listing tables and commands on real temporary folders. The first two tests call
 * tree_listing and treedir_listing directly and check order, numbering, cell contents, and how
 * links, missing folders and unreadable folders are handled. The third compares tree_listing with
 * a Python walk and stat, and with stat(1) for the birth time. The last runs both commands through
 * a harness, saves the workbook, and reads it back with openpyxl and LibreOffice when they are
 * installed.
 */
#include "workbook/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workbook/name_rules.h"
#include "workbook/test_support.h"
#include "host/xlsx/workbook_file.h"

namespace bx::workbook {
namespace {

using namespace testing;

// to_cells stored empty texts as empty values, so an empty cell reads back as "" here instead of
// going through as_text.
std::string text(const CellArray& t, std::size_t r, std::size_t c) {
  const Value& v = t.at(r, c);
  return v.is_empty() ? "" : v.as_text();
}

// Starts at row 1, which skips the header.
std::vector<std::string> column(const CellArray& t, std::size_t c) {
  std::vector<std::string> out;
  for (std::size_t r = 1; r < t.rows(); ++r) out.push_back(text(t, r, c));
  return out;
}

TEST(FolderListing, TreeListsFilesDepthFirstInNaturalOrder) {
  TempDir dir;
  const fs::path root = dir / "root";
  // Each path with a "/" creates nested folders. Every file holds 5 bytes, so its size reads "5.0
  // B" and its byte count "5".
  for (const char* f : {"b.txt", "a.txt", "s/c.txt", "s/t/d10.log", "s/t/d9.log", "s10/x", "s2/y", "file10", "file2"})
    write_file(root / f, "12345");
  // The empty folder adds no row to tree, but it is the first row of treedir.
  fs::create_directories(root / "empty");
  CellArray t = tree_listing(root.string());
  ASSERT_EQ(t.cols(), 8u);
  const std::vector<std::string> header = {"序号", "绝对路径", "文件名", "文件后缀", "大小", "修改时间", "创建时间", "字节"};
  for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(text(t, 0, c), header[c]);
  // Root files come first in natural order, then s, then s/t (d9 before d10), then s2 before s10,
  // since natural order compares 2 with 10 as numbers.
  EXPECT_EQ(column(t, 2), (std::vector<std::string>{"a.txt", "b.txt", "file2", "file10", "c.txt", "d9.log",
                                                    "d10.log", "y", "x"}));
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(text(t, 5, 1), (root / "s" / "c.txt").string());
  EXPECT_EQ(text(t, 1, 3), ".txt");
  // Row 3 is file2, which has no extension, so the cell is empty.
  EXPECT_EQ(text(t, 3, 3), "");
  EXPECT_EQ(text(t, 1, 4), "5.0 B");
  EXPECT_EQ(text(t, 1, 7), "5");
  // The modified time text is 19 characters long, the length of the "%Y-%m-%d %H:%M:%S" form the
  // Python check below formats.
  EXPECT_EQ(text(t, 1, 5).size(), 19u);

  CellArray d = treedir_listing(root.string());
  ASSERT_EQ(d.cols(), 9u);
  EXPECT_EQ(text(d, 0, 4), "类型");
  // Only the root's own entries appear, folders first; files in subfolders are not listed.
  EXPECT_EQ(column(d, 2), (std::vector<std::string>{"empty", "s", "s2", "s10", "a.txt", "b.txt", "file2", "file10"}));
  EXPECT_EQ(column(d, 4), (std::vector<std::string>{"目录", "目录", "目录", "目录", "文件", "文件", "文件", "文件"}));
  EXPECT_EQ(text(d, 1, 3), "");
  // Folder rows leave the size empty and put "0" in the bytes column.
  EXPECT_EQ(text(d, 1, 5), "");
  EXPECT_EQ(text(d, 1, 8), "0");
  // Row 5 is a.txt; the kind column moves its size to column 5.
  EXPECT_EQ(text(d, 5, 5), "5.0 B");
  EXPECT_EQ(text(d, 5, 8), "5");
  EXPECT_EQ(text(d, 1, 6).size(), 19u);
}

TEST(FolderListing, LinksAndUnreadableEntries) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "real/inner.txt", "x");
  fs::create_symlink(root / "real", root / "link_to_dir");
  fs::create_symlink(root / "nowhere", root / "dangling");
  write_file(root / "z.txt", "zz");
  CellArray t = tree_listing(root.string());
  // The link to a folder is a folder, not entered; the dangling link is a
  // file whose size and times are empty.
  EXPECT_EQ(column(t, 2), (std::vector<std::string>{"dangling", "z.txt", "inner.txt"}));
  // Row 1 is the dangling link. statx follows it and fails, so the size, both times and the byte
  // count are empty.
  for (int c : {4, 5, 6, 7}) EXPECT_EQ(text(t, 1, c), "") << c;
  EXPECT_EQ(text(t, 2, 7), "2");

  CellArray d = treedir_listing(root.string());
  // treedir lists a link to a folder as a folder, ordered by name with the real ones.
  EXPECT_EQ(column(d, 2), (std::vector<std::string>{"link_to_dir", "real", "dangling", "z.txt"}));
  EXPECT_EQ(column(d, 4), (std::vector<std::string>{"目录", "目录", "文件", "文件"}));

  // For a missing folder, treedir throws and tree returns only the header row.
  EXPECT_THROW(treedir_listing((dir / "missing").string()), std::runtime_error);
  EXPECT_EQ(tree_listing((dir / "missing").string()).rows(), 1u);

  // Root ignores permission bits, so the locked-folder check runs only for other users.
  if (geteuid() != 0) {
    write_file(root / "locked/secret.txt", "s");
    // The locked folder cannot be opened, so tree skips it, and secret.txt does not appear.
    fs::permissions(root / "locked", fs::perms::none);
    CellArray u = tree_listing(root.string());
    EXPECT_EQ(column(u, 2), (std::vector<std::string>{"dangling", "z.txt", "inner.txt"}));
  }
}

// Skipped when the Python tools cannot be found.
TEST(FolderListing, AgreesWithPythonWalkAndStat) {
  if (!have_openpyxl()) GTEST_SKIP() << "python3 absent";
  TempDir dir;
  const fs::path root = dir / "w";
  // The names mix full-width digits, letter case, a hidden file, dashed numbers, a double
  // extension and spaces. This exercises natural order and the extension split. Sizes grow as 3,
  // 9, 27 … bytes.
  const char* files[] = {"第２章.md", "第１０章.md", "A10.TXT", "a9.txt", ".hidden", "数据/2024-1.csv",
                         "数据/2024-01.csv", "数据/sub/deep.bin", "Z/zz", "z2/x.tar.gz", "noext", "k/ v .x"};
  int size = 1;
  for (const char* f : files) write_file(root / f, std::string(static_cast<std::size_t>(size *= 3), 'x'));
  // At 1280 bytes the size passes 1024, so it is shown in KB.
  write_file(root / "big.bin", std::string(1280, 'b'));
  CellArray t = tree_listing(root.string());
  auto want = python_json(
      "import json,os,re,sys,datetime\n"
      "def key(s): return [int(p) if i % 2 else p.lower() for i, p in enumerate(re.split(r'(\\d+)', s))]\n"
      "def h(n):\n"
      "  u=['B','KB','MB','GB','TB','PB','EB','ZB','YB']; i=0\n"
      "  while n >= 1024 and i < len(u)-1: n /= 1024.0; i += 1\n"
      "  return f'{n:.1f} {u[i]}'\n"
      "rows=[]\n"
      "for root, dirs, fs in os.walk(sys.argv[1]):\n"
      "  dirs.sort(key=key); fs.sort(key=key)\n"
      "  for f in fs:\n"
      "    p=os.path.abspath(os.path.join(root,f)); st=os.stat(p)\n"
      "    rows.append([p,f,os.path.splitext(f)[1],h(st.st_size),"
      "datetime.datetime.fromtimestamp(st.st_mtime).strftime('%Y-%m-%d %H:%M:%S'),str(st.st_size)])\n"
      "print(json.dumps(rows))",
      {root.string()});
  ASSERT_EQ(t.rows() - 1, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i][0].get<std::string>());
    // Checks path, name, extension, readable size, modified time and bytes; the creation time in
    // column 6 is checked below.
    EXPECT_EQ(text(t, i + 1, 1), want[i][0]);
    EXPECT_EQ(text(t, i + 1, 2), want[i][1]);
    EXPECT_EQ(text(t, i + 1, 3), want[i][2]);
    EXPECT_EQ(text(t, i + 1, 4), want[i][3]);
    EXPECT_EQ(text(t, i + 1, 5), want[i][4]);
    EXPECT_EQ(text(t, i + 1, 7), want[i][5]);
  }
  // Creation time: the birth time stat(1) reports, empty where it has none.
  ProgramResult birth = run_program({"stat", "--format=%W", text(t, 1, 1)});
  ASSERT_EQ(birth.exit_code, 0);
  long long w = std::stoll(birth.out);
  EXPECT_EQ(text(t, 1, 6), w > 0 ? local_time_text(w) : "");
}

TEST(FolderListing, CommandsWriteTheSheetThatReadsBack) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "a.txt", "aaa");
  write_file(root / "s/c.txt", "c");
  struct Case {
    const char* command;
    std::size_t cols;
    int time_col;
  } cases[] = {{"tree", 8, 5}, {"treedir", 9, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Harness h(nlohmann::json{{"pick_folder", {root.string()}}});
    Workbook* book = h.new_book();
    h.run(c.command);
    ASSERT_EQ(book->sheet(0)->name(), "目录详情");
    Worksheet* ws = book->sheet(0);
    // c1 is the zero-based last column, so adding 1 gives the column count.
    EXPECT_EQ(static_cast<std::size_t>(ws->used_range()->c1 + 1), c.cols);
    EXPECT_EQ(ws->column_width(1), 30);
    EXPECT_EQ(ws->column_width(2), 30);
    EXPECT_EQ(ws->column_width(c.time_col), 25);
    EXPECT_EQ(ws->column_width(c.time_col + 1), 25);
    EXPECT_EQ(ws->number_format(1, 0), "General");
    EXPECT_TRUE(h.messages().empty());
    fs::path saved = dir / (std::string(c.command) + ".xlsx");
    ASSERT_TRUE(save_workbook_as(*book, saved).ok());
    if (have_openpyxl()) {
      auto got = python_json(
          "import json,sys,openpyxl\n"
          "ws=openpyxl.load_workbook(sys.argv[1])['目录详情']\n"
          "print(json.dumps({'rows':[list(r) for r in ws.iter_rows(values_only=True)],"
          "'widths':sorted([d.min,d.max,d.width] for d in ws.column_dimensions.values() if d.customWidth)}))",
          {saved.string()});
      ASSERT_EQ(got["rows"].size(), 3u);
      EXPECT_EQ(got["rows"][1][0], "1");  // numbers written as texts
      // The first data row is a.txt for tree (root files come first) and folder s for treedir
      // (folders come first).
      EXPECT_EQ(got["rows"][1][2], c.cols == 8 ? "a.txt" : "s");
      // ColumnWidth 30 and 25 are stored as the file widths Excel writes for them.
      nlohmann::json widths = {{2, 3, 30.7109375}, {c.time_col + 1, c.time_col + 2, 25.7109375}};
      EXPECT_EQ(got["widths"], widths);
    }
    if (have_soffice()) {
      auto rows = soffice_csv(saved, 0, dir.path());
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows[0].substr(0, rows[0].find(',')), "序号");
    }
  }
  // Cancelled picker: no sheet. Missing folder for treedir: the wrapper's message.
  Harness cancelled;
  Workbook* b = cancelled.new_book();
  cancelled.run("tree");
  EXPECT_EQ(b->sheet_count(), 1u);
  Harness missing(nlohmann::json{{"pick_folder", {(dir / "nope").string()}}});
  Workbook* m = missing.new_book();
  // treedir throws on the missing folder; the wrapper shows one message naming it, and no sheet is
  // added.
  missing.run("treedir");
  EXPECT_EQ(m->sheet_count(), 1u);
  ASSERT_EQ(missing.messages().size(), 1u);
  EXPECT_NE(missing.messages()[0].find("无法读取文件夹"), std::string::npos);
}

}  // namespace
}  // namespace bx::workbook
