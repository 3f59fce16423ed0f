// Window sizes and positions of the dialogs, from fractions of the screen.
// Pure functions; any thread.
#pragma once

#include <string>

namespace bx::panel {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Per axis: max(requested x 1.2, min(screen x ratio, screen)), each product
// truncated toward zero. `requested` is the empty root's requested size.
Size dialog_size(Size requested, Size screen, double width_ratio, double height_ratio);

// "576x540".
std::string size_geometry(Size s);

// "576x540+672+270": the size kept, placed at screen//2 - size//2 on each
// axis; a negative offset is written "+-12".
std::string centered_geometry(Size window, Size screen);

}  // namespace bx::panel
