// The ribbon window at a real display (label "display", Xvfb): its tabs and
// buttons come from the layout table; pressing buttons opens their dialogs
// in real Tk windows, OK writes into the cell box's cell and the workbook is
// saved; a press while a dialog is open is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/tk_dialog_view.h"
#include "dialogs/base/window_fit_testing.h"
#include "dialogs/charts/map_registry.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/xlsx/workbook_file.h"
#include "host/testing/files.h"
#include "host/book/workbook.h"
#include "ribbon/ribbon_layout.h"
#include "ribbon/ribbon_session.h"
#include "ribbon/ribbon_window.h"
#include "ui/tk.h"

namespace bx::ribbon {
namespace {

class RibbonDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    plot::set_map_registry_path(std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/registry.json");
    auto book = Workbook::create();
    ASSERT_TRUE(save_workbook_as(*book, book_).ok());
  }
  void TearDown() override { plot::set_map_registry_path({}); }
  static void shot(const std::string& name) {
    if (const char* dir = std::getenv("BRIVEX_SCREENSHOT_DIR")) {
      std::string cmd = "import -window root '" + std::string(dir) + "/" + name + ".png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  bx::testing::TempDir dir_{"ribbon_display"};
  std::filesystem::path book_ = dir_ / "book.xlsx";
};

TEST_F(RibbonDisplayTest, ButtonsOpenTheirDialogsAndOkSavesTheFormula) {
  Application& app = Application::global();
  auto opened = BookSession::open(app, book_);
  ASSERT_TRUE(opened.ok());
  RibbonSession session(app, **opened);
  RibbonWindow window(session);

  // Every dialog the presses open: its title, then what the test does in it.
  std::vector<std::string> titles;
  std::string box_state, note, box_after;
  std::vector<std::function<void(panel::TkDialogView&)>> actions = {
      // 1: the line chart dialog, cancelled
      [](panel::TkDialogView& v) { v.root().call({".main.buttons.cancel", "invoke"}); },
      // 2: the QR dialog: a press on the ribbon meanwhile is refused, the
      // cell box takes no typing and the dialog names its cell; then OK
      [&](panel::TkDialogView& v) {
        window.press("show_tts_dialog");
        box_state = window.root().call({".top.cell", "state"}).str();
        note = v.strip_note();
        shot("ribbon_with_qrcode_dialog");
        v.root().call({".main.buttons.ok", "invoke"});
      },
      // 3: the notice dialog, closed by its title bar's close button
      [](panel::TkDialogView& v) { v.root().call({"destroy", "."}); },
  };
  panel::DialogEnvironment env;
  env.on_new_view = [&](panel::DialogView& view) {
    auto* tk = dynamic_cast<panel::TkDialogView*>(&view);
    ASSERT_NE(tk, nullptr);
    std::size_t i = titles.size();
    titles.push_back("");
    view.after(300, [&, tk, i] {
      titles[i] = tk->root().call({"wm", "title", "."}).str();
      if (i < actions.size()) actions[i](*tk);
    });
  };
  panel::ScopedDialogEnvironment scoped(env);

  std::string tabs;
  window.after(300, [&] {
    tabs = window.root().call({".tabs", "tabs"}).str();
    shot("ribbon_window");
    window.root().call({"set", "::bx_ribbon_cell", "Sheet1!B2"});
    window.press("show_line_dialog");
    window.press("qrcode");
    window.press("桌面通知");
    box_after = window.root().call({".top.cell", "state"}).str();
    window.close();
  });
  window.run();

  EXPECT_EQ(tabs.empty(), false);
  EXPECT_EQ(titles, (std::vector<std::string>{"生成折线图", "二维码配置", "Notice配置"}));
  EXPECT_EQ(box_state, "readonly");
  EXPECT_EQ(note, "公式写入单元格：Sheet1!B2");
  EXPECT_EQ(box_after, "");  // editable again once the dialogs are closed
  const auto& out = window.outcomes();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].saved);
  EXPECT_TRUE(out[1].saved) << out[1].message;
  EXPECT_FALSE(out[2].saved);
  opened->reset();
  auto saved = open_workbook(book_);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)->sheet(0)->formula(1, 1), "bt_Qrcode(\"https://www.example.com/\",3,120,120)");
}

// Each tab of the ribbon window, at the screen size it runs on (1920x1080
// here; 1280x800 and 1366x768 in tests/small_screens_display_test.sh): every
// button and group at least at its natural size and wholly on the screen.
TEST_F(RibbonDisplayTest, EveryTabFitsTheScreen) {
  Application& app = Application::global();
  auto opened = BookSession::open(app, book_);
  ASSERT_TRUE(opened.ok());
  RibbonSession session(app, **opened);
  RibbonWindow window(session);
  std::vector<std::string> tabs;
  std::map<std::string, std::string> misfit;  // tab -> its widgets that do not fit
  window.after(300, [&] {
    tabs = window.root().call({".tabs", "tabs"}).elements();
    for (const auto& tab : tabs) {
      window.root().call({".tabs", "select", tab});
      window.root().update();
      misfit[tab] = panel::testing::misfits(panel::testing::measure_widgets(window.root()));
      if (const char* dir = std::getenv("BRIVEX_SCREENSHOT_DIR")) {
        std::string size = window.root().call({"winfo", "screenwidth", "."}).str() + "x" +
                           window.root().call({"winfo", "screenheight", "."}).str();
        std::string cmd = "import -window root '" + std::string(dir) + "/ribbon_" + tab.substr(tab.rfind('.') + 1) +
                          "_" + size + ".png'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
      }
    }
    window.close();
  });
  window.run();
  EXPECT_FALSE(tabs.empty());
  for (const auto& tab : tabs) EXPECT_EQ(misfit[tab], "") << tab;
  opened->reset();
}

// A press naming no button (a caller's text) is refused quoting the name
// escaped and cut: no escape sequence or endless line reaches a terminal.
TEST_F(RibbonDisplayTest, APressOfNoButtonQuotesItsNameEscaped) {
  Application& app = Application::global();
  auto opened = BookSession::open(app, book_);
  ASSERT_TRUE(opened.ok());
  RibbonSession session(app, **opened);
  RibbonWindow window(session);
  std::string said;
  try {
    window.press("\x1b[2J\a\u202e" + std::string(100000, 'x'));
  } catch (const std::invalid_argument& e) {
    said = e.what();
  }
  window.close();
  EXPECT_EQ(said.rfind("功能区没有这个按钮: \\x1b[2J\\x07\\u202exxx", 0), 0u) << said.substr(0, 200);
  EXPECT_LT(said.size(), 200u);
  opened->reset();
}

}  // namespace
}  // namespace bx::ribbon
