/*
 * Checks the sizing and centring arithmetic against fixed screens, with 200x200 requested
 * throughout, so 240 is the floor on each axis.
 */
#include "dialogs/base/window_geometry.h"

#include <gtest/gtest.h>

namespace bx::panel {
namespace {

TEST(DialogSize, ScreenFractionsTruncatedWithTheEmptyRootAsMinimum) {
  struct {
    Size screen;
    double wr, hr;
    std::string geometry;
  } cases[] = {
      {{1920, 1080}, 0.3, 0.5, "576x540"}, {{1920, 1080}, 0.3, 0.7, "576x756"}, {{1366, 768}, 0.3, 0.4, "409x307"},
      {{1920, 1080}, 1.5, 2.0, "1920x1080"}, {{1920, 1080}, 0.0, 0.0, "240x240"}, {{1920, 1080}, -1, 0.1, "240x240"},
      {{100, 100}, 0.5, 0.5, "240x240"},  // the minimum wins over the screen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry);
    // For example, 1366 x 0.3 is 409.8 and 768 x 0.4 is 307.2, which truncate to 409x307; zero and
    // negative ratios fall back to 240.
    EXPECT_EQ(size_geometry(dialog_size({200, 200}, c.screen, c.wr, c.hr)), c.geometry);
  }
}

TEST(CenteredGeometry, HalvesEachTermBeforeSubtracting) {
  struct {
    Size window, screen;
    std::string geometry;
  } cases[] = {
      {{576, 540}, {1920, 1080}, "576x540+672+270"},
      {{409, 307}, {1366, 768}, "409x307+479+231"},
      {{577, 541}, {1920, 1080}, "577x541+672+270"},
      {{2000, 1200}, {1920, 1080}, "2000x1200+-40+-60"},
  };
  // 577 halves to 288, the same as 576, so the odd and even windows land on the same +672+270.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry);
    EXPECT_EQ(centered_geometry(c.window, c.screen), c.geometry);
  }
}

}  // namespace
}  // namespace bx::panel
