// Chart dialogs on a workbook file that another program changes while they
// are open, as `brivex dialog` and the ribbon run them (the workbook host
// over a BookSession): the cell the dialog writes into, held by its sheet's
// name and its address, is never traded for another while that sheet is
// gone; and each place the dialog reads or writes the book (the range box,
// an address typed there, a first row, OK's check, the example sheet, the
// save after OK) sees the file as it is then.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/dialog_host.h"
#include "dialogs/base/headless_view.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/chart_dialog_table.h"
#include "host/application.h"
#include "host/book/workbook.h"
#include "host/book_session.h"
#include "host/services/scripted_services.h"
#include "host/testing/files.h"
#include "host/xlsx/workbook_file.h"

namespace bx::plot {
namespace {

namespace fs = std::filesystem;
using panel::ChartDialogBase;
using panel::HeadlessView;

const std::string kTestdata = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/";

// The range box: each address typed in turn, read as the box reads it (one
// refused is dropped and the next typed); `on_box` runs first, once, as
// another program's change while the box is open.
class RangeBox : public ScriptedServices {
 public:
  std::deque<std::string> typed;
  std::function<void()> on_box;
  std::optional<RangeSelection> input_range(const std::string&, const std::string&) override {
    if (auto change = std::exchange(on_box, nullptr)) change();
    while (!typed.empty()) {
      const std::string address = typed.front();
      typed.pop_front();
      if (auto read = read_typed_range(Application::global(), address); read.ok()) return std::move(read).value();
    }
    return std::nullopt;
  }
};

// A dialog without column lists, shaped as the tool dialogs are: one typed
// or picked title, written into the formula by the title rule.
class TitleDialog : public ChartDialogBase {
 public:
  TitleDialog() : ChartDialogBase("标题") {
    make_input_selector("第一步：标题", "title");
    make_buttons([this] {
      formula_ = "=bt_tts(" + format_input_selector_value(get("title")) + ")";
      insert_formula_and_close();
    });
  }
};

// Sheet1 (A1 保留, B1 分数: the person's own values) and Data (a word table),
// open in a session with Sheet1!H1 the dialog's cell.
class DialogOnAChangingBook : public ::testing::Test {
 protected:
  // Also run again by a table's cases: everything made afresh.
  void SetUp() override {
    env_.reset();
    host_.reset();
    session_.reset();
    services_.reset();
    box_.emplace();
    services_.emplace(&*box_);
    auto book = Workbook::create();
    book->sheet(std::size_t{0})->set_value(0, 0, Value("保留"));
    book->sheet(std::size_t{0})->set_value(0, 1, Value("分数"));
    Worksheet* data = *book->add_sheet("Data", 1);
    data->set_value(0, 0, Value("词语"));
    data->set_value(0, 1, Value("权重"));
    for (int r = 1; r <= 5; ++r) {
      data->set_value(r, 0, Value("词" + std::to_string(r)));
      data->set_value(r, 1, Value(static_cast<double>(10 - r)));
    }
    ASSERT_TRUE(save_workbook_as(*book, path_).ok());
    Application& app = Application::global();
    auto opened = BookSession::open(app, path_);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    session_ = std::move(opened).value();
    app.set_active_cell(session_->book()->sheet("Sheet1"), CellRef{0, 7});  // H1
    host_ = std::make_unique<panel::WorkbookDialogHost>(session_.get());
    env_.emplace(panel::DialogEnvironment{[this] {
                                            auto v = std::make_unique<HeadlessView>();
                                            view_ = v.get();
                                            return v;
                                          },
                                          host_.get(), kTestdata + "no-icon.png", {}});
  }

  // Another program's change: the file read, changed, written to another
  // name and renamed over the book.
  void elsewhere(const std::function<void(Workbook&)>& change) {
    auto book = open_workbook(path_);
    ASSERT_TRUE(book.ok()) << book.status().message();
    change(**book);
    const fs::path other = dir_ / "book.other.xlsx";
    ASSERT_TRUE(save_workbook_as(**book, other).ok());
    fs::rename(other, path_);
  }
  void pick(ChartDialogBase& d, const std::string& field, const std::string& address) {
    box_->typed = {address};
    d.press_pick(field);
  }
  void ok(ChartDialogBase& d) {
    d.press_ok();
    view_->advance(200);  // the insertion runs 100 ms after OK
  }
  std::vector<std::string> boxes() const { return box_->texts("message_box"); }
  // A cell of the file on disk: its formula with "=", else its text.
  std::string on_disk(const std::string& sheet, int row, int col) {
    auto book = open_workbook(path_);
    if (!book.ok()) return "unreadable";
    Worksheet* s = (*book)->sheet(sheet);
    if (!s) return "no sheet " + sheet;
    if (!s->formula(row, col).empty()) return "=" + s->formula(row, col);
    const Value& v = s->value(row, col);
    return v.is_text() ? v.as_text() : "";
  }

  testing::TempDir dir_{"dialog_book_changes"};
  fs::path path_ = dir_ / "book.xlsx";
  std::optional<RangeBox> box_;
  std::optional<ScopedServices> services_;
  std::unique_ptr<BookSession> session_;
  std::unique_ptr<panel::WorkbookDialogHost> host_;
  std::optional<panel::ScopedDialogEnvironment> env_;
  HeadlessView* view_ = nullptr;
};

const char kGone[] = "单元格 Sheet1!H1 所在的工作表“Sheet1”已不在文件中（在别处改名或删除）";

// The target's sheet renamed or deleted elsewhere while the dialog is open:
// every OK and pick is refused naming the cell, nothing is written anywhere
// (not over S1!A1, the person's value, nor Data!A1), the dialog stays open;
// once the sheet is back, an address picked without a sheet name lies on it
// again (though the other program left Data selected) and OK writes into
// Sheet1!H1.
TEST_F(DialogOnAChangingBook, TheTargetCellIsNeverMovedWhileItsSheetIsGone) {
  struct {
    const char* name;
    std::function<void(Workbook&)> change, restore;
    const char* kept_sheet;  // the sheet that would now be written, and its A1
    const char* kept_a1;
  } cases[] = {
      {"renamed", [](Workbook& b) { ASSERT_TRUE(b.sheet("Sheet1")->set_name("S1").ok()); },
       [](Workbook& b) {
         ASSERT_TRUE(b.sheet("S1")->set_name("Sheet1").ok());
         b.activate(b.sheet("Data"));
       },
       "S1", "保留"},
      {"deleted", [](Workbook& b) { ASSERT_TRUE(b.remove_sheet("Sheet1").ok()); },
       [](Workbook& b) {
         Worksheet* s = *b.add_sheet("Sheet1", 1);
         s->set_value(0, 0, Value("保留"));
         s->set_value(0, 1, Value("分数"));
         b.activate(b.sheet("Data"));
       },
       "Data", "词语"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto d = ChartDialogFactory::create_dialog("wordcloud");
    pick(*d, "range", "Data!$A$1:$B$6");
    elsewhere(c.change);
    ok(*d);
    ok(*d);
    pick(*d, "range", "Data!$A$1:$B$6");
    const std::string refused = std::string(kGone) + "；公式只写入该单元格：请恢复该工作表后再试，或取消";
    EXPECT_EQ(boxes(), (std::vector<std::string>{"插入公式失败: " + refused, "插入公式失败: " + refused,
                                                 "选择失败: " + refused}));
    EXPECT_FALSE(view_->destroyed());
    EXPECT_FALSE(host_->changed());
    Worksheet* kept = session_->book()->sheet(c.kept_sheet);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->formula(0, 0), "");
    EXPECT_EQ(kept->value(0, 0).as_text(), c.kept_a1);

    elsewhere(c.restore);
    pick(*d, "range", "$A$1:$B$3");
    EXPECT_EQ(d->get("range"), "$A$1:$B$3");
    EXPECT_EQ(d->get("word_column"), "保留");  // Sheet1's first row, not Data's
    ok(*d);
    EXPECT_TRUE(view_->destroyed());
    ASSERT_EQ(host_->written().size(), 1u);
    EXPECT_EQ(panel::cell_name(host_->written()[0].sheet, host_->written()[0].cell), "Sheet1!H1");
    ASSERT_TRUE(session_->save([this] { return host_->write_again(); }).ok());
    EXPECT_EQ(on_disk("Sheet1", 0, 7), "=bc_WordCloud($A$1:$B$3, \"保留\", \"分数\", \"词云图\")");
    EXPECT_EQ(on_disk("Sheet1", 0, 0), "保留");
    EXPECT_EQ(on_disk("Data", 0, 0), "词语");
  }
}

// A sheet added before the pick, or while the range box is open, is taken;
// a header renamed after the pick is refused at OK naming the column (a
// formula naming it would fail at calculation), and a pick again offers the
// new name.
TEST_F(DialogOnAChangingBook, PicksAndColumnsSeeTheFileAsItIsNow) {
  auto add_more = [](Workbook& b) {
    Worksheet* s = *b.add_sheet("More", 2);
    s->set_value(0, 0, Value("a"));
    s->set_value(0, 1, Value("b"));
  };
  auto d = ChartDialogFactory::create_dialog("wordcloud");
  elsewhere(add_more);
  pick(*d, "range", "More!$A$1:$B$2");
  EXPECT_EQ(d->get("range"), "More!$A$1:$B$2");
  EXPECT_EQ(d->get("word_column"), "a");

  box_->on_box = [this] {
    elsewhere([](Workbook& b) { (void)b.add_sheet("Late", 3); });
  };
  pick(*d, "range", "Late!$A$1:$B$2");
  EXPECT_EQ(d->get("range"), "Late!$A$1:$B$2");

  pick(*d, "range", "Data!$A$1:$B$6");
  EXPECT_EQ(d->get("word_column"), "词语");
  elsewhere([](Workbook& b) { b.sheet("Data")->set_value(0, 0, Value("单词")); });
  ok(*d);
  EXPECT_EQ(boxes(), std::vector<std::string>{"插入公式失败: 列“词语”已不在区域 Data!$A$1:$B$6 "
                                              "的第一行中（文件已在别处更改）；请重新选择数据区域"});
  EXPECT_FALSE(view_->destroyed());
  EXPECT_FALSE(host_->changed());
  pick(*d, "range", "Data!$A$1:$B$6");
  EXPECT_EQ(d->get("word_column"), "单词");
  ok(*d);
  EXPECT_TRUE(view_->destroyed());
  EXPECT_EQ(session_->book()->sheet("Sheet1")->formula(0, 7),
            "bc_WordCloud(Data!$A$1:$B$6, \"单词\", \"权重\", \"词云图\")");
}

// A treemap's or sunburst's path typed by hand is checked at OK against the
// data range's first row as the file holds it then, as a chosen column is:
// a header renamed elsewhere since is told, naming it, and the dialog stays
// open (the chart would fail with KeyError); the path typed again is
// written.
TEST_F(DialogOnAChangingBook, ATypedPathIsCheckedAgainstTheFirstRowAtOk) {
  struct {
    const char* key;
    const char* path;
    const char* values;
    const char* function;
  } cases[] = {{"treemap", "path", "value_column", "bc_Treemap"},
               {"sunburst", "path_column", "values_column", "bc_Sunburst"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SetUp();
    auto d = ChartDialogFactory::create_dialog(c.key);
    pick(*d, "range", "Data!$A$1:$B$6");
    d->type_into(c.path, "词语");
    d->choose(c.values, "权重");
    elsewhere([](Workbook& b) { b.sheet("Data")->set_value(0, 0, Value("单词")); });
    ok(*d);
    EXPECT_EQ(boxes(), std::vector<std::string>{"插入公式失败: 列“词语”不在区域 Data!$A$1:$B$6 的第一行中（第一行: "
                                                "单词、权重）；请改正列名或重新选择数据区域"});
    EXPECT_FALSE(view_->destroyed());
    EXPECT_FALSE(host_->changed());
    d->type_into(c.path, "单词");
    ok(*d);
    EXPECT_TRUE(view_->destroyed());
    EXPECT_EQ(session_->book()->sheet("Sheet1")->formula(0, 7),
              std::string(c.function) + "(Data!$A$1:$B$6, \"单词\", \"权重\")");
  }
}

// OK's check and the example sheet read the file first: a sheet added since
// the dialog opened is a title's sheet, and an example sheet's name taken
// elsewhere is refused (the dialog stays open) rather than made on the old
// copy and then lost at the save.
TEST_F(DialogOnAChangingBook, OkAndTheExampleSheetSeeTheFileAsItIsNow) {
  {
    TitleDialog d;
    elsewhere([](Workbook& b) { (void)b.add_sheet("Late", 2); });
    d.type_into("title", "Late!A1");
    ok(d);
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    EXPECT_EQ(session_->book()->sheet("Sheet1")->formula(0, 7), "bt_tts(Late!A1)");
  }
  const std::string example = find_chart_dialog_row("WordCloudDialog")->sheet_name;
  auto d = ChartDialogFactory::create_dialog("wordcloud");
  elsewhere([&](Workbook& b) { (void)b.add_sheet(example, 0); });
  d->press_example();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], "创建示例数据失败: 工作簿中已有名为“" + example + "”的工作表；请先删除或改名后再运行");
  EXPECT_FALSE(view_->destroyed());
}

// The file changed after OK wrote the formula, before the save: the save
// reads it again and writes the formula again into the same cell, keeping
// the other program's change; the cell's sheet gone by then fails the save,
// naming the cell, and nothing is written elsewhere.
TEST_F(DialogOnAChangingBook, TheSaveWritesAgainIntoTheSameCellOrNowhere) {
  struct {
    const char* name;
    std::function<void(Workbook&)> change;
    std::string error;  // empty: saved
  } cases[] = {
      {"a sheet added", [](Workbook& b) { (void)b.add_sheet("Other", 0); }, ""},
      {"the cell's sheet renamed", [](Workbook& b) { ASSERT_TRUE(b.sheet("Sheet1")->set_name("S1").ok()); },
       std::string("无法在重新读取的工作簿中再次写入: ") + kGone + "，公式未写入别处"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto d = ChartDialogFactory::create_dialog("wordcloud");
    pick(*d, "range", "Data!$A$1:$B$6");
    ok(*d);
    ASSERT_TRUE(host_->changed());
    elsewhere(c.change);
    Status saved = session_->save([this] { return host_->write_again(); });
    if (c.error.empty()) {
      ASSERT_TRUE(saved.ok()) << saved.message();
      EXPECT_EQ(session_->rereads(), 1);
      EXPECT_EQ(on_disk("Other", 0, 0), "");
      EXPECT_EQ(on_disk("Sheet1", 0, 7), "=bc_WordCloud(Data!$A$1:$B$6, \"词语\", \"权重\", \"词云图\")");
    } else {
      EXPECT_EQ(saved.message(), c.error);
      EXPECT_EQ(on_disk("S1", 0, 0), "保留");
      EXPECT_EQ(on_disk("S1", 0, 7), "");
    }
  }
}

}  // namespace
}  // namespace bx::plot
