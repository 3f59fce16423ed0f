/*
 * Turns screen fractions into a dialog size and then into Tk-style geometry strings centred on the
 * screen; each product is truncated to an int before any comparison.
 */
#include "dialogs/base/window_geometry.h"

#include <algorithm>

namespace bx::panel {

namespace {
int truncate(double v) { return static_cast<int>(v); }
// Rounds toward negative infinity, unlike plain division: -5 gives -3, and 5 gives 2.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
}  // namespace

Size dialog_size(Size requested, Size screen, double width_ratio, double height_ratio) {
  const int min_w = truncate(requested.width * 1.2);
  const int min_h = truncate(requested.height * 1.2);
  const int want_w = truncate(screen.width * width_ratio);
  const int want_h = truncate(screen.height * height_ratio);
  // The 1.2x minimum is applied last, so it can exceed the screen: 200 requested on a 100 screen
  // gives 240.
  return {std::max(min_w, std::min(want_w, screen.width)), std::max(min_h, std::min(want_h, screen.height))};
}

std::string size_geometry(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string centered_geometry(Size window, Size screen) {
  const int x = floor_half(screen.width) - floor_half(window.width);
  const int y = floor_half(screen.height) - floor_half(window.height);
  return size_geometry(window) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace bx::panel
