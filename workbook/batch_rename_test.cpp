/*
 * Drives the rename command through a Harness whose scripted pick_folder answer points at a
 * temporary folder. RenameFixture builds that folder, opens a new book and runs the command once,
 * which leaves the collect sheet active. Each test then edits cells in the row that row_of finds
 * and runs the command again for the apply run. Every created file holds its own name as its
 * content, so the content of a renamed file shows which file it was. The checks cover the
 * listing's layout and format, the saved file as openpyxl or soffice reads it when they are
 * installed, duplicates, failures row by row, refused old names and the header rule.
 */
#include "workbook/batch_rename.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "workbook/test_support.h"
#include "host/xlsx/workbook_file.h"

namespace bx::workbook {
namespace {

using namespace testing;

// Bare entry names only, so they can be compared with plain sets.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Row (1-based sheet row) of the entry whose original full path ends in `name`.
int row_of(const Worksheet& ws, const std::string& name) {
  // Scans column 6, the original full path, over rows 1 to 99. It returns -1 when nothing matches,
  // which ASSERT_GT then reports.
  for (int r = 1; r < 100; ++r) {
    const Value& v = ws.value(r, 6);
    if (v.is_text() && fs::path(v.as_text()).filename() == name) return r;
  }
  return -1;
}

struct RenameFixture {
  TempDir dir;
  fs::path folder = dir / "files";
  Harness h;
  Worksheet* sheet = nullptr;

  explicit RenameFixture(const std::vector<std::string>& files, const std::vector<std::string>& folders = {})
      : h(nlohmann::json{{"pick_folder", {(dir / "files").string()}}}) {
    fs::create_directories(folder);
    // The content is the file's own name, so it can be traced after a rename.
    for (const auto& f : files) write_file(folder / f, f);
    for (const auto& d : folders) fs::create_directories(folder / d);
    h.new_book();
    // The first run is the collect run, since the new book's sheet lacks the rename header.
    h.run("rename");
    sheet = h.app().active_sheet();
  }
};

TEST(Rename, CollectPassListsTheFolderAsText) {
  // ".env" keeps its whole name with no extension, "report.final.xlsx" splits only at its last
  // dot, "001" must stay text, and "b" is a folder.
  RenameFixture f({"a.txt", ".env", "report.final.xlsx", "001.csv"}, {"b"});
  ASSERT_EQ(f.sheet->name(), "重命名");
  EXPECT_TRUE(f.h.messages().empty());
  const std::vector<std::string> header = {"序号", "文件名", "文件名-修改后", "扩展名", "扩展名-修改后", "文件路径", "原绝对路径"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(f.sheet->value(0, c), Value(header[c]));
  struct Want {
    std::string entry, name, ext;
  } wants[] = {{"a.txt", "a", ".txt"}, {".env", ".env", ""}, {"report.final.xlsx", "report.final", ".xlsx"},
               {"001.csv", "001", ".csv"}, {"b", "b", ""}};
  std::set<std::string> numbers;
  for (const auto& w : wants) {
    SCOPED_TRACE(w.entry);
    int r = row_of(*f.sheet, w.entry);
    ASSERT_GT(r, 0);
    numbers.insert(py_str(f.sheet->value(r, 0)));
    // The number column holds text equal to the row index.
    EXPECT_EQ(f.sheet->value(r, 0), Value(std::to_string(r)));
    EXPECT_EQ(f.sheet->value(r, 1), Value(w.name));
    EXPECT_TRUE(f.sheet->value(r, 2).is_empty());
    // An empty extension is stored as an empty cell, which py_str shows as "None".
    EXPECT_EQ(py_str(f.sheet->value(r, 3)), w.ext.empty() ? "None" : w.ext);
    EXPECT_EQ(f.sheet->value(r, 3), f.sheet->value(r, 4));
    EXPECT_EQ(f.sheet->value(r, 5), Value(f.folder.string()));
    EXPECT_EQ(f.sheet->value(r, 6), Value((f.folder / w.entry).string()));
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(f.sheet->number_format(r, c), "@");
  }
  // Five distinct numbers, one per entry.
  EXPECT_EQ(numbers.size(), 5u);
  EXPECT_GT(f.sheet->column_width(6), f.sheet->column_width(0));  // fitted to the paths

  // The saved sheet reads back with the text format and the "001" name as text.
  fs::path saved = f.dir / "rename.xlsx";
  ASSERT_TRUE(save_workbook_as(*f.sheet->workbook(), saved).ok());
  if (have_openpyxl()) {
    auto got = python_json(
        "import json,sys,openpyxl\n"
        "ws=openpyxl.load_workbook(sys.argv[1])['重命名']\n"
        "print(json.dumps([[c.value,c.number_format] for c in ws['B']]))",
        {saved.string()});
    // Column B holds the header plus five entries.
    ASSERT_EQ(got.size(), 6u);
    bool found = false;
    for (const auto& cell : got) {
      EXPECT_EQ(cell[1], "@");
      if (cell[0] == "001") found = true;
    }
    EXPECT_TRUE(found);
  }
  if (have_soffice()) {
    auto rows = soffice_csv(saved, 0, f.dir.path());
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "序号,文件名,文件名-修改后,扩展名,扩展名-修改后,文件路径,原绝对路径");
  }
}

TEST(Rename, EmptyFolderAndCancelledPicker) {
  RenameFixture f({});
  ASSERT_EQ(f.sheet->name(), "重命名");
  // Header only: one row across seven columns.
  EXPECT_EQ(f.sheet->used_range()->r1, 0);
  EXPECT_EQ(f.sheet->used_range()->c1, 6);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(f.sheet->number_format(0, c), "@");

  // A Harness with no scripted answer acts as a cancelled picker: no sheet is added and no message
  // is shown.
  Harness h;  // no folder answered: cancelled
  Workbook* book = h.new_book();
  h.run("rename");
  EXPECT_EQ(book->sheet_count(), 1u);
  EXPECT_TRUE(h.messages().empty());
}

TEST(Rename, ApplyPassRenamesChangedRows) {
  RenameFixture f({"a.txt", "keep.txt", "n.txt"}, {"sub"});
  Worksheet& ws = *f.sheet;
  // The edits cover an extension alone, a folder and a number typed as a name; "keep.txt" stays
  // untouched.
  ws.set_value(row_of(ws, "a.txt"), 4, Value(".md"));          // only the extension
  ws.set_value(row_of(ws, "sub"), 2, Value("renamed"));        // a folder
  ws.set_value(row_of(ws, "n.txt"), 2, Value(2024.0));         // a number typed in
  f.h.run("rename");
  EXPECT_EQ(f.h.messages(), std::vector<std::string>{"重命名已完成！"});
  EXPECT_EQ(entries(f.folder), (std::set<std::string>{"a.md", "keep.txt", "2024.txt", "renamed"}));
  // The renamed file still holds "a.txt", its original name.
  EXPECT_EQ(read_file(f.folder / "a.md"), "a.txt");

  // The unedited sheet of a fresh listing: nothing selected, the same message.
  RenameFixture g({"x.txt"});
  g.h.run("rename");
  EXPECT_EQ(g.h.messages(), std::vector<std::string>{"重命名已完成！"});
  EXPECT_EQ(entries(g.folder), std::set<std::string>{"x.txt"});
}

TEST(Rename, DuplicateTargetsStopBeforeAnyRename) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> new_names;  // entry -> new name (column C)
    bool duplicate;
  } cases[] = {
      {"same name and extension", {{"a.txt", "z"}, {"b.txt", "z"}}, true},
      {"new name equals another row's unchanged name", {{"a.txt", "b"}, {"b.txt", "b"}}, true},
      {"names differing in case", {{"a.txt", "Z"}, {"b.txt", "z"}}, false},
  };
  // Each case gets a fresh folder and sheet, so an earlier case's renames cannot affect it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RenameFixture f({"a.txt", "b.txt"});
    for (const auto& [entry, name] : c.new_names) f.sheet->set_value(row_of(*f.sheet, entry), 2, Value(name));
    f.h.run("rename");
    auto msgs = f.h.messages();
    ASSERT_EQ(msgs.size(), 1u);
    if (c.duplicate) {
      EXPECT_NE(msgs[0].find("文件名有重复的"), std::string::npos) << msgs[0];
      // The duplicate stops the run before any file moves.
      EXPECT_EQ(entries(f.folder), (std::set<std::string>{"a.txt", "b.txt"}));
    } else {
      // Names differing only in case are distinct keys.
      EXPECT_EQ(msgs[0], "重命名已完成！");
    }
  }
}

TEST(Rename, EveryFailedRowIsReportedAndNothingIsReplaced) {
  RenameFixture f({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "gone.txt", "ok.txt"});
  Worksheet& ws = *f.sheet;
  fs::create_directories(f.dir / "outside");
  ws.set_value(row_of(ws, "gone.txt"), 2, Value("gone2"));
  fs::remove(f.folder / "gone.txt");                              // missing source
  ws.set_value(row_of(ws, "a.txt"), 2, Value("b2"));
  write_file(f.folder / "b2.txt", "existing");                      // target exists
  ws.set_value(row_of(ws, "c.txt"), 2, Value("../outside/c"));     // leaves the folder
  ws.set_value(row_of(ws, "d.txt"), 2, Value("x/y"));              // separator
  ws.set_value(row_of(ws, "e.txt"), 2, Value(".."));
  // The empty new extension makes the new name exactly "..".
  ws.set_value(row_of(ws, "e.txt"), 4, Value(""));                 // ".." exactly
  ws.set_value(row_of(ws, "ok.txt"), 2, Value("fine"));
  f.h.run("rename");
  auto msgs = f.h.messages();
  ASSERT_EQ(msgs.size(), 1u);
  std::vector<std::string> lines;
  // Splits the message on '\n'; q falls back to the size so the last line is kept.
  for (std::size_t p = 0, q; p <= msgs[0].size(); p = q + 1) {
    q = msgs[0].find('\n', p);
    if (q == std::string::npos) q = msgs[0].size();
    lines.push_back(msgs[0].substr(p, q - p));
  }
  // Five failures (gone, target exists, c, d, e); "ok.txt" is still renamed to "fine.txt".
  EXPECT_EQ(lines.size(), 5u) << msgs[0];
  auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("未找到文件 " + (f.folder / "gone.txt").string()));
  EXPECT_TRUE(has("目标已存在"));
  EXPECT_TRUE(has("'../outside/c.txt'"));
  EXPECT_TRUE(has("'x/y.txt'"));
  EXPECT_TRUE(has("'..'"));
  // The existing target is not replaced.
  EXPECT_EQ(read_file(f.folder / "b2.txt"), "existing");
  EXPECT_TRUE(fs::is_empty(f.dir / "outside"));
  EXPECT_EQ(entries(f.folder), (std::set<std::string>{"a.txt", "b.txt", "b2.txt", "c.txt", "d.txt", "e.txt", "fine.txt"}));
}

// The old name comes from a cell as well: one that leads out of the listed
// folder never moves a file from elsewhere into it.
TEST(Rename, OldNameOutsideTheFolderIsRefused) {
  // The old name in column B is edited to point outside the folder.
  RenameFixture f({"a.txt"});
  Worksheet& ws = *f.sheet;
  fs::create_directories(f.dir / "outside");
  write_file(f.dir / "outside" / "victim.txt", "secret");
  const int r = row_of(ws, "a.txt");
  ws.set_value(r, 1, Value("../outside/victim"));
  ws.set_value(r, 2, Value("stolen"));
  f.h.run("rename");
  auto msgs = f.h.messages();
  ASSERT_EQ(msgs.size(), 1u);
  // The refused old name is quoted in the message, and the file outside keeps its content.
  EXPECT_NE(msgs[0].find("'../outside/victim.txt'"), std::string::npos) << msgs[0];
  EXPECT_EQ(read_file(f.dir / "outside" / "victim.txt"), "secret");
  EXPECT_EQ(entries(f.folder), (std::set<std::string>{"a.txt"}));
}

TEST(Rename, HeaderDecidesThePass) {
  struct Case {
    const char* a1;
    const char* b1;
    bool apply;
  } cases[] = {{"序号", "文件名", true}, {"序号", "名称", false}, {"编号", "文件名", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a1) + "/" + c.b1);
    TempDir dir;
    fs::create_directories(dir / "f");
    Harness h(nlohmann::json{{"pick_folder", {(dir / "f").string()}}});
    Workbook* book = h.new_book();
    // The header is written into the book's ordinary first sheet.
    book->sheet(0)->set_value(0, 0, Value(c.a1));
    book->sheet(0)->set_value(0, 1, Value(c.b1));
    h.run("rename");
    // Apply run: no sheet is added, and one message appears (success, since a header-only table
    // selects nothing). Collect run: a second sheet appears and no message is shown.
    EXPECT_EQ(book->sheet_count(), c.apply ? 1u : 2u);
    EXPECT_EQ(h.messages().size(), c.apply ? 1u : 0u);
  }
}

}  // namespace
}  // namespace bx::workbook
