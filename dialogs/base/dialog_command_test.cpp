// The dialog catalog and `brivex dialog`: factories register key tables, a
// key is registered once, and an answers file replays a tool-style dialog
// whose buttons open a folder picker and a yes/no question, on a real
// workbook that is saved and read back.
#include <gtest/gtest.h>

#include "dialogs/base/dialog_catalog.h"
#include "dialogs/base/dialog_command.h"
#include "host/application.h"
#include "host/xlsx/workbook_file.h"
#include "host/services/services.h"
#include "host/testing/files.h"
#include "host/book/workbook.h"

namespace bx::panel {
namespace {

using bx::testing::TempDir;
using bx::testing::write_file;

// A dialog shaped as the tool dialogs are: an input selector, a yes/no
// option list, a password field, a button that opens a folder picker, and
// an OK that asks before writing.
class FolderToolDialog : public ChartDialogBase {
 public:
  FolderToolDialog() : ChartDialogBase("目录配置", 0.2, 0.3) {
    center_window();
    make_input_selector("第一步：内容", "content");
    make_combo("第二步：是否递归", "recursive", {{"是", "1"}, {"否", "0"}}, "0");
    make_password_entry("第三步：密钥", "key");
    make_button("第四步：选择文件夹", [this] {
      if (auto folder = services().pick_folder("选择文件夹")) var("folder").set(folder->string());
    });
    make_entry("第五步：文件夹", "folder");
    make_buttons([this] {
      if (!services().ask_yes_no("写入公式？", "提示")) return;
      formula_ = "=bt_Folder(" + format_input_selector_value(get("content")) + "," + get("recursive") + ",\"" +
                 get("key") + "\",\"" + get("folder") + "\")";
      insert_formula_and_close();
    });
  }
};

class OtherDialog : public ChartDialogBase {
 public:
  OtherDialog() : ChartDialogBase("其它") { make_buttons([this] { press_cancel(); }); }
};

TEST(DialogCatalog, EachKeyBelongsToOneFactory) {
  DialogCatalog catalog;
  ASSERT_TRUE(catalog.add_factory("chart", {dialog_entry<OtherDialog>("wordcloud", "WordCloudDialog"),
                                            dialog_entry<OtherDialog>("sankey", "SankeyChartDialog")})
                  .ok());
  struct {
    const char* factory;
    std::vector<DialogMapEntry> table;
    const char* why;  // part of the refusal
  } refused[] = {
      {"tool", {dialog_entry<OtherDialog>("qrcode", "QrCodeDialog"), dialog_entry<OtherDialog>("sankey", "X")},
       "sankey"},
      {"tool", {dialog_entry<OtherDialog>("qrcode", "A"), dialog_entry<OtherDialog>("qrcode", "B")}, "重复"},
      {"chart", {dialog_entry<OtherDialog>("line", "LineChartDialog")}, "chart"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.why);
    Status s = catalog.add_factory(r.factory, r.table);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(r.why), std::string::npos) << s.message();
  }
  EXPECT_EQ(catalog.keys().size(), 2u);  // nothing of a refused table was added
  ASSERT_TRUE(catalog.add_factory("tool", {dialog_entry<FolderToolDialog>("folder", "FolderToolDialog")}).ok());
  EXPECT_EQ(catalog.factories(), (std::vector<std::string>{"chart", "tool"}));
  ASSERT_NE(catalog.find("folder"), nullptr);
  EXPECT_EQ(catalog.find("folder")->factory, "tool");
  EXPECT_EQ(catalog.find("Folder"), nullptr);  // exact keys
}

class DialogCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(catalog_.add_factory("tool", {dialog_entry<FolderToolDialog>("folder", "FolderToolDialog")}).ok());
    auto book = Workbook::create();
    book->sheet(0)->set_value(1, 1, Value("内容"));
    ASSERT_TRUE(save_workbook_as(*book, book_).ok());
  }
  int run(const std::string& answers) {
    write_file(answers_, answers);
    return run_dialog_command(catalog_, "folder", book_.string(), "Sheet1!A1", answers_.string());
  }
  std::string formula_saved() {
    auto book = open_workbook(book_);
    return book.ok() ? (*book)->sheet(0)->formula(0, 0) : "unreadable";
  }

  DialogCatalog catalog_;
  TempDir dir_{"dialog_command"};
  std::filesystem::path book_ = dir_ / "book.xlsx", answers_ = dir_ / "answers.json";
};

TEST_F(DialogCommand, AToolDialogWithAFolderPickerIsReplayedFromTheAnswersFile) {
  EXPECT_EQ(run(R"({"steps": [
      {"pick": "content", "answer": "Sheet1!$B$2"},
      {"choose": "recursive", "value": "是"},
      {"set": "key", "value": "s3cret"},
      {"press": "第四步：选择文件夹", "answers": {"pick_folder": "/data/in"}},
      {"press": "ok"}],
    "message_box": ["yes"]})"),
            0);
  EXPECT_EQ(formula_saved(), "bt_Folder($B$2,1,\"s3cret\",\"/data/in\")");
}

TEST_F(DialogCommand, NoToTheQuestionOrACancelledPickerWritesNothing) {
  struct {
    const char* answers;
    int exit_code;
  } cases[] = {
      // The question answered No: the dialog stays open until the steps run out.
      {R"({"steps": [{"press": "ok", "answers": {"message_box": "no"}}]})", 2},
      // The picker cancelled (no answer left), then Cancel.
      {R"({"steps": [{"press": "第四步：选择文件夹"}, {"press": "cancel"}]})", 2},
      // An answer no person could give (a choice the list does not offer)
      // is refused like an unusable argument.
      {R"({"steps": [{"choose": "recursive", "value": "也许"}, {"press": "ok"}], "message_box": ["yes"]})", 2},
      // A step the dialog cannot do ends the replay as a failure.
      {R"({"steps": [{"press": "第九步"}]})", 1},
      {R"({"steps": [{"pick": "key"}]})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    EXPECT_EQ(run(c.answers), c.exit_code);
    EXPECT_EQ(formula_saved(), "");
  }
}

TEST_F(DialogCommand, BrokenAnswersFilesFailBeforeAnyWindow) {
  EXPECT_EQ(run(R"({"steps": [{"press": "ok", "value": "x"}]})"), 1);
  EXPECT_EQ(run("{not json"), 1);
  EXPECT_EQ(formula_saved(), "");
}

TEST_F(DialogCommand, UnusableKeyOrCellIsAUsageError) {
  struct Case {
    const char* key;
    const char* cell;
  } cases[] = {{"wordcloud", "Sheet1!A1"}, {"folder", "ZZ"}, {"folder", "Sheet1!A1:B2"}, {"folder", "Nope!A1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.cell);
    EXPECT_EQ(run_dialog_command(catalog_, c.key, book_.string(), c.cell, answers_.string()), 2);
    EXPECT_EQ(formula_saved(), "");
  }
}

}  // namespace
}  // namespace bx::panel
