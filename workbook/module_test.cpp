// The module's registration, its error wrappers, and every command run
// end to end through `brivex command` on copies of the fixtures.
#include <gtest/gtest.h>

#include "host/log.h"
#include "host/xlsx/workbook_file.h"
#include "workbook/condition_format.h"
#include "workbook/script_dir.h"
#include "workbook/test_support.h"

namespace bx::workbook {
namespace {

using namespace testing;

// The names must match in this order; create_condition_format exists as a function yet is not
// registered, and the module registers no worksheet functions.
TEST(Module, RegistersExactlyTheSevenCommands) {
  Registry reg;
  bx::modules::register_brivexpy(reg);
  std::vector<std::string> names;
  for (const CommandSpec* c : reg.commands()) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"create_index_sheet", "reorganize_charts", "capture", "rename",
                                             "mergeBooks", "tree", "treedir"}));
  EXPECT_EQ(reg.command("create_condition_format"), nullptr);
  EXPECT_TRUE(reg.functions().empty());
}

TEST(Module, ScriptDirIsTheFolderOfTheModuleLibrary) {
  // script_dir must give the absolute folder that holds the module's shared library, as the file
  // check shows.
  fs::path dir = script_dir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::exists(dir / "libbrivexpy.so")) << dir;
}

// Each command runs with no workbook open and a folder picker pointing at an empty temporary
// folder; capture lets its exception reach the host, while the others catch it and show at most
// one message starting with the given prefix.
TEST(Module, WrappersDecideHowFailuresAreReported) {
  struct Case {
    const char* command;
    bool reaches_host;
    const char* message_prefix;  // message shown by the wrapper
  } cases[] = {
      {"create_index_sheet", false, "出错了，请重试"},
      {"reorganize_charts", false, "出错了，请重试"},
      {"capture", true, ""},
      {"rename", false, "出错了："},       // the folder is listed, the sheet cannot be made
      {"treedir", false, "出错了："},
      {"mergeBooks", false, ""},           // cancelled picker: nothing to fail
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    // Only pick_folder is answered, so mergeBooks' open-files picker gets no answer and cancels,
    // which is why it shows nothing.
    Harness h(nlohmann::json{{"pick_folder", {dir.path().string()}}});  // no workbook open
    if (c.reaches_host) {
      // For capture the exception leaves h.run and no message is recorded.
      EXPECT_ANY_THROW(h.run(c.command));
      EXPECT_TRUE(h.messages().empty());
      continue;
    }
    EXPECT_NO_THROW(h.run(c.command));
    auto msgs = h.messages();
    if (std::string(c.message_prefix).empty()) {
      EXPECT_TRUE(msgs.empty());
    } else {
      ASSERT_EQ(msgs.size(), 1u);
      // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
      EXPECT_EQ(msgs[0].rfind(c.message_prefix, 0), 0u) << msgs[0];
    }
  }
  Harness h;
  // Called directly, outside any wrapper, the function throws std::runtime_error when no workbook
  // is open.
  EXPECT_THROW(create_condition_format(h.app()), std::runtime_error);
}

// `brivex command NAME BOOK --answers FILE` on a copy of a fixture.
struct BrivexRun {
  ProgramResult result;
  fs::path book;
};

// The book is named after the command unless book_name is given, and is copied from the fixture
// only when absent, so a later run on the same name reads the earlier run's saved changes.
BrivexRun brivex(const TempDir& dir, const std::string& command, const std::string& fixture,
                 const nlohmann::json& answers, const std::string& book_name = "") {
  fs::path book = dir / (book_name.empty() ? command + ".xlsx" : book_name);
  if (!fs::exists(book)) fs::copy_file(testdata(fixture), book);
  std::vector<std::string> argv = {std::string(BRIVEX_BINARY_DIR) + "/brivex", "command", command, book.string()};
  // Each command gets its own answers file, passed with --answers.
  fs::path answer_file = dir / (command + "_answers.json");
  write_file(answer_file, answers.dump());
  argv.push_back("--answers");
  argv.push_back(answer_file.string());
  // HOME points at the temporary folder, so the program does not see the user's home.
  return {run_program(argv, {"HOME=" + dir.path().string()}), book};
}

class EndToEnd : public ::testing::Test {
 protected:
  // Skips rather than fails when the brivex binary is not built or openpyxl is missing, since
  // every check below runs the program and reads its results with openpyxl.
  void SetUp() override {
    if (!fs::exists(std::string(BRIVEX_BINARY_DIR) + "/brivex")) GTEST_SKIP() << "brivex not built";
    if (!have_openpyxl()) GTEST_SKIP() << "openpyxl absent";
  }
  TempDir dir;
};

TEST_F(EndToEnd, EachCommandThroughBrivexCommand) {
  // Index sheet.
  auto idx = brivex(dir, "create_index_sheet", "sheets.xlsx", nlohmann::json::object());
  ASSERT_EQ(idx.result.exit_code, 0) << idx.result.out;
  EXPECT_NE(idx.result.out.find("目录已创建"), std::string::npos) << idx.result.out;
  auto links = python_json(
      "import json,sys,openpyxl\n"
      "ws=openpyxl.load_workbook(sys.argv[1])['目录']\n"
      "print(json.dumps([c.hyperlink.location for r in ws.iter_rows() for c in r if c.hyperlink]))",
      {idx.book.string()});
  // Six hyperlinks on the 目录 sheet; a sheet name containing a space is quoted in the link target.
  EXPECT_EQ(links.size(), 6u);
  EXPECT_EQ(links[1], "'My Sheet'!A1");

  // Chart grid.
  auto grid = brivex(dir, "reorganize_charts", "charts.xlsx", nlohmann::json::object());
  ASSERT_EQ(grid.result.exit_code, 0) << grid.result.out;
  auto reread = open_workbook(grid.book);
  ASSERT_TRUE(reread.ok());
  const auto& shapes = (*reread)->sheet(0)->shapes();
  ASSERT_EQ(shapes.size(), 5u);
  // After reorganize_charts all five charts share the first chart's width to within half a point.
  for (const Shape& s : shapes) EXPECT_NEAR(s.width, shapes[0].width, 0.5);

  // Capture.
  auto shot = brivex(dir, "capture", "charts.xlsx", {{"pick_save_file", {(dir / "shot.png").string()}}});
  ASSERT_EQ(shot.result.exit_code, 0) << shot.result.out;
  EXPECT_NE(shot.result.out.find("截取整个sheet5个图表"), std::string::npos) << shot.result.out;
  // A PNG file starts with byte 0x89 followed by "PNG", so bytes 1 to 3 are checked.
  EXPECT_EQ(read_file(dir / "shot.png").substr(1, 3), "PNG");

  // Folder listings.
  write_file(dir / "tree/b.txt", "b");
  // b.txt is written before a.txt, yet the listing must come out sorted, with c.txt from the
  // subfolder included.
  write_file(dir / "tree/a.txt", "a");
  write_file(dir / "tree/s/c.txt", "c");
  auto tree = brivex(dir, "tree", "host.xlsx", {{"pick_folder", {(dir / "tree").string()}}});
  ASSERT_EQ(tree.result.exit_code, 0) << tree.result.out;
  auto rows = python_json(
      "import json,sys,openpyxl\n"
      "ws=openpyxl.load_workbook(sys.argv[1])['目录详情']\n"
      "print(json.dumps([r[2] for r in ws.iter_rows(values_only=True)]))",
      {tree.book.string()});
  EXPECT_EQ(rows, nlohmann::json({"文件名", "a.txt", "b.txt", "c.txt"}));
  auto treedir = brivex(dir, "treedir", "host.xlsx", {{"pick_folder", {(dir / "tree").string()}}});
  ASSERT_EQ(treedir.result.exit_code, 0) << treedir.result.out;

  // Merge.
  fs::copy_file(testdata("merge_a.xlsx"), dir / "merge_a.xlsx");
  fs::copy_file(testdata("corrupt.xlsx"), dir / "corrupt.xlsx");
  std::vector<std::string> chosen = {(dir / "merge_a.xlsx").string(), (dir / "corrupt.xlsx").string()};
  // The corrupt file still counts toward the total; only merge_a gives rows: the top header, its
  // block header and its two data rows make four.
  auto merge = brivex(dir, "mergeBooks", "host.xlsx", {{"pick_open_files", nlohmann::json::array({chosen})}});
  ASSERT_EQ(merge.result.exit_code, 0) << merge.result.out;
  EXPECT_NE(merge.result.out.find("2个文件已合并！"), std::string::npos) << merge.result.out;
  auto merged = python_json(
      "import json,sys,openpyxl\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "print(json.dumps([wb.sheetnames[0], wb.active.title, [list(r) for r in wb['合并工作薄'].iter_rows(values_only=True)]]))",
      {merge.book.string()});
  EXPECT_EQ(merged[0], "合并工作薄");
  EXPECT_EQ(merged[2].size(), 4u);

  // Rename: collect run, an edit, then the apply run on the saved sheet.
  write_file(dir / "ren/a.txt", "a");
  write_file(dir / "ren/b.txt", "b");
  // The collect run saves a 重命名 sheet listing the folder into rename.xlsx.
  auto collect = brivex(dir, "rename", "host.xlsx", {{"pick_folder", {(dir / "ren").string()}}});
  ASSERT_EQ(collect.result.exit_code, 0) << collect.result.out;
  // Puts ".md" into column E of the row whose column B is "a", makes 重命名 the active sheet and
  // saves in place.
  ProgramResult edit = run_program(
      {"/usr/bin/python3", "-c",
       "import sys,openpyxl\n"
       "wb=openpyxl.load_workbook(sys.argv[1]); ws=wb['重命名']\n"
       "for r in ws.iter_rows(min_row=2):\n"
       "  if r[1].value=='a': r[4].value='.md'\n"
       "wb.active=wb.sheetnames.index('重命名'); wb.save(sys.argv[1])",
       collect.book.string()});
  ASSERT_EQ(edit.exit_code, 0) << edit.out;
  // "rename.xlsx" is the book the collect run wrote and the edit saved; it exists, so it is not
  // copied again and the apply run reads the edited sheet.
  auto apply = brivex(dir, "rename", "host.xlsx", nlohmann::json::object(), "rename.xlsx");
  ASSERT_EQ(apply.result.exit_code, 0) << apply.result.out;
  EXPECT_NE(apply.result.out.find("重命名已完成！"), std::string::npos) << apply.result.out;
  // Only the edited row is renamed; b.txt keeps its name.
  EXPECT_TRUE(fs::exists(dir / "ren/a.md"));
  EXPECT_TRUE(fs::exists(dir / "ren/b.txt"));
}

}  // namespace
}  // namespace bx::workbook
