// Real Tk windows (label "display"): run under Xvfb with a 1920x1080 screen.
// Every tool dialog opens, fits its rows above the always visible button
// strip, and the picture dialogs' size rows come and go with the mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/tk_dialog_view.h"
#include "dialogs/tools/tool_dialog_factory.h"
#include "ui/tk.h"

namespace bx::kit {
namespace {

using panel::FakeDialogHost;
using panel::TkDialogView;

class ToolDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    // A root that outlives the dialogs, as the ribbon window does: the
    // display connection stays open between one dialog and the next.
    keeper_ = std::make_unique<ui::Root>();
    keeper_->call({"wm", "geometry", ".", "200x50+0+0"});
    env_ = std::make_unique<panel::ScopedDialogEnvironment>(panel::DialogEnvironment{
        {}, &host_, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}});
  }
  static TkDialogView& tk(panel::ChartDialogBase& d) { return dynamic_cast<TkDialogView&>(d.view()); }
  static std::string call(panel::ChartDialogBase& d, const ui::Words& w) { return tk(d).root().call(w).str(); }
  static int bottom(panel::ChartDialogBase& d, const std::string& path) {
    return std::stoi(call(d, {"winfo", "rooty", path})) + std::stoi(call(d, {"winfo", "height", path}));
  }

  FakeDialogHost host_;
  std::unique_ptr<ui::Root> keeper_;
  std::unique_ptr<panel::ScopedDialogEnvironment> env_;
};

TEST_F(ToolDisplayTest, EveryDialogShowsItsTitleAndAVisibleButtonStrip) {
  const char* shots = std::getenv("BRIVEX_SCREENSHOT_DIR");
  for (const auto& e : ToolDialogFactory::dialog_map()) {
    SCOPED_TRACE(e.key);
    auto d = ToolDialogFactory::create_dialog(e.key);
    std::string title;
    int strip_bottom = 0, window_bottom = 0;
    d->view().after(200, [&] {
      d->view().update();
      title = call(*d, {"wm", "title", "."});
      strip_bottom = bottom(*d, ".main.buttons.ok");
      window_bottom = bottom(*d, ".");
      if (shots) {
        std::string cmd = "import -window root '" + std::string(shots) + "/tool_" + e.key + ".png'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
      }
      call(*d, {".main.buttons.cancel", "invoke"});
    });
    d->show();
    d.reset();
    keeper_->call({"focus", "-force", "."});  // the focus goes back, as to the ribbon window
    keeper_->update();
    EXPECT_FALSE(title.empty());
    EXPECT_GT(strip_bottom, 0);
    EXPECT_LE(strip_bottom, window_bottom);
    EXPECT_TRUE(host_.writes.empty());
  }
}

TEST_F(ToolDisplayTest, CustomSizeShowsTheSizeRowsBelowTheModeAndOkWrites) {
  auto d = ToolDialogFactory::create_dialog("qrcode");
  std::string before;
  std::vector<std::string> order;  // packed rows after the choice
  std::vector<std::string> expected;
  d->view().after(200, [&] {
    std::string height = tk(*d).path(d->controls().at("height"));
    expected = {tk(*d).path(d->controls().at("mode")), height, tk(*d).path(d->controls().at("width"))};
    before = call(*d, {"winfo", "manager", height});
    std::string combo = tk(*d).path(d->controls().at("mode")) + ".combo";
    call(*d, {combo, "set", "自定义大小"});
    call(*d, {"event", "generate", combo, "<<ComboboxSelected>>"});
    d->view().update();
    order = tk(*d).root().call({"pack", "slaves", ".main"}).elements();
    call(*d, {".main.buttons.ok", "invoke"});
  });
  d->show();
  EXPECT_EQ(before, "");  // hidden at the start
  // The mode row, then height, then width, each directly below the other.
  auto at = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(at(expected[1]), at(expected[0]) + 1);
  EXPECT_EQ(at(expected[2]), at(expected[0]) + 2);
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].formula, "=bt_Qrcode(\"https://www.example.com/\",4,120,120)");
}

}  // namespace
}  // namespace bx::kit
