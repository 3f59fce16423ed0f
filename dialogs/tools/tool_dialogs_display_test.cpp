// Real Tk windows (label "display"): run under Xvfb with a 1920x1080 screen.
// Every tool dialog opens, fits its rows above the always visible button
// strip, and the picture dialogs' size rows come and go with the mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/tk_dialog_view.h"
#include "dialogs/base/window_fit_testing.h"
#include "dialogs/tools/tool_dialog_factory.h"
#include "host/testing/files.h"
#include "ui/tk.h"

namespace bx::kit {
namespace {

using panel::FakeDialogHost;
using panel::Size;
using panel::TkDialogView;

class ToolDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    // A root that outlives the dialogs, as the ribbon window does: the
    // display connection stays open between one dialog and the next.
    keeper_ = std::make_unique<ui::Root>();
    keeper_->call({"wm", "geometry", ".", "200x50+0+0"});
    // The cell the dialogs name above OK: a long one, wrapped on a narrow window.
    host_.target = "'二〇二四年第一季度各地区销售数据汇总表'!XFD1048576";
    env_ = std::make_unique<panel::ScopedDialogEnvironment>(panel::DialogEnvironment{
        {}, &host_, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}});
  }
  static TkDialogView& tk(panel::ChartDialogBase& d) { return dynamic_cast<TkDialogView&>(d.view()); }
  static std::string call(panel::ChartDialogBase& d, const ui::Words& w) { return tk(d).root().call(w).str(); }

  FakeDialogHost host_;
  std::unique_ptr<ui::Root> keeper_;
  std::unique_ptr<panel::ScopedDialogEnvironment> env_;
};

// Every tool dialog, at the screen size it runs on (1920x1080 here; 1280x800
// and 1366x768 in tests/small_screens_display_test.sh): its title, and every
// field, label and button at least at its natural size and wholly in view
// once scrolled to. Screenshots go to $BRIVEX_SCREENSHOT_DIR when set.
TEST_F(ToolDisplayTest, EveryDialogShowsItsTitleAndEveryWidgetFits) {
  const char* shots = std::getenv("BRIVEX_SCREENSHOT_DIR");
  for (const auto& e : ToolDialogFactory::dialog_map()) {
    SCOPED_TRACE(e.key);
    auto d = ToolDialogFactory::create_dialog(e.key);
    std::string title;
    std::vector<panel::testing::WidgetFit> widgets;
    d->view().after(200, [&] {
      d->view().update();
      title = call(*d, {"wm", "title", "."});
      if (shots) {
        auto size = d->view().screen_size();
        std::string cmd = "import -window root '" + std::string(shots) + "/tool_" + e.key + "_" +
                          std::to_string(size.width) + "x" + std::to_string(size.height) + ".png'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
      }
      widgets = panel::testing::measure_widgets(tk(*d).root());
      call(*d, {".main.buttons.cancel", "invoke"});
    });
    d->show();
    d.reset();
    keeper_->call({"focus", "-force", "."});  // the focus goes back, as to the ribbon window
    keeper_->update();
    EXPECT_FALSE(title.empty());
    EXPECT_TRUE(std::any_of(widgets.begin(), widgets.end(), [](const auto& w) { return w.path == ".main.buttons.ok"; }));
    EXPECT_EQ(panel::testing::misfits(widgets), "");
    EXPECT_TRUE(host_.writes.empty());
  }
}

// The picture dialogs' size rows: shown directly below the mode when
// "自定义大小" is chosen, every widget still fitting (the window grows or the
// body scrolls), and gone again with the window back at its first height
// when another mode is chosen; OK then writes the formula.
TEST_F(ToolDisplayTest, CustomSizeShowsTheSizeRowsBelowTheModeAndOkWrites) {
  auto d = ToolDialogFactory::create_dialog("qrcode");
  std::string before, after_leaving;
  std::vector<std::string> order;  // packed rows after the choice
  std::vector<std::string> expected;
  std::vector<panel::testing::WidgetFit> shown;
  int opened_height = 0, left_height = 0;
  d->view().after(200, [&] {
    d->view().update();
    opened_height = d->view().current_size().height;
    std::string height = tk(*d).path(d->controls().at("height"));
    expected = {tk(*d).path(d->controls().at("mode")), height, tk(*d).path(d->controls().at("width"))};
    before = call(*d, {"winfo", "manager", height});
    std::string combo = tk(*d).path(d->controls().at("mode")) + ".combo";
    auto choose = [&](const char* mode) {
      call(*d, {combo, "set", mode});
      call(*d, {"event", "generate", combo, "<<ComboboxSelected>>"});
      d->view().update();
    };
    choose("自定义大小");
    order = tk(*d).root().call({"pack", "slaves", call(*d, {"winfo", "parent", height})}).elements();
    if (const char* shots = std::getenv("BRIVEX_SCREENSHOT_DIR")) {
      auto size = d->view().screen_size();
      std::string cmd = "import -window root '" + std::string(shots) + "/tool_qrcode_custom_" +
                        std::to_string(size.width) + "x" + std::to_string(size.height) + ".png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    shown = panel::testing::measure_widgets(tk(*d).root());
    choose("保持原始大小");
    after_leaving = call(*d, {"winfo", "manager", height});
    left_height = d->view().current_size().height;
    if (const char* shots = std::getenv("BRIVEX_SCREENSHOT_DIR")) {
      auto size = d->view().screen_size();
      std::string cmd = "import -window root '" + std::string(shots) + "/tool_qrcode_left_custom_" +
                        std::to_string(size.width) + "x" + std::to_string(size.height) + ".png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    choose("自定义大小");
    call(*d, {".main.buttons.ok", "invoke"});
  });
  d->show();
  EXPECT_EQ(before, "");  // hidden at the start
  EXPECT_EQ(panel::testing::misfits(shown), "");
  // The mode row, then height, then width, each directly below the other.
  auto at = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(at(expected[1]), at(expected[0]) + 1);
  EXPECT_EQ(at(expected[2]), at(expected[0]) + 2);
  EXPECT_EQ(after_leaving, "");
  EXPECT_EQ(left_height, opened_height);  // no empty band above the buttons
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].formula, "=bt_Qrcode(\"https://www.example.com/\",4,120,120)");
}

// A size the person gave the window is theirs: the size rows going away take
// the window back to the size it had before they came (the person's, when
// they resized it before), and never below a size the person gave it while
// the rows were shown (at 1280x800 and 1366x768 the rows grow the window
// beyond the size it opened with).
TEST_F(ToolDisplayTest, TheSizeThePersonGaveStaysWhenTheSizeRowsGo) {
  struct Case {
    const char* what;
    int before_rows;  // the person's height before the rows come: the content's and this much more
    int with_rows;    // added to the grown height by the person while the rows are shown (0: none)
  } cases[] = {{"a size of the person's, then the rows", 20, 0}, {"the rows, then enlarged", 0, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = ToolDialogFactory::create_dialog("qrcode");
    Size given, left;
    d->view().after(200, [&] {
      d->view().update();
      std::string combo = tk(*d).path(d->controls().at("mode")) + ".combo";
      auto choose = [&](const char* mode) {
        call(*d, {combo, "set", mode});
        call(*d, {"event", "generate", combo, "<<ComboboxSelected>>"});
        d->view().update();
      };
      // As a person drags the window's corner (the window manager's resize).
      auto drag = [&](Size s) {
        call(*d, {"wm", "geometry", ".", std::to_string(s.width) + "x" + std::to_string(s.height)});
        d->view().update();
        given = d->view().current_size();
      };
      // Small enough that the size rows must grow the window.
      const Size req = d->view().requested_size();
      drag({req.width + 30, req.height + c.before_rows});
      choose("自定义大小");
      const Size grown = d->view().current_size();
      EXPECT_GT(grown.height, given.height);
      if (c.with_rows) drag({grown.width, grown.height + c.with_rows});
      choose("保持原始大小");
      left = d->view().current_size();
      d->press_cancel();
    });
    d->show();
    EXPECT_GT(given.height, 0);
    EXPECT_EQ(left, given);
  }
}

// The crawler's browser button with a browser that refuses to start (as
// Chromium does for root without a sandbox): the browser's own words are
// shown in the dialog's error box, and the dialog stays open.
TEST_F(ToolDisplayTest, BrowserThatRefusesToStartIsReportedInTheDialog) {
  bx::testing::TempDir dir("crawler_refused");
  std::filesystem::create_directories(dir / "bin");
  {
    std::ofstream(dir / "bin" / "chromium")
        << "#!/bin/sh\necho 'ERROR: Running as root without --no-sandbox is not supported.' >&2\nexit 1\n";
  }
  std::filesystem::permissions(dir / "bin" / "chromium", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const char* v : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) unsetenv(v);
  setenv("PATH", (dir / "bin").c_str(), 1);
  auto d = ToolDialogFactory::create_dialog("crawler");
  setenv("PATH", old_path.c_str(), 1);
  std::string box_text;
  bool open_after = false;
  // The browser is watched without holding up the dialog: its failure shows
  // in the box once the watch has seen it (however long a loaded machine
  // takes), looked for every 50 ms from timers running inside the dialog;
  // once the box is read and gone, the dialog is looked at and closed. A
  // run gone wrong ends after 60 s.
  const auto box_shown = [&] { return call(*d, {"winfo", "exists", ".__tk__messagebox"}) == "1"; };
  int looks = 0;
  std::function<void()> box_gone = [&] {
    if (box_shown() && ++looks < 1200) return d->view().after(50, box_gone);
    open_after = !d->view().destroyed();
    d->press_cancel();
  };
  std::function<void()> read_box = [&] {
    if (!box_shown()) {
      if (++looks < 1200) return d->view().after(50, read_box);
      return d->press_cancel();
    }
    box_text = call(*d, {".__tk__messagebox.msg", "cget", "-text"});
    call(*d, {".__tk__messagebox.ok", "invoke"});
    d->view().after(50, box_gone);
  };
  d->view().after(200, [&] {
    d->view().after(50, read_box);
    d->press_button("第一步：打开一个debug的chrome");
  });
  d->show();
  EXPECT_NE(box_text.find("打开浏览器失败: Error opening Chrome: the browser ended at once with exit code 1:\n"
                          "ERROR: Running as root without --no-sandbox is not supported."),
            std::string::npos)
      << box_text;
  EXPECT_EQ(box_text.find("以 root 身份运行时") != std::string::npos, ::geteuid() == 0) << box_text;
  EXPECT_TRUE(open_after);
}

}  // namespace
}  // namespace bx::kit
