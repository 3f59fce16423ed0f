#include "ui/tk.h"

#include "host/application.h"
#include "host/book/workbook.h"
#include "ui/tk_services.h"

#include <gtest/gtest.h>

namespace bx::ui {
namespace {

#define REQUIRE_DISPLAY() \
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)"

TEST(TkRoot, ModalLoopEndsWhenItsOwnRootIsDestroyed) {
  REQUIRE_DISPLAY();
  Root outer;
  bool inner_returned = false;
  bool outer_alive_after_inner = false;
  outer.interp().after(10, [&] {
    // A second dialog inside the first one's loop returns on its own close.
    Root inner;
    inner.interp().after(10, [&] { inner.destroy(); });
    inner.run_modal();
    inner_returned = true;
    outer_alive_after_inner = !outer.destroyed();
    outer.destroy();
  });
  outer.run_modal();
  EXPECT_TRUE(inner_returned);
  EXPECT_TRUE(outer_alive_after_inner);
}

TEST(TkRoot, TimersOfAClosedRootNeverFireInALaterOne) {
  REQUIRE_DISPLAY();
  int fired = 0;
  {
    Root first;
    first.interp().after(30, [&] { ++fired; });
    first.interp().after(1, [&] { first.destroy(); });
    first.run_modal();
  }
  Root second;
  second.interp().after(100, [&] { second.destroy(); });
  second.run_modal();
  EXPECT_EQ(fired, 0);
}

TEST(TkRoot, WindowManagerCloseEndsTheLoop) {
  REQUIRE_DISPLAY();
  Root r;
  r.call({"wm", "geometry", ".", "200x100"});
  r.interp().after(10, [&] { r.call({"destroy", "."}); });
  r.run_modal();
  EXPECT_TRUE(r.destroyed());
}

TEST(TkRoot, ErrorBoxIsTitledAndClosable) {
  REQUIRE_DISPLAY();
  Root r;
  std::string title;
  r.interp().after(50, [&] {
    title = r.call({"wm", "title", ".__tk__messagebox"}).str();
    r.call({".__tk__messagebox.ok", "invoke"});
  });
  r.error_box("错误", "插入公式失败: x");
  EXPECT_EQ(title, "错误");
}

TEST(TkRoot, MissingIconIsRefusedQuietly) {
  REQUIRE_DISPLAY();
  Root r;
  EXPECT_FALSE(r.set_icon_png("/nonexistent/logo.png"));
}

// The range input box: a refused address shows its reason and keeps the
// prompt open; a good one (on another sheet) is returned; Cancel returns none.
TEST(TkRangePrompt, ValidatesTypedAddressesAgainstTheWorkbook) {
  REQUIRE_DISPLAY();
  Application& app = Application::global();
  auto book = Workbook::create();
  Worksheet* data = *book->add_sheet("数据 1", 1);
  data->set_value(0, 0, Value("x"));
  Workbook* wb = app.add(std::move(book));

  TkServices services;
  std::string error_shown, used_shown;
  services.set_prompt_driver([&](Root& root) {
    used_shown = root.call({".f.used", "cget", "-text"}).str();
    root.interp().after(10, [&] {
      root.interp().set_var("::bx_address", "Nope!A1");
      root.call({".f.b.ok", "invoke"});
      error_shown = root.call({".f.error", "cget", "-text"}).str();
      root.interp().set_var("::bx_address", "'数据 1'!$A$1:$B$3");
      root.call({".f.b.ok", "invoke"});
    });
  });
  auto picked = services.input_range("选择数据区域", "选择区域");
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->sheet, data);
  ASSERT_EQ(picked->areas.size(), 1u);
  EXPECT_EQ(area_address(picked->areas[0]), "$A$1:$B$3");
  EXPECT_FALSE(error_shown.empty());
  EXPECT_NE(used_shown.find("已用区域"), std::string::npos);

  services.set_prompt_driver([](Root& root) { root.interp().after(10, [&root] { root.call({".f.b.cancel", "invoke"}); }); });
  EXPECT_FALSE(services.input_range("选择数据区域", "选择区域").has_value());
  app.close(wb);
}

// Message boxes: each offers its buttons with Chinese captions and returns
// the one pressed; closing a box answers its cancelling button.
TEST(TkMessageBox, ReturnsTheButtonPressed) {
  REQUIRE_DISPLAY();
  struct Case {
    MessageButtons buttons;
    const char* press;  // the widget of the button pressed, "" to close the box
    MessageButton want;
    const char* caption_widget;
    const char* caption;
  } cases[] = {
      {MessageButtons::kYesNo, "yes", MessageButton::kYes, "yes", "是"},
      {MessageButtons::kYesNo, "no", MessageButton::kNo, "no", "否"},
      {MessageButtons::kOkCancel, "cancel", MessageButton::kCancel, "ok", "确定"},
      {MessageButtons::kYesNoCancel, "", MessageButton::kCancel, "cancel", "取消"},
      {MessageButtons::kOk, "ok", MessageButton::kOk, "ok", "确定"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.press) + " " + c.caption);
    TkServices services;
    std::string caption, title;
    services.set_prompt_driver([&](Root& root) {
      root.interp().after(100, [&root, &caption, &title, c] {
        title = root.call({"wm", "title", ".__tk__messagebox"}).str();
        caption = root.call({std::string(".__tk__messagebox.") + c.caption_widget, "cget", "-text"}).str();
        if (*c.press) root.call({std::string(".__tk__messagebox.") + c.press, "invoke"});
        else root.call({"destroy", ".__tk__messagebox"});
      });
    });
    EXPECT_EQ(services.show_message({"覆盖已有的文件？", "提示", c.buttons, MessageIcon::kQuestion}), c.want);
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(caption.rfind(c.caption, 0), 0u) << caption;  // "是(Y)" and the like
  }
}

}  // namespace
}  // namespace bx::ui
