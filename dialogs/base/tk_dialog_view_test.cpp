// Real Tk windows (label "display"): run under Xvfb.
#include "dialogs/base/tk_dialog_view.h"

#include <gtest/gtest.h>

#include "dialogs/base/chart_dialog_base.h"
#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "ui/tk.h"

namespace bx::panel {
namespace {

class TkBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    env_ = std::make_unique<ScopedDialogEnvironment>(
        DialogEnvironment{{}, &host_, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}});
  }
  FakeDialogHost host_;
  std::unique_ptr<ScopedDialogEnvironment> env_;
};

struct Dialog : ChartDialogBase {
  Dialog() : ChartDialogBase("测试", 0.3, 0.5) {
    make_entry("第一步：文字", "text", "x");
    make_password_entry("第二步：私钥", "key");
    make_buttons([this] {
      formula_ = "=f(1)";
      insert_formula_and_close();
    });
  }
  TkDialogView& tk() { return dynamic_cast<TkDialogView&>(view()); }
  std::string call(const ui::Words& w) { return tk().root().call(w).str(); }
};

TEST_F(TkBaseTest, ProgressStripSitsBetweenTheFieldsAndTheButtons) {
  Dialog d;
  int last_field_bottom = 0, strip_top = 0, strip_bottom = 0, buttons_top = 0;
  std::string label;
  d.view().after(200, [&] {
    d.call({".main.buttons.ok", "invoke"});
    std::string key_row = d.tk().path(d.controls().at("key"));
    std::string strip = d.call({"lindex", d.call({"pack", "slaves", d.call({"winfo", "parent", key_row})}), "end"});
    label = d.call({strip + ".label", "cget", "-text"});
    auto y = [&](const std::string& w) { return std::stoi(d.call({"winfo", "rooty", w})); };
    auto h = [&](const std::string& w) { return std::stoi(d.call({"winfo", "height", w})); };
    last_field_bottom = y(key_row) + h(key_row);
    strip_top = y(strip);
    strip_bottom = y(strip) + h(strip);
    buttons_top = y(".main.buttons");
  });
  d.show();
  EXPECT_EQ(label, "正在处理...");
  EXPECT_GE(strip_top, last_field_bottom);
  EXPECT_LE(strip_bottom, buttons_top);
  ASSERT_EQ(host_.writes.size(), 1u);
}

TEST_F(TkBaseTest, PasswordFieldMasksAndTheEyeShowsTheText) {
  Dialog d;
  std::string entry = d.tk().path(d.controls().at("key")) + ".entry";
  std::string shown_at_start, after_focus, after_eye;
  d.view().after(200, [&] {
    shown_at_start = d.call({entry, "cget", "-show"});
    d.call({"focus", "-force", entry});
    d.call({"update"});
    after_focus = d.call({entry, "cget", "-show"});
    d.call({d.tk().path(d.controls().at("key")) + ".eye", "invoke"});
    after_eye = d.call({entry, "cget", "-show"});
    d.press_cancel();
  });
  d.show();
  EXPECT_EQ(shown_at_start, "");  // empty: the (empty) hint shows unmasked
  EXPECT_EQ(after_focus, "*");
  EXPECT_EQ(after_eye, "");
}

}  // namespace
}  // namespace bx::panel
