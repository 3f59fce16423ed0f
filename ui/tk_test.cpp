/*
 * Exercises Root and TkServices on a real X display, skipping each test when none can be opened.
 * Tests drive dialogs by scheduling after-callbacks before a modal loop starts. While the loop
 * runs, those callbacks inspect or invoke widgets by their Tk path names (.__tk__messagebox,
 * .f.entry, .f.b.ok). The tests cover nested modal loops, timer cancellation on close, and
 * destruction from Tcl. They also cover message and error boxes that must fit the screen, and
 * range validation against a workbook added to Application::global().
 */
#include "ui/tk.h"

#include "host/application.h"
#include "host/book/workbook.h"
#include "ui/tk_services.h"

#include <gtest/gtest.h>

namespace bx::ui {
namespace {

// Expands to a bare if statement, so GTEST_SKIP returns from the test body before any Root is
// built.
#define REQUIRE_DISPLAY() \
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)"

TEST(TkRoot, ModalLoopEndsWhenItsOwnRootIsDestroyed) {
  REQUIRE_DISPLAY();
  Root outer;
  bool inner_returned = false;
  bool outer_alive_after_inner = false;
  // The inner root is created inside the outer loop's timer callback, so its run_modal nests
  // within outer.run_modal.
  outer.interp().after(10, [&] {
    // A second dialog inside the first one's loop returns on its own close.
    Root inner;
    inner.interp().after(10, [&] { inner.destroy(); });
    inner.run_modal();
    inner_returned = true;
    // Checked before outer.destroy(): closing the inner root must not have marked the outer one
    // destroyed.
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
    // Due at 30 ms, but the root closes at 1 ms. The DestroyNotify handler cancels every pending
    // after, so this callback must not run during second's 100 ms loop.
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
  // "destroy ." goes through Tcl rather than Root::destroy, so destroyed() can only turn true
  // through the structure event handler.
  r.interp().after(10, [&] { r.call({"destroy", "."}); });
  r.run_modal();
  EXPECT_TRUE(r.destroyed());
}

TEST(TkRoot, ErrorBoxIsTitledAndClosable) {
  REQUIRE_DISPLAY();
  Root r;
  std::string title;
  // Fires while error_box waits in its modal box; the short message uses Tk's own box, reached by
  // the same path and button names as the scrolled one.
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
  // image create fails on the missing file; the TclError is caught and reported as false, not
  // thrown.
  EXPECT_FALSE(r.set_icon_png("/nonexistent/logo.png"));
}

// The range input box: a refused address shows its reason (the sheet name
// quoted) and keeps the prompt open; a good one (on another sheet, pasted
// with blanks around it) is returned; Cancel and Escape return none.
TEST(TkRangePrompt, ValidatesTypedAddressesAgainstTheWorkbook) {
  REQUIRE_DISPLAY();
  Application& app = Application::global();
  auto book = Workbook::create();
  // A sheet name with a space, so its address needs quotes; A1 holds a value so the sheet has a
  // used range to show.
  Worksheet* data = *book->add_sheet("数据 1", 1);
  data->set_value(0, 0, Value("x"));
  // The second sheet's name is the first one's without " 1", so a stray blank in "数据 !A1" matches
  // neither sheet.
  Worksheet* plain = *book->add_sheet("数据", 2);
  Workbook* wb = app.add(std::move(book));

  TkServices services;
  std::string error_shown, used_shown;
  services.set_prompt_driver([&](Root& root) {
    used_shown = root.call({".f.used", "cget", "-text"}).str();
    root.interp().after(10, [&] {
      // Both attempts run in one timer callback. The first is refused and leaves the loop open;
      // the second succeeds and destroys the root.
      root.interp().set_var("::bx_address", "Nope!A1");
      root.call({".f.b.ok", "invoke"});
      error_shown = root.call({".f.error", "cget", "-text"}).str();
      // The leading space and trailing tab must be trimmed, and the $ marks kept in the returned
      // area.
      root.interp().set_var("::bx_address", " '数据 1'!$A$1:$B$3\t");
      root.call({".f.b.ok", "invoke"});
    });
  });
  auto picked = services.input_range("选择数据区域", "选择区域");
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->sheet, data);
  ASSERT_EQ(picked->areas.size(), 1u);
  EXPECT_EQ(area_address(picked->areas[0]), "$A$1:$B$3");
  EXPECT_EQ(error_shown, "工作表不存在: “Nope”");
  EXPECT_NE(used_shown.find("已用区域"), std::string::npos);

  struct Typed {
    const char* text;
    const Worksheet* sheet;  // null: refused
    const char* error;
  } typed[] = {
      {" 数据!A1:B6", plain, ""},
      {"\u3000数据!A1:B6  ", plain, ""},
      {"数据 !A1", nullptr, "工作表不存在: “数据 ”"},
      {"  ", nullptr, "地址无效: “”"},
  };
  // Calls read_typed_range directly: U+3000 is trimmed like ASCII blanks, a blank inside the sheet
  // name is kept and refused, and all-blank text is an empty, invalid address.
  for (const auto& t : typed) {
    SCOPED_TRACE(t.text);
    auto r = read_typed_range(app, t.text);
    if (t.sheet) {
      ASSERT_TRUE(r.ok()) << r.status().message();
      EXPECT_EQ(r->sheet, t.sheet);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().message(), t.error);
    }
  }

  // Cancel and Escape both destroy "." without a result, so input_range returns nullopt.
  services.set_prompt_driver([](Root& root) { root.interp().after(10, [&root] { root.call({".f.b.cancel", "invoke"}); }); });
  EXPECT_FALSE(services.input_range("选择数据区域", "选择区域").has_value());
  services.set_prompt_driver(
      [](Root& root) { root.interp().after(10, [&root] { root.call({"event", "generate", ".f.entry", "<Escape>"}); }); });
  EXPECT_FALSE(services.input_range("选择数据区域", "选择区域").has_value());
  // Closing the workbook keeps it out of later tests that use the global application.
  app.close(wb);
}

// Message boxes: each offers its buttons with Chinese captions and returns
// the one pressed; closing a box answers its cancelling button. A text too
// tall for the screen (a list of 200 rows) behaves the same, its box wholly
// on the screen with every row in it.
TEST(TkMessageBox, ReturnsTheButtonPressedAndStaysOnTheScreen) {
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
      {MessageButtons::kRetryCancel, "retry", MessageButton::kRetry, "retry", "重试"},
  };
  std::string rows;
  // 200 rows plus a last line are taller than the screen, forcing the scrolled box; the short
  // question goes to Tk's own box.
  for (int i = 1; i <= 200; ++i) rows += "未找到文件 /home/用户/文档/报告-" + std::to_string(i) + ".xlsx\n";
  rows += "最后一行";
  for (const std::string& text : {std::string("覆盖已有的文件？"), rows}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.press) + " " + c.caption + (text == rows ? " (200 rows)" : ""));
      TkServices services;
      std::string caption, title, shown;
      int top = -1, bottom = 0, screen = 0;
      services.set_prompt_driver([&](Root& root) {
        // Runs while the box waits for a button. The message is a Text widget in the scrolled box
        // and a label in Tk's own box, hence the class check.
        root.interp().after(100, [&root, &caption, &title, &shown, &top, &bottom, &screen, c] {
          const std::string w = ".__tk__messagebox";
          title = root.call({"wm", "title", w}).str();
          caption = root.call({w + "." + c.caption_widget, "cget", "-text"}).str();
          shown = root.call({"winfo", "class", w + ".msg"}).str() == "Text"
                      ? root.call({w + ".msg", "get", "1.0", "end-1c"}).str()
                      : root.call({w + ".msg", "cget", "-text"}).str();
          // rooty is the box's top on the screen; adding its height, the box must lie between 0
          // and the screen height.
          top = root.call({"winfo", "rooty", w}).to_int();
          bottom = top + root.call({"winfo", "height", w}).to_int();
          screen = root.call({"winfo", "screenheight", w}).to_int();
          // Destroying the scrolled box fires the <Destroy> binding on .msg, which answers with
          // the cancelling button's name.
          if (*c.press) root.call({w + "." + c.press, "invoke"});
          else root.call({"destroy", w});
        });
      });
      EXPECT_EQ(services.show_message({text, "提示", c.buttons, MessageIcon::kQuestion}), c.want);
      EXPECT_EQ(title, "提示");
      // Only the start is compared, since a caption may carry a shortcut suffix.
      EXPECT_EQ(caption.rfind(c.caption, 0), 0u) << caption;  // "是(Y)" and the like
      EXPECT_EQ(shown, text);
      EXPECT_GE(top, 0);
      EXPECT_LE(bottom, screen);
    }
  }
}

// The dialogs' own error boxes go the same way.
TEST(TkRoot, LongErrorBoxFitsTheScreen) {
  REQUIRE_DISPLAY();
  Root r;
  std::string message = "插入公式失败: ";
  // 250 repeats of the phrase are too tall for Tk's own box, so error_box takes the scrolled path.
  for (int i = 0; i < 250; ++i) message += "很长的错误说明 ";
  int top = -1, bottom = 0, screen = 0;
  r.interp().after(100, [&] {
    top = r.call({"winfo", "rooty", ".__tk__messagebox"}).to_int();
    bottom = top + r.call({"winfo", "height", ".__tk__messagebox"}).to_int();
    screen = r.call({"winfo", "screenheight", "."}).to_int();
    // Escape invokes the ok button, which is the cancelling one in an ok box.
    r.call({"event", "generate", ".__tk__messagebox", "<Escape>"});
  });
  r.error_box("错误", message);
  EXPECT_GE(top, 0);
  EXPECT_LE(bottom, screen);
}

}  // namespace
}  // namespace bx::ui
