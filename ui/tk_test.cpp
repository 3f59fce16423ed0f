#include "ui/tk.h"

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

}  // namespace
}  // namespace bx::ui
