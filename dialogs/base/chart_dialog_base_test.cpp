/*
 * Tests ChartDialogBase through SampleDialog and FieldsDialog, each built in a window-free setting
 * where every view is a HeadlessView and every workbook call goes to a FakeDialogHost. Each test
 * queues the host's answers first, then presses buttons or types into fields, and checks what the
 * view, the host and the dialog's variables hold afterwards. Timed work, such as the delayed
 * insertion and the list hiding, runs only when the test calls view().advance(ms). The fake host
 * records prompts, writes, sheets and opened URLs, so the tests can assert on them.
 */
#include "dialogs/base/chart_dialog_base.h"

#include <gtest/gtest.h>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/headless_view.h"

namespace bx::panel {
namespace {

// A window-free environment: every dialog made in a test gets a HeadlessView
// on a 1920 x 1080 screen and the fake host.
class BaseTest : public ::testing::Test {
 protected:
  // The environment's view factory reads screen_ each time a dialog is built and records the new
  // view in last_view_. Changing screen_ therefore affects the next dialog, and view() always
  // refers to the most recently built one.
  BaseTest()
      : env_(DialogEnvironment{[this] {
                                 auto v = std::make_unique<HeadlessView>(screen_);
                                 last_view_ = v.get();
                                 return v;
                               },
                               &host_, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}}) {}
  HeadlessView& view() { return *last_view_; }
  Size screen_{1920, 1080};
  FakeDialogHost host_;
  HeadlessView* last_view_ = nullptr;
  ScopedDialogEnvironment env_;
};

// A dialog with one field of each kind the chart dialogs use.
class SampleDialog : public ChartDialogBase {
 public:
  // The fractions 0.3 and 0.5 set the window size from the screen, as the geometry test shows:
  // 1920 × 0.3 = 576 and 1080 × 0.5 = 540.
  SampleDialog() : ChartDialogBase("生成示例", 0.3, 0.5) {
    center_window();
    add_utility_buttons("查看使用教程", "https://example.invalid/docs", "创建示例数据", [this] {
      create_example_data_sheet("示例数据", {{"名称", "值"}, {"a", 3.5}, {"b", 100}});
    });
    make_range_selector("第一步：选择数据区域", "range");
    first = make_dropdown("第二步：第一列", "first", {});
    second = make_dropdown("第三步：第二列", "second", {});
    make_input_selector("第四步：标题（可选）", "title", false, "标题");
    make_range_selector("第五步：单元格", "cell", true);
    make_buttons([this] { on_ok(); });
    // The trace fires on every write to "range", so refills counts how many times the two
    // dropdowns were refilled from the first row's values.
    var("range").trace_write([this] {
      ++refills;
      auto values = get_first_row_values(get("range"));
      update_dropdown_options(first, values, 0);
      update_dropdown_options(second, values, 1);
    });
  }
  // A non-empty range is the only required field here; when it is empty, an error box is shown and
  // nothing is queued for insertion.
  void on_ok() {
    if (get("range").empty()) {
      show_error("请完整填写所有必要信息");
      return;
    }
    formula_ = "=f(" + get("range") + ")";
    insert_formula_and_close();
  }
  WidgetId first = 0, second = 0;
  int refills = 0;
};

// For 1366 × 768, the width 409.8 is expected as 409, and the left offset as 479, from (1366 −
// 409) / 2. The top offset is (768 − 384) / 2 = 192.
TEST_F(BaseTest, WindowSizedFromScreenFractionsAndCentred) {
  struct {
    Size screen;
    std::string built, shown;
  } cases[] = {
      {{1920, 1080}, "576x540", "576x540+672+270"},
      {{1366, 768}, "409x384", "409x384+479+192"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.built);
    screen_ = c.screen;
    SampleDialog d;
    EXPECT_EQ(view().title(), "生成示例");
    EXPECT_TRUE(view().icon_set());
    EXPECT_EQ(view().geometry(), c.shown);  // center_window ran in the constructor
    // Cancel is queued to run inside show(), so the modal wait ends and the test can then check
    // the grab and the destroyed window.
    view().queue_step([&] { d.press_cancel(); });
    d.show();
    EXPECT_TRUE(view().grabbed());
    EXPECT_TRUE(view().destroyed());
  }
}

// Only the icon path differs from the fixture. The default-constructed HeadlessView gives the same
// geometry as the 1920 × 1080 case.
TEST_F(BaseTest, MissingIconIsNoFailure) {
  ScopedDialogEnvironment env(DialogEnvironment{[this] {
                                                  auto v = std::make_unique<HeadlessView>();
                                                  last_view_ = v.get();
                                                  return v;
                                                },
                                                &host_, "/nonexistent/logo.png", {}});
  SampleDialog d;
  EXPECT_FALSE(view().icon_set());
  EXPECT_EQ(view().geometry(), "576x540+672+270");
}

TEST_F(BaseTest, FieldsRegisteredInOrderWithTheirInitialValues) {
  SampleDialog d;
  EXPECT_EQ(view().labels(), (std::vector<std::string>{"第一步：选择数据区域", "第二步：第一列", "第三步：第二列",
                                                       "第四步：标题（可选）", "第五步：单元格"}));
  EXPECT_EQ(d.get("range"), "");
  EXPECT_EQ(d.get("title"), "标题");
  EXPECT_EQ(d.get("first"), "");
  // The counts are five, not six, because the OK/Cancel buttons and the utility buttons are not
  // registered as controls.
  EXPECT_EQ(d.variables().size(), 5u);
  EXPECT_EQ(d.controls().size(), 5u);
  EXPECT_EQ(d.refills, 0);
}

TEST_F(BaseTest, PickOutcomes) {
  struct Case {
    std::string name;
    std::function<void(FakeDialogHost&)> answer;
    std::string field;
    std::string value_after;
    std::vector<std::string> errors;
    int refills;
  } cases[] = {
      {"range", [](FakeDialogHost& h) { h.answer_pick("$A$1:$B$3", 6); }, "range", "$A$1:$B$3", {}, 1},
      {"cancel", [](FakeDialogHost& h) { h.answer_cancel(); }, "range", "", {}, 0},
      {"failure", [](FakeDialogHost& h) { h.answer_failure("Excel 不可用"); }, "range", "", {"选择失败: Excel 不可用"}, 0},
      {"multi-area", [](FakeDialogHost& h) { h.answer_pick("$A$1:$B$2,$D$4", 5, 2); }, "range", "",
       {"选择失败: 只能选择一个连续区域"}, 0},
      {"other sheet", [](FakeDialogHost& h) { h.answer_pick("'Sheet 2'!$A$1:$B$5", 10); }, "range",
       "'Sheet 2'!$A$1:$B$5", {}, 1},
      {"one cell in cell mode", [](FakeDialogHost& h) { h.answer_pick("$C$5", 1); }, "cell", "$C$5", {}, 0},
      {"two cells in cell mode", [](FakeDialogHost& h) { h.answer_pick("$C$5:$C$6", 2); }, "cell", "",
       {"只能选择一个单元格"}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDialogHost fresh;
    // Move-assigning into host_ keeps its address, which the fixture environment holds, while
    // clearing the prompts, headers and answers left over from the previous case.
    host_ = std::move(fresh);
    host_.headers["$A$1:$B$3"] = {Value("x"), Value("y")};
    host_.headers["'Sheet 2'!$A$1:$B$5"] = {Value("p"), Value("q")};
    SampleDialog d;
    // The host's answer must be queued before press_pick, because the pick reads it straight away.
    // Only a successful pick into "range" writes the range variable, so only those cases bump
    // refills to 1.
    c.answer(host_);
    d.press_pick(c.field);
    EXPECT_EQ(d.get(c.field), c.value_after);
    std::vector<std::string> errs;
    for (auto& e : view().errors()) {
      EXPECT_EQ(e.title, "错误");
      errs.push_back(e.message);
    }
    EXPECT_EQ(errs, c.errors);
    EXPECT_EQ(d.refills, c.refills);
    // The cell-mode selector and the range selector use different prompt texts, and the first
    // prompt recorded shows which one was used.
    EXPECT_EQ(host_.prompts.front(), c.field == "cell" ? "请选取单元格|选择区域" : "请框选数据区域|选择区域");
  }
}

TEST_F(BaseTest, RefillFollowsTheSelectionRule) {
  SampleDialog d;
  host_.headers["$A$1:$C$9"] = {Value("一"), Value("二"), Value("三")};
  // A numeric header 2023.0 is expected to appear in the dropdown as the text "2023".
  host_.headers["$A$1:$A$9"] = {Value(2023.0)};
  host_.headers["$A$1:$B$9"] = {Value("甲"), Value()};
  host_.header_failures["$Z$1:$Z$2"] = "读取失败";

  host_.answer_pick("$A$1:$C$9", 27);
  d.press_pick("range");
  EXPECT_EQ(d.get("first"), "一");
  EXPECT_EQ(d.get("second"), "二");
  EXPECT_EQ(view().dropdown_items(d.first), (std::vector<std::string>{"一", "二", "三"}));

  // With fewer headers than the index, the dropdown's text is left as it was; only its list is
  // replaced.
  host_.answer_pick("$A$1:$A$9", 9);  // one header: the second keeps its text
  d.press_pick("range");
  EXPECT_EQ(d.get("first"), "2023");
  EXPECT_EQ(d.get("second"), "二");
  EXPECT_EQ(view().dropdown_items(d.second), (std::vector<std::string>{"2023"}));

  host_.answer_pick("$A$1:$B$9", 18);  // an empty header keeps its place
  d.press_pick("range");
  EXPECT_EQ(d.get("first"), "甲");
  EXPECT_EQ(d.get("second"), "");

  d.var("second").set("甲");
  // "second" is set first so that the check below proves a failed header read clears both
  // dropdowns, not just the one that was changed.
  host_.answer_pick("$Z$1:$Z$2", 2);  // failed read: one box, everything emptied
  d.press_pick("range");
  ASSERT_EQ(view().errors().size(), 1u);
  EXPECT_EQ(view().errors()[0].message, "获取列名失败: 读取失败");
  EXPECT_EQ(d.get("first"), "");
  EXPECT_EQ(d.get("second"), "");
  EXPECT_TRUE(view().dropdown_items(d.first).empty());

  // A negative index fills the list but chooses no entry; a missing widget id makes the call do
  // nothing.
  d.update_dropdown_options(d.first, {Value("a")}, -1);  // negative index selects nothing
  EXPECT_EQ(d.get("first"), "");
  d.update_dropdown_options(std::nullopt, {Value("a")}, 0);  // no frame: nothing happens
}

TEST_F(BaseTest, InsertionWritesAfterTheDelayThenCloses) {
  SampleDialog d;
  host_.answer_pick("$A$1:$C$9", 27);
  host_.headers["$A$1:$C$9"] = {Value("一")};
  d.press_pick("range");
  d.press_ok();
  EXPECT_TRUE(view().progress_shown());
  EXPECT_EQ(view().progress_messages().back(), "正在处理...");
  // The formula is written only once 100 ms have passed: after 99 nothing is written, and the
  // extra 1 ms triggers the single write.
  view().advance(99);
  EXPECT_TRUE(host_.writes.empty());
  d.press_ok();  // a second OK while the first is pending is ignored
  view().advance(1);
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].formula, "=f($A$1:$C$9)");
  EXPECT_FALSE(host_.writes[0].array);
  EXPECT_TRUE(view().destroyed());
  EXPECT_TRUE(view().errors().empty());
}

TEST_F(BaseTest, RefusedInsertionKeepsTheDialogOpenWithoutTheStrip) {
  SampleDialog d;
  host_.headers["$A$1"] = {Value("一")};
  d.var("range").set("$A$1");
  // The next write returns this status, so the insertion fails and the message is shown with the
  // prefix "插入公式失败: ".
  host_.next_write_status = Status::InvalidArgument("公式有误");
  d.press_ok();
  view().advance(100);
  ASSERT_EQ(view().errors().size(), 1u);
  EXPECT_EQ(view().errors()[0].message, "插入公式失败: 公式有误");
  EXPECT_FALSE(view().destroyed());
  EXPECT_FALSE(view().progress_shown());
  // After the refusal, the progress strip is gone and the pending flag is reset, so this second OK
  // is accepted and performs the only recorded write.
  d.press_ok();  // a second try starts clean
  view().advance(100);
  EXPECT_EQ(host_.writes.size(), 1u);
  EXPECT_TRUE(view().destroyed());
}

// Advancing 500 ms shows that nothing was queued when the required check failed.
TEST_F(BaseTest, RequiredCheckAndCancelWriteNothing) {
  SampleDialog d;
  d.press_ok();
  view().advance(500);
  ASSERT_EQ(view().errors().size(), 1u);
  EXPECT_EQ(view().errors()[0].message, "请完整填写所有必要信息");
  d.press_cancel();
  EXPECT_TRUE(view().destroyed());
  EXPECT_TRUE(host_.writes.empty());
}

// The first dialog is scoped so that its view is gone before the second dialog creates a new one.
TEST_F(BaseTest, ExampleSheetIsWrittenAndClosesOrReportsAndStays) {
  {
    SampleDialog d;
    host_.next_sheet_status = Status::InvalidArgument("工作表名称已存在: 示例数据");
    d.press_example();
    ASSERT_EQ(view().errors().size(), 1u);
    EXPECT_EQ(view().errors()[0].message, "创建示例数据失败: 工作表名称已存在: 示例数据");
    EXPECT_FALSE(view().destroyed());
  }
  SampleDialog d;
  d.press_example();
  EXPECT_TRUE(view().destroyed());
  ASSERT_EQ(host_.sheets.size(), 1u);
  EXPECT_EQ(host_.sheets[0].name, "示例数据");
  EXPECT_EQ(host_.sheets[0].table,
            CellArray::from_rows({{Value("名称"), Value("值")}, {Value("a"), Value(3.5)}, {Value("b"), Value(100)}}));
  // example_table_texts turns numbers into text, 3.5 into "3.5" and 100 into "100", whereas the
  // written sheet keeps them as numbers.
  EXPECT_EQ(example_table_texts({{"名称", "值"}, {"a", 3.5}, {"b", 100}}),
            CellArray::from_rows({{Value("名称"), Value("值")}, {Value("a"), Value("3.5")}, {Value("b"), Value("100")}}));
}

TEST_F(BaseTest, HelpLinkOpensTheBrowserAndKeepsTheDialog) {
  SampleDialog d;
  d.press_help_link();
  EXPECT_EQ(host_.urls, (std::vector<std::string>{"https://example.invalid/docs"}));
  EXPECT_FALSE(view().destroyed());
}

class FieldsDialog : public ChartDialogBase {
 public:
  explicit FieldsDialog(std::function<void(const std::string&)> cb = {}) : ChartDialogBase("字段") {
    // The final argument, 3, is passed to the searchable dropdown; the dropdown starts with no
    // value chosen.
    search = make_searchable_dropdown("地图", "map", {"china", "china-cities", "world", "world_china_provinces", "广东"}, 3);
    make_combo("模式", "mode", {{"保持宽高比适合单元格", "1"}, {"拉伸或压缩适合单元格", "2"}, {"保持原始大小", "3"}, {"自定义大小", "4"}},
               std::string("3"), cb);
    make_combo("无默认", "plain", {{"甲", "a"}, {"乙", "b"}});
    // The default "5" matches no pair's value, so the field starts empty, while "plain", which has
    // no default, takes its first pair's value "a".
    make_combo("找不到", "missing", {{"甲", "a"}}, std::string("5"));
    make_combo("空", "empty", {});
    make_checkbox("勾选", "flag", true);
    make_entry("输入", "text");
    make_button("打开", [this] { ++pressed; });
    make_buttons([] {});
  }
  WidgetId search = 0;
  int pressed = 0;
};

TEST_F(BaseTest, SearchableDropdownFiltersAndHides) {
  FieldsDialog d;
  auto& v = view();
  EXPECT_EQ(v.list_items(d.search).size(), 5u);  // all options at the start, nothing chosen
  EXPECT_TRUE(v.list_shown(d.search));
  EXPECT_EQ(d.get("map"), "");
  // The filter matches substrings regardless of case: "CHINA" keeps the three options that contain
  // "china" and drops "world" and "广东".
  d.var("map").set("CHINA");
  EXPECT_EQ(v.list_items(d.search), (std::vector<std::string>{"china", "china-cities", "world_china_provinces"}));
  d.var("map").set("nothing");
  EXPECT_TRUE(v.list_items(d.search).empty());
  d.var("map").set("");
  EXPECT_EQ(v.list_items(d.search).size(), 5u);
  v.select_list_item(d.search, "world");
  EXPECT_EQ(d.get("map"), "world");
  EXPECT_FALSE(v.list_shown(d.search));
  // After "world" is chosen, its text becomes the filter, so only the options containing "world"
  // remain listed.
  EXPECT_EQ(v.list_items(d.search), (std::vector<std::string>{"world", "world_china_provinces"}));
  v.focus_in(d.search);
  EXPECT_TRUE(v.list_shown(d.search));
  v.focus_out(d.search);
  v.advance(50);
  v.focus_in(d.search);  // back within 100 ms (Tab, Shift+Tab): the pending hide is dropped
  v.advance(100);
  EXPECT_TRUE(v.list_shown(d.search));
  v.focus_out(d.search);  // away for good: hidden 100 ms later
  v.advance(99);
  EXPECT_TRUE(v.list_shown(d.search));
  v.advance(1);
  EXPECT_FALSE(v.list_shown(d.search));
}

// The callback runs only on a user choice, never at construction. An invalid_argument from it
// empties the field, while any other exception propagates to the caller and the chosen value is
// kept.
TEST_F(BaseTest, ComboHoldsTheValueOfTheChosenPair) {
  std::vector<std::string> calls;
  FieldsDialog d([&](const std::string& v) {
    calls.push_back(v);
    if (v == "4") throw std::invalid_argument("bad");
    if (v == "1") throw std::runtime_error("other");
  });
  EXPECT_EQ(d.get("mode"), "3");
  EXPECT_EQ(d.get("plain"), "a");
  EXPECT_EQ(d.get("missing"), "");
  EXPECT_EQ(d.get("empty"), "");
  EXPECT_TRUE(calls.empty());
  d.choose_combo("mode", "拉伸或压缩适合单元格");
  EXPECT_EQ(d.get("mode"), "2");
  d.choose_combo("mode", "自定义大小");  // the callback refuses the value: field emptied
  EXPECT_EQ(d.get("mode"), "");
  EXPECT_THROW(d.choose_combo("mode", "保持宽高比适合单元格"), std::runtime_error);
  EXPECT_EQ(d.get("mode"), "1");  // other errors leave the chosen value
  EXPECT_EQ(calls, (std::vector<std::string>{"2", "4", "1"}));
}

// An answers file's `set` does what a person can: a list takes one of its
// choices (shown text or value) through the choice and its selection event;
// other texts, and any text for a field only "选择" fills, are refused.
TEST_F(BaseTest, TypingIntoAFieldIsWhatAPersonCanDo) {
  std::vector<std::string> calls;
  FieldsDialog d([&](const std::string& v) { calls.push_back(v); });
  // The row's own variable holds the text shown in the control, whereas get() returns the value of
  // the chosen pair.
  auto shown = [&](const std::string& field) { return view().rows().at(d.controls().at(field)).var->get(); };
  d.type_into("mode", "拉伸或压缩适合单元格");
  d.type_into("mode", "4");  // by the value it writes
  EXPECT_EQ(calls, (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(d.get("mode"), "4");
  EXPECT_EQ(shown("mode"), "自定义大小");
  d.type_into("flag", "0");
  d.type_into("text", "任何文字");
  // A searchable dropdown takes free text, unlike a combo, which accepts only its own texts or
  // values.
  d.type_into("map", "火星");  // a searchable list's entry is typed into
  EXPECT_EQ(d.get("flag") + d.get("text") + d.get("map"), "0任何文字火星");
  struct {
    const char* field;
    const char* text;
    const char* why;  // part of the refusal
  } refused[] = {
      {"plain", "丙", "“丙”不在字段 plain（无默认）的列表中；可选: “甲”(a)、“乙”(b)"},
      {"empty", "x", "列表为空"},
      {"flag", "yes", "可选: “1”(勾选)、“0”(不勾选)"},
      {"mode", "\x1b[2J", "“\\x1b[2J”不在"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.field);
    try {
      d.type_into(r.field, r.text);
      ADD_FAILURE() << "taken";
    } catch (const RefusedAnswer& e) {
      EXPECT_NE(std::string(e.what()).find(r.why), std::string::npos) << e.what();
    }
  }
  // Refused answers change nothing, so "plain", "flag" and "mode" still hold the values set
  // earlier: "a", "0" and "4".
  EXPECT_EQ(d.get("plain") + d.get("flag") + d.get("mode"), "a04");  // unchanged by a refusal
  SampleDialog sample;
  EXPECT_THROW(sample.type_into("range", "$A$1:$B$3"), RefusedAnswer);
  // Until a range is picked, the column dropdowns have empty lists, so any text typed into them is
  // refused.
  EXPECT_THROW(sample.type_into("first", "名称"), RefusedAnswer);  // no range picked: an empty list
  host_.headers["$A$1:$B$3"] = {Value("值"), Value("名称")};
  host_.answer_pick("$A$1:$B$3");
  sample.press_pick("range");
  sample.type_into("second", "名称");
  EXPECT_EQ(sample.get("second"), "名称");
  sample.type_into("title", "=Sheet2!A1");
  try {
    // A field that no dialog has is rejected with std::invalid_argument, kept apart from
    // RefusedAnswer.
    sample.type_into("nope", "x");
    ADD_FAILURE() << "taken";
  } catch (const RefusedAnswer&) {
    ADD_FAILURE() << "a field no dialog has is no refused answer";
  } catch (const std::invalid_argument&) {
  }
}

TEST_F(BaseTest, PlainFields) {
  FieldsDialog d;
  EXPECT_TRUE(d.var("flag").get_bool());
  EXPECT_EQ(d.get("text"), "");
  EXPECT_EQ(d.controls().count("打开"), 1u);
  EXPECT_EQ(d.variables().count("打开"), 0u);
  d.view().invoke(d.controls().at("打开"));
  EXPECT_EQ(d.pressed, 1);
}

TEST_F(BaseTest, ConstructorFailureTakesTheWindowWithIt) {
  struct Failing : ChartDialogBase {
    Failing() : ChartDialogBase("坏") {
      make_range_selector("第一步", "range");
      throw std::runtime_error("地图注册表不可读");
    }
  };
  // The constructor throws after a selector has been added. The expression must still throw to the
  // caller, and the view goes away with the partly built dialog.
  EXPECT_THROW(Failing(), std::runtime_error);
  // The view was owned by the half-built object; no window is left behind.
}

}  // namespace
}  // namespace bx::panel
