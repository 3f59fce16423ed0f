// The key-state service: the Esc stand-in, an installed query, and (on a
// display) the real X key state driven by xdotool.
#include "host/run/key_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/testing/process.h"

namespace bx {
namespace {

TEST(KeyStateTest, TheStandInHoldsEscUntilReleased) {
  EXPECT_FALSE(stop_key_held());
  hold_stop_key(true);
  EXPECT_TRUE(key_down("esc"));
  EXPECT_TRUE(key_down("Escape"));
  hold_stop_key(false);
  EXPECT_FALSE(stop_key_held());
}

TEST(KeyStateTest, AnInstalledQueryAnswersUntilItsScopeEnds) {
  {
    ScopedKeyState keys([](std::string_view key) { return key == "esc"; });
    EXPECT_TRUE(key_down("esc"));
    EXPECT_FALSE(key_down("return"));
  }
  hold_stop_key(true);
  EXPECT_TRUE(key_down("esc"));  // the default query again
  hold_stop_key(false);
}

TEST(KeyStateTest, ReadsTheEscKeyOfTheDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Asking first opens our connection, which it keeps: a bare Xvfb resets
  // (and forgets held keys) whenever its last client leaves.
  EXPECT_FALSE(default_key_down("esc"));
  if (testing::run_program({"xdotool", "keydown", "Escape"}).exit_code != 0) GTEST_SKIP() << "xdotool failed";
  const bool down = default_key_down("esc");
  testing::run_program({"xdotool", "keyup", "Escape"});
  EXPECT_TRUE(down);
  EXPECT_FALSE(default_key_down("esc"));
}

}  // namespace
}  // namespace bx
