// Real Tk windows (label "display"): run under Xvfb.
#include "dialogs/base/tk_dialog_view.h"

#include <gtest/gtest.h>

#include "dialogs/base/chart_dialog_base.h"
#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/window_fit_testing.h"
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

// A dialog taller than the screen: the fields scroll inside the window while
// OK and Cancel stay in view. The field Tab moves to, the mouse wheel and the
// progress strip of OK bring what a person needs into view; every row keeps
// its natural height.
struct TallDialog : ChartDialogBase {
  TallDialog() : ChartDialogBase("测试", 0.3, 0.5) {
    for (int i = 1; i <= 24; ++i) make_entry("第" + std::to_string(i) + "步：文字", "f" + std::to_string(i), "x");
    make_buttons([this] {
      formula_ = "=f(1)";
      insert_formula_and_close();
    });
  }
  TkDialogView& tk() { return dynamic_cast<TkDialogView&>(view()); }
  std::string call(const ui::Words& w) { return tk().root().call(w).str(); }
  int num(const ui::Words& w) { return std::stoi(call(w)); }
  // Whether `w` lies wholly inside the scrolled view.
  bool in_view(const std::string& w) {
    int top = num({"winfo", "rooty", ".main.view"}), bottom = top + num({"winfo", "height", ".main.view"});
    int y = num({"winfo", "rooty", w});
    return y >= top && y + num({"winfo", "height", w}) <= bottom;
  }
};

TEST_F(TkBaseTest, TallDialogScrollsItsFieldsAndKeepsTheButtons) {
  TallDialog d;
  std::string scrollbar, last_entry;
  bool last_hidden_at_first = false, last_after_focus = false, first_after_focus = false, wheel_moved = false,
       strip_in_view = false;
  std::vector<testing::WidgetFit> widgets;
  int window_bottom = 0, screen_h = 0;
  d.view().after(200, [&] {
    d.view().update();
    scrollbar = d.call({"winfo", "manager", ".main.vscroll"});
    last_entry = d.tk().path(d.controls().at("f24")) + ".entry";
    last_hidden_at_first = !d.in_view(last_entry);
    d.call({"focus", "-force", last_entry});  // as Tab would
    d.view().update();
    last_after_focus = d.in_view(last_entry);
    d.call({"focus", "-force", d.tk().path(d.controls().at("f1")) + ".entry"});
    d.view().update();
    first_after_focus = d.in_view(d.tk().path(d.controls().at("f1")));
    // The wheel is tried with the focus outside the rows, once the focus
    // events still on their way from the display server have come in, so a
    // late one cannot bring a row back into view over the wheel's move.
    d.call({"focus", "-force", ".main.buttons.ok"});
    d.call({"after", "100"});
    d.view().update();
    const std::string before = d.call({".main.view", "yview"});
    d.call({"event", "generate", d.tk().path(d.controls().at("f2")), "<Button-5>"});  // the wheel, down
    d.view().update();
    wheel_moved = d.call({".main.view", "yview"}) != before;
    widgets = testing::measure_widgets(d.tk().root());
    window_bottom = d.num({"winfo", "rooty", "."}) + d.num({"winfo", "height", "."});
    screen_h = d.num({"winfo", "screenheight", "."});
    d.call({".main.view", "yview", "moveto", 0});
    d.call({".main.buttons.ok", "invoke"});
    std::string strip = d.call({"lindex", d.call({"pack", "slaves", ".main.view.body"}), "end"});
    d.view().update_idletasks();  // the view redrawn, the insertion not yet due
    strip_in_view = d.in_view(strip);
  });
  d.show();
  EXPECT_EQ(scrollbar, "pack");
  EXPECT_TRUE(last_hidden_at_first);
  EXPECT_TRUE(last_after_focus);
  EXPECT_TRUE(first_after_focus);
  EXPECT_TRUE(wheel_moved);
  EXPECT_EQ(testing::misfits(widgets), "");
  EXPECT_LE(window_bottom, screen_h);
  EXPECT_TRUE(strip_in_view);
  ASSERT_EQ(host_.writes.size(), 1u);
}

}  // namespace
}  // namespace bx::panel
