// The ribbon commands: every handler opens the dialog of its key through its
// dispatcher (a table of the 48), the dispatchers' one error box for an
// unknown key and a failing constructor (which leaves no window), and the
// ribbon session writing and saving a real workbook.
#include "ribbon/ribbon_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/headless_view.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/map_registry.h"
#include "dialogs/tools/tool_dialog_factory.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/xlsx/workbook_file.h"
#include "host/services/scripted_services.h"
#include "host/testing/files.h"
#include "host/book/workbook.h"
#include "ribbon/ribbon_entry.h"
#include "ribbon/ribbon_layout.h"
#include "ribbon/ribbon_session.h"

namespace bx::ribbon {
namespace {

using panel::HeadlessView;

// Test data shared with the chart dialogs: the icon path and map registry used by every
// RibbonTest.
const std::string kChartTestdata = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/";

// A headless window that counts the windows alive and keeps what each showed.
class CountingView : public HeadlessView {
 public:
  // Shared by all tests: each construction adds one and each destruction removes one. Zero after a
  // call therefore means every window made during it was destroyed.
  static int alive;
  CountingView() { ++alive; }
  ~CountingView() override { --alive; }
};
int CountingView::alive = 0;

struct Shown {
  std::string title;
  std::vector<std::string> labels;
};

// Members are initialized in declaration order, and that order matters. host_ and views_ must
// exist before env_, whose factory uses both. answers_ must exist before scope_ takes its address.
class RibbonTest : public ::testing::Test {
 protected:
  // Every window the dialogs create is a CountingView whose raw pointer is kept in views_.
  // Ownership goes back to the caller through the returned unique_ptr.
  RibbonTest()
      : env_(panel::DialogEnvironment{[this] {
                                        auto v = std::make_unique<CountingView>();
                                        views_.push_back(v.get());
                                        return v;
                                      },
                                      &host_, kChartTestdata + "no-icon.png", {}}),
        scope_(&answers_) {
    // Points the map dialogs at the test registry so they can be built. The destructor replaces
    // this path so it does not reach later tests.
    plot::set_map_registry_path(kChartTestdata + "registry.json");
  }
  ~RibbonTest() override { plot::set_map_registry_path({}); }

  // What the last window showed, read before it goes away.
  Shown run_and_capture(const std::function<void()>& fn) {
    Shown shown;
    // views_ holds raw pointers to windows that may already be destroyed, so it is emptied before
    // each capture.
    views_.clear();
    panel::DialogEnvironment env = panel::dialog_environment();
    // Copies the installed environment and adds a hook on each new window. Each window therefore
    // queues a step that records its title and labels and then destroys it.
    env.on_new_view = [&](panel::DialogView& v) {
      auto* h = static_cast<HeadlessView*>(&v);
      // The first step runs inside show(): the window is fully built then.
      h->queue_step([h, &shown] {
        shown = {h->title(), h->labels()};
        // Destroying the window in its first step ends show(), so the dispatcher returns without
        // any button being pressed.
        h->destroy();
      });
    };
    // The hook is active only while fn runs. If no window reaches show(), the step never runs and
    // shown keeps its empty title, which the failure cases check.
    panel::ScopedDialogEnvironment scoped(env);
    fn();
    return shown;
  }
  // The texts the scripted services recorded as message boxes. The tests count these to see how
  // many error boxes were raised.
  std::vector<std::string> boxes() { return answers_.texts("message_box"); }

  panel::FakeDialogHost host_;
  std::vector<HeadlessView*> views_;
  panel::ScopedDialogEnvironment env_;
  ScriptedServices answers_;
  ScopedServices scope_;
};

// Compares the handler table with the literal list of 48 rows in order. It then opens each key
// twice: once through the dispatcher with a null control and once through the handler with a
// pointer to a local int. Matching titles and labels show that the control value changes nothing.
TEST_F(RibbonTest, EveryHandlerOpensTheDialogOfItsKey) {
  struct {
    const char* handler;
    Dispatcher dispatcher;
    const char* key;
  } cases[] = {
      {"show_wordcloud_dialog", Dispatcher::kChart, "wordcloud"},
      {"show_sankey_financial_dialog", Dispatcher::kChart, "sankey_financial"},
      {"show_line_dialog", Dispatcher::kChart, "line"},
      {"show_sankey_dialog", Dispatcher::kChart, "sankey"},
      {"show_treemap_dialog", Dispatcher::kChart, "treemap"},
      {"show_line3d_dialog", Dispatcher::kChart, "line3d"},
      {"show_area_dialog", Dispatcher::kChart, "area"},
      {"show_pie_dialog", Dispatcher::kChart, "pie"},
      {"show_bar_dialog", Dispatcher::kChart, "bar"},
      {"show_scatter_dialog", Dispatcher::kChart, "scatter"},
      {"show_scatter3d_dialog", Dispatcher::kChart, "scatter3d"},
      {"show_geo_dialog", Dispatcher::kChart, "geo"},
      {"show_geoline_dialog", Dispatcher::kChart, "geoline"},
      {"show_map_dialog", Dispatcher::kChart, "map"},
      {"show_map_bar_dialog", Dispatcher::kChart, "map_bar"},
      {"show_bar3d_dialog", Dispatcher::kChart, "bar3d"},
      {"show_network_dialog", Dispatcher::kChart, "network"},
      {"show_pie_bar_dialog", Dispatcher::kChart, "pie_bar"},
      {"show_rank_dialog", Dispatcher::kChart, "rank"},
      {"show_rank_wind_dialog", Dispatcher::kChart, "rank_wind"},
      {"show_sunburst_dialog", Dispatcher::kChart, "sunburst"},
      {"show_surface3d_dialog", Dispatcher::kChart, "surface3d"},
      {"show_heatmap_dialog", Dispatcher::kChart, "heatmap"},
      {"show_candlestick_dialog", Dispatcher::kChart, "candlestick"},
      {"show_funnel_dialog", Dispatcher::kChart, "funnel"},
      {"show_kchart_dialog", Dispatcher::kChart, "kchart"},
      {"show_qrcode_dialog", Dispatcher::kTool, "qrcode"},
      {"show_image_dialog", Dispatcher::kTool, "image"},
      {"show_video_dialog", Dispatcher::kTool, "video"},
      {"show_download_dialog", Dispatcher::kTool, "download"},
      {"show_mail_dialog", Dispatcher::kTool, "mail"},
      {"show_llm_dialog", Dispatcher::kTool, "llm"},
      {"show_llmex_dialog", Dispatcher::kTool, "llmex"},
      {"show_llmgen_dialog", Dispatcher::kTool, "llmgen"},
      {"show_llm_translate_dialog", Dispatcher::kTool, "llm_translate"},
      {"show_llm_categorize_dialog", Dispatcher::kTool, "llm_categorize"},
      {"show_llm_extract_dialog", Dispatcher::kTool, "llm_extract"},
      {"show_llm_rewrite_dialog", Dispatcher::kTool, "llm_rewrite"},
      {"show_crawler_dialog", Dispatcher::kTool, "crawler"},
      {"show_genpubkey_dialog", Dispatcher::kTool, "genpubkey"},
      {"show_encrypt_dialog", Dispatcher::kTool, "encrypt"},
      {"show_decrypt_dialog", Dispatcher::kTool, "decrypt"},
      {"show_tts_dialog", Dispatcher::kTool, "tts"},
      {"show_notice_dialog", Dispatcher::kTool, "notice"},
      {"show_convert_media_dialog", Dispatcher::kTool, "convert_media"},
      {"show_idcard_dialog", Dispatcher::kTool, "idcard"},
      {"show_bankcard_dialog", Dispatcher::kTool, "bankcard"},
      {"show_quote_minute_dialog", Dispatcher::kTool, "quote_minute"},
  };
  // Checked first so that ribbon_handlers()[i] below stays in range for every case.
  ASSERT_EQ(ribbon_handlers().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.handler);
    const RibbonHandler& h = ribbon_handlers()[i];
    EXPECT_STREQ(h.name, c.handler);  // definition order
    EXPECT_EQ(h.dispatcher, c.dispatcher);
    EXPECT_STREQ(h.key, c.key);
    // The dialog the factory makes for the key, against what the handler opens.
    Shown expected = run_and_capture([&] {
      if (c.dispatcher == Dispatcher::kChart) show_chart_dialog(nullptr, c.key);
      else show_tool_dialog(nullptr, c.key);
    });
    // Any non-null address works here; it only has to differ from the nullptr used for the
    // expected dialog.
    int control = 7;
    Shown got = run_and_capture([&] { h.run(&control); });
    EXPECT_FALSE(got.title.empty());
    EXPECT_EQ(got.title, expected.title);
    EXPECT_EQ(got.labels, expected.labels);
    // Both opens for this key destroyed their windows before returning.
    EXPECT_EQ(CountingView::alive, 0);  // nothing of the call survives it
  }
  // None of the 48 keys raised an error box. Because every window was destroyed before any press,
  // no dialog wrote to the host.
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(host_.writes.empty());
}

// Each case expects either no new box and an opened window, or exactly one new box that starts
// with its expected text.
TEST_F(RibbonTest, DispatchersShowOneBoxForWhatCannotBeOpened) {
  // With the registry missing, building a map dialog throws, which drives the failing-constructor
  // case. The fixture's destructor still resets the path.
  plot::set_map_registry_path(kChartTestdata + "missing-registry.json");  // the map dialogs cannot be built
  struct {
    const char* name;
    std::function<void()> call;
    std::string box;  // "" when the dialog opens
  } cases[] = {
      {"chart key in other case", [] { show_chart_dialog(nullptr, "Sankey"); }, "创建对话框失败: 不支持的图表类型: Sankey"},
      {"chart key at the tool factory", [] { show_tool_dialog(nullptr, "sankey"); }, "创建对话框失败: 不支持的工具类型: sankey"},
      {"empty tool key", [] { show_tool_dialog(nullptr, ""); }, "创建对话框失败: 不支持的工具类型: "},
      {"chart type without a handler", [] { show_chart_dialog(nullptr, "waterfall"); }, ""},
      {"failing constructor", [] { show_map_dialog(nullptr); }, "创建对话框失败: "},
  };
  // The box strings are prefixes because the dispatcher appends the exception text. The
  // failing-constructor row expects only the fixed prefix, since its message text is not pinned.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // answers_ accumulates boxes across cases, so each case compares against the count taken just
    // before it.
    std::size_t before = boxes().size();
    Shown shown = run_and_capture(c.call);
    auto now = boxes();
    EXPECT_EQ(CountingView::alive, 0);  // a failed constructor's window went with it
    // Only the waterfall row has an empty box: the chart factory builds that type even though no
    // ribbon handler names it.
    if (c.box.empty()) {
      EXPECT_EQ(now.size(), before);
      EXPECT_EQ(shown.title, "生成瀑布图");
      continue;
    }
    ASSERT_EQ(now.size(), before + 1);
    // rfind with position 0 matches only at the start, so this checks a prefix and ignores any
    // text after it.
    EXPECT_EQ(now.back().rfind(c.box, 0), 0u) << now.back();
    // The capturing step runs only inside show(), which a failed creation never reaches.
    EXPECT_EQ(shown.title, "");  // never shown
  }
}

// ---- The ribbon session on a real workbook --------------------------------

class RibbonSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears DISPLAY so the runs below do not open the ribbon window and must work from presses
    // and answers files.
    unsetenv("DISPLAY");
    fresh_book();
  }
  // Rewrites book_ with "你好" in the first sheet and an empty sheet 数据 at index 1. Each case calls
  // it again so it starts from an unchanged file.
  void fresh_book() {
    auto book = Workbook::create();
    book->sheet(0)->set_value(1, 1, Value("你好"));
    ASSERT_TRUE(book->add_sheet("数据", 1).ok());
    ASSERT_TRUE(save_workbook_as(*book, book_).ok());
  }
  bx::testing::TempDir dir_{"ribbon_session"};
  // Both paths are built from dir_, which is declared first and so is constructed before them.
  std::filesystem::path book_ = dir_ / "book.xlsx", answers_ = dir_ / "answers.json";
};

// Exit codes: 0 when a press saved, 2 when nothing was saved, and any other non-zero code for a
// failure. In every case the book is reopened from disk to see what reached C3.
TEST_F(RibbonSessionTest, PressesWriteIntoTheCellAndSaveOnlyWhatChanged) {
  struct {
    const char* name;
    std::vector<std::string> presses;
    const char* answers;
    int exit_code;
    const char* cell;
    std::string formula;  // saved in `cell` of sheet 数据, without "="
  } cases[] = {
      {"tool dialog", {"show_tts_dialog"}, R"([{"pick":"text","answer":"x"},{"set":"text","value":"读我"},{"press":"ok"}])",
       1, "数据!C3", ""},  // the text field has no picker: the replay fails, nothing is saved
      {"tool dialog by key", {"tts"}, R"([{"set":"text","value":"读我"},{"press":"ok"}])", 0, "数据!C3", "bt_tts(\"读我\")"},
      {"chart dialog by caption", {"词云图"},
       R"([{"pick":"range","answer":"Sheet1!$B$2:$B$2"},{"press":"ok"}])", 2, "数据!C3", ""},
      {"cancelled", {"show_qrcode_dialog"}, R"([{"press":"cancel"}])", 2, "数据!C3", ""},
  };
  // Cell 数据!C3 is read back as formula(2, 2), with zero-based row and column indices: row 3 gives
  // 2 and column C gives 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_book();
    bx::testing::write_file(answers_, c.answers);
    int code = run_ribbon(book_.string(), c.cell, c.presses, answers_.string());
    auto saved = open_workbook(book_);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)->sheet("数据")->formula(2, 2), c.formula);
    // An exit_code of 1 in the table stands for any failure, so it is checked only as non-zero.
    if (c.exit_code != 1) EXPECT_EQ(code, c.exit_code);
    else EXPECT_NE(code, 0);
  }
}

// A session starts at Sheet1!A1. set_cell returns a non-empty reason and keeps the old cell for a
// range or an unknown sheet. It returns an empty reason and stores the address without its $ signs
// for a single cell.
TEST_F(RibbonSessionTest, ACellThatIsNoCellIsRefused) {
  Application& app = Application::global();
  auto opened = BookSession::open(app, book_);
  ASSERT_TRUE(opened.ok());
  RibbonSession s(app, **opened);
  EXPECT_EQ(s.cell(), "Sheet1!A1");
  EXPECT_NE(s.set_cell("$A$1:$B$2"), "");
  EXPECT_NE(s.set_cell("无此表!A1"), "");
  EXPECT_EQ(s.cell(), "Sheet1!A1");
  EXPECT_EQ(s.set_cell("数据!$D$4"), "");
  EXPECT_EQ(s.cell(), "数据!D4");
  opened->reset();
}

// The example data a dialog writes becomes where the next dialog works: its
// formula goes on the example sheet, and an address picked there without a
// sheet name reads that sheet. Two saves in one session.
TEST_F(RibbonSessionTest, TheNextDialogWorksOnTheExampleSheet) {
  // Two presses in one session on the same open book, each with its own scripted answers installed
  // only for that press.
  Application& app = Application::global();
  auto opened = BookSession::open(app, book_);
  ASSERT_TRUE(opened.ok());
  RibbonSession s(app, **opened);
  ASSERT_EQ(s.set_cell("数据!C3"), "");
  // The ScriptedServices and its scope last only for this call, so the answers of one press cannot
  // leak into the next.
  auto press = [&](const char* button, const nlohmann::json& steps) {
    ScriptedServices answers(nlohmann::json{{"steps", steps}});
    ScopedServices scope(&answers);
    return s.press(*find_ribbon_button(button));
  };
  auto example = press("词云图", nlohmann::json::array({{{"press", "example"}}}));
  EXPECT_TRUE(example.saved) << example.message;
  // Writing example data moves the session's cell to the example sheet: C1, to the right of the
  // header row.
  EXPECT_EQ(s.cell(), "词云图示例数据!C1");  // right of the example's header row
  auto chart = press("词云图", nlohmann::json::array({{{"pick", "range"}, {"answer", "$A$1:$B$11"}}, {{"press", "ok"}}}));
  EXPECT_TRUE(chart.saved) << chart.message;
  // Each message names what was written where; the second save follows the
  // session's own first one, so nothing is read again ("文件已在别处更改"
  // would mean the session took its own save for another program's).
  EXPECT_EQ(example.message, "示例数据已写入工作表 词云图示例数据；已保存 " + book_.string());
  EXPECT_EQ(chart.message, "词云图示例数据!C1: =bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")；已保存 " +
                               book_.string());
  // Neither save made the session read the file again from disk.
  EXPECT_EQ((*opened)->rereads(), 0);
  opened->reset();

  // Reopened after the session is destroyed. C1 is formula(0, 2), and 数据!C3 stays empty because
  // the cell had already moved off that sheet.
  auto saved = open_workbook(book_);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)->sheet("词云图示例数据")->formula(0, 2), "bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")");
  EXPECT_EQ((*saved)->sheet("数据")->formula(2, 2), "");
}

// Checks the layout against the handler table: each handler is the action of exactly one button,
// and each of the seven workbook commands appears once. It also requires the three tabs to appear
// in order.
TEST(RibbonLayout, EveryHandlerHasExactlyOneButtonAndEveryButtonRuns) {
  std::map<std::string, int> seen;
  for (const auto& g : ribbon_layout())
    for (const auto& b : g.buttons) {
      SCOPED_TRACE(b.action);
      ++seen[b.action];
      // Buttons that are not workbook commands must resolve to a handler by their action.
      if (!b.command) EXPECT_NE(find_ribbon_handler(b.action), nullptr);
      // Pointer equality means a caption lookup returns this very button, so two buttons sharing a
      // caption would fail here.
      EXPECT_EQ(find_ribbon_button(b.caption), &b);
    }
  for (const auto& h : ribbon_handlers()) EXPECT_EQ(seen[h.name], 1) << h.name;
  for (const char* cmd : {"create_index_sheet", "reorganize_charts", "capture", "rename", "mergeBooks", "tree", "treedir"})
    EXPECT_EQ(seen[cmd], 1) << cmd;
  EXPECT_EQ(ribbon_tabs(), (std::vector<std::string>{"图表", "工具", "工作簿"}));
}

}  // namespace
}  // namespace bx::ribbon
