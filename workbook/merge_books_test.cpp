/*
 * Tests the merge command through a Harness whose open-files picker returns copied fixtures. It
 * checks the merged sheet in memory, then again after saving, read back with openpyxl and soffice
 * when they are installed, along with the status lines and messages shown. A replaced global
 * operator new counts `fail_in` down, so one test can make a chosen allocation throw
 * std::bad_alloc inside MergedTable::add. That test then checks the table is left as it was. Each
 * run copies its fixtures into its own TempDir, so merging can open and close them without
 * touching the test data.
 */
#include "workbook/merge_books.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "workbook/test_support.h"
#include "host/xlsx/workbook_file.h"

// Out of memory on demand: the allocation `fail_in` allocations from now (on
// this thread) throws std::bad_alloc; -1 (the default) never.
namespace {
thread_local long fail_in = -1;
}  // namespace

void* operator new(std::size_t n) {
  // Post-decrement: with fail_in = 3, three allocations pass (3→2→1→0) and the fourth throws,
  // leaving -1, so one arming makes exactly one allocation fail.
  if (fail_in >= 0 && fail_in-- == 0) throw std::bad_alloc();
  // malloc(0) may return null, so a zero-size request asks for one byte to keep the non-null
  // result operator new must give.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free what the replaced new took from malloc; the sized form is replaced too so
// sized deallocations take the same path.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bx::workbook {
namespace {

using namespace testing;

// The first `cols` cells of row r as text, empty cells as "" and the rest through py_str, so a
// whole row compares against one literal vector.
std::vector<std::string> row_texts(const Worksheet& ws, int r, int cols) {
  std::vector<std::string> out;
  for (int c = 0; c < cols; ++c) {
    const Value& v = ws.value(r, c);
    out.push_back(v.is_empty() ? "" : py_str(v));
  }
  return out;
}

struct MergeRun {
  TempDir dir;
  std::unique_ptr<Harness> h;
  Workbook* target = nullptr;

  // Copies each fixture into the temp folder, answers the open-files picker with all their paths,
  // creates the target book and then runs mergeBooks; tests read the outcome from `target` and
  // `h`.
  explicit MergeRun(const std::vector<std::string>& fixtures) {
    std::vector<std::string> paths;
    for (const auto& f : fixtures) {
      fs::copy_file(testdata(f), dir / f);
      paths.push_back((dir / f).string());
    }
    // json::array({paths}) is an array whose single element is the whole path list.
    h = std::make_unique<Harness>(nlohmann::json{{"pick_open_files", nlohmann::json::array({paths})}});
    target = h->new_book();
    h->run("mergeBooks");
  }
  std::string path(const std::string& f) const { return (dir / f).string(); }
};

TEST(MergeBooks, StacksLabelledBlocksUnderOneHeader) {
  MergeRun m({"merge_a.xlsx", "merge_b.xlsx"});
  Harness& h = *m.h;
  // The merge adds one sheet, so the new book's single sheet becomes two, with the merged sheet
  // first.
  ASSERT_EQ(m.target->sheet_count(), 2u);
  Worksheet* ws = m.target->sheet(0);
  ASSERT_EQ(ws->name(), "合并工作薄");
  EXPECT_EQ(m.target->active_sheet(), ws);
  // Zero-based last row and column: six rows, and six columns from merge_b's block (two label
  // columns plus its four).
  ASSERT_EQ(ws->used_range()->r1, 5);
  ASSERT_EQ(ws->used_range()->c1, 5);
  // Each block opens with its own header row, 文件名 and 序号 before the file's column names; the top
  // row names every column of the widest block.
  const std::vector<std::vector<std::string>> want = {
      {"列1", "列2", "列3", "列4", "列5", "列6"},
      {"文件名", "序号", "姓名", "分数", "", ""},
      {"merge_a", "1", "张三", "90.0", "", ""},
      {"merge_a", "2", "李四", "85.5", "", ""},
      {"文件名", "序号", "编号", "名称", "日期", "备注"},
      {"merge_b", "1", "1.0", "甲", "2024-03-01 00:00:00", "x"},
  };
  for (int r = 0; r < 6; ++r) EXPECT_EQ(row_texts(*ws, r, 6), want[r]) << r;
  EXPECT_TRUE(ws->value(2, 1).is_text());  // the row numbers are texts
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"正在处理文件1/2：" + m.path("merge_a.xlsx"),
                                                    "正在处理文件2/2：" + m.path("merge_b.xlsx"), "2个文件已合并！"}));
  EXPECT_TRUE(h.messages().empty());
  EXPECT_EQ(h.app().workbooks().size(), 1u);  // the merged books are closed again
  EXPECT_EQ(h.app().active_workbook(), m.target);
  ASSERT_EQ(ws->selected().size(), 1u);
  EXPECT_TRUE(ws->selected()[0].whole_rows());

  fs::path saved = m.dir / "merged.xlsx";
  ASSERT_TRUE(save_workbook_as(*m.target, saved).ok());
  if (have_openpyxl()) {
    auto got = python_json(
        "import json,sys,openpyxl\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "ws=wb['合并工作薄']\n"
        "print(json.dumps({'first':wb.sheetnames[0],'rows':[[None if v is None else str(v) for v in r] "
        "for r in ws.iter_rows(values_only=True)]}))",
        {saved.string()});
    EXPECT_EQ(got["first"], "合并工作薄");
    ASSERT_EQ(got["rows"].size(), 6u);
    EXPECT_EQ(got["rows"][2][0], "merge_a");
    EXPECT_EQ(got["rows"][2][1], "1");
    // openpyxl reads the stored whole number back as an int, so it prints "90" where py_str of the
    // in-memory value gave "90.0".
    EXPECT_EQ(got["rows"][2][3], "90");
    // A cell past a narrower block's last column is never written, so it comes back as None rather
    // than empty text.
    EXPECT_TRUE(got["rows"][1][4].is_null());
    EXPECT_EQ(got["rows"][5][4], "2024-03-01 00:00:00");
  }
  if (have_soffice()) {
    auto rows = soffice_csv(saved, 0, m.dir.path());
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "列1,列2,列3,列4,列5,列6");
    EXPECT_EQ(rows[2], "merge_a,1,张三,90,,");
  }
}

TEST(MergeBooks, EmptyCorruptAndOneCellFiles) {
  MergeRun m({"merge_empty.xlsx", "corrupt.xlsx", "q1.report.xlsx", "merge_b.xlsx"});
  Harness& h = *m.h;
  auto st = h.statuses();
  // Four progress lines, one extra line each for the empty and the corrupt file, and the closing
  // count.
  ASSERT_EQ(st.size(), 7u);
  EXPECT_EQ(st[1], "文件1/4：" + m.path("merge_empty.xlsx") + ", 活跃sheet无可用数据");
  EXPECT_EQ(st[3].rfind("文件2/4：" + m.path("corrupt.xlsx") + ", 无法读取", 0), 0u) << st[3];
  // The count names all four chosen files, including the two that added nothing.
  EXPECT_EQ(st.back(), "4个文件已合并！");
  ASSERT_EQ(h.messages().size(), 1u);
  EXPECT_NE(h.messages()[0].find(m.path("corrupt.xlsx")), std::string::npos);
  Worksheet* ws = m.target->sheet(0);
  ASSERT_EQ(ws->name(), "合并工作薄");
  EXPECT_EQ(row_texts(*ws, 0, 6), (std::vector<std::string>{"列1", "列2", "列3", "列4", "列5", "列6"}));
  // The one-cell file's only cell becomes its block header and gives no data rows; the empty and
  // corrupt files add no block.
  EXPECT_EQ(row_texts(*ws, 1, 6), (std::vector<std::string>{"文件名", "序号", "只有一格", "", "", ""}));
  EXPECT_EQ(row_texts(*ws, 2, 2), (std::vector<std::string>{"文件名", "序号"}));
  EXPECT_EQ(row_texts(*ws, 3, 2), (std::vector<std::string>{"merge_b", "1"}));
  // Row 3 is merge_b's only data row here, checked just by its two label cells.
  EXPECT_EQ(ws->used_range()->r1, 3);
  EXPECT_EQ(h.app().workbooks().size(), 1u);
}

TEST(MergeBooks, NothingToMergeOrCancelled) {
  MergeRun empty({"merge_empty.xlsx"});
  // With nothing usable, no sheet is added and a single message explains why.
  EXPECT_EQ(empty.target->sheet_count(), 1u);
  EXPECT_EQ(empty.h->messages(), std::vector<std::string>{"所选文件的活跃sheet都没有可用数据，未合并。"});

  Harness h;  // the picker answers Cancel
  Workbook* book = h.new_book();
  h.run("mergeBooks");
  EXPECT_EQ(book->sheet_count(), 1u);
  EXPECT_TRUE(h.messages().empty());
  // A cancelled picker ends the command before any status line or message.
  EXPECT_TRUE(h.statuses().empty());
}

TEST(MergeBooks, WorkbooksOpenBeforeStayOpen) {
  TempDir dir;
  fs::copy_file(testdata("merge_a.xlsx"), dir / "merge_a.xlsx");
  fs::copy_file(testdata("merge_b.xlsx"), dir / "merge_b.xlsx");
  std::vector<std::string> chosen = {(dir / "merge_a.xlsx").string(), (dir / "merge_b.xlsx").string()};
  Harness h(nlohmann::json{{"pick_open_files", nlohmann::json::array({chosen})}});
  // merge_b is opened before the run and is also chosen; the merge must leave that book open with
  // its sheet count unchanged, while closing the book it opened itself.
  auto other = h.app().open(dir / "merge_b.xlsx");
  ASSERT_TRUE(other.ok());
  Workbook* target = h.new_book();
  h.run("mergeBooks");
  EXPECT_EQ(h.app().workbooks().size(), 2u);
  EXPECT_EQ(h.app().active_workbook(), target);
  EXPECT_EQ((*other)->sheet_count(), 1u);
  EXPECT_EQ(target->sheet(0)->name(), "合并工作薄");
}

TEST(MergeBooks, LabelIsTheNameBeforeItsFirstDot) {
  struct Case {
    const char* path;
    const char* label;
  } cases[] = {{"/x/2024.sales.xlsx", "2024"}, {"/x/q1.report.xlsx", "q1"}, {"/y/report.xlsx", "report"},
               {"/x/.hidden.xlsx", ""}, {"/x/无后缀", "无后缀"}};
  // The label is the file name, without its folder, up to its first dot: a name starting with a
  // dot gives "" and a name with no dot is kept whole.
  for (const auto& c : cases) EXPECT_EQ(merge_label(c.path), c.label) << c.path;
}

// A block that runs out of memory part-way leaves the table as it was: none
// of its rows, and the width of the blocks before it.
TEST(MergedTableTest, BlockThatRunsOutOfMemoryLeavesNothingBehind) {
  // Cells hold 0, 1, 2… in row-major order, so block(3, 2)'s last row is 4, 5.
  auto block = [](std::size_t rows, std::size_t cols) {
    CellArray a(rows, cols);
    for (std::size_t i = 0; i < a.cells().size(); ++i) a.cells()[i] = Value(static_cast<double>(i));
    return a;
  };
  struct Case {
    const char* what;
    long fail_at;  // allocations into the second block's add
  } cases[] = {{"at once", 0}, {"in its first rows", 3}, {"part-way", 1500}, {"near its end", 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MergedTable t;
    t.add("a", block(3, 2));
    bool threw = false;
    // Built before fail_in is armed so its own allocations are not counted against fail_at.
    CellArray wide = block(3000, 6);
    try {
      fail_in = c.fail_at;
      t.add("b", std::move(wide));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Disarmed before any ASSERT, since a failing ASSERT returns at once and would leave later
    // allocations failing.
    fail_in = -1;
    ASSERT_TRUE(threw) << "the failure came too late to test anything";
    auto book = Workbook::create();
    Worksheet* ws = book->sheet(std::size_t{0});
    // write_to is called on an rvalue, consuming the table.
    std::move(t).write_to(*ws);
    auto used = ws->used_range();
    ASSERT_TRUE(used);
    EXPECT_EQ(used->r1, 3);  // header + the first block's three rows
    EXPECT_EQ(used->c1, 3);  // 2 + 2 columns, not the failed block's 8
    // Block a's first row (0, 1) became its header, so its last row (4, 5) sits on sheet row 3
    // behind label "a" and row number "2".
    EXPECT_EQ(row_texts(*ws, 3, 4), (std::vector<std::string>{"a", "2", "4.0", "5.0"}));
  }
}

}  // namespace
}  // namespace bx::workbook
