// The X server's resource-id mask, in a file of its own: Xlib's headers
// define macros (Status, min, max) that clash with the rest of the tests.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

// The bits of an X id that a client numbers its own resources with; the
// others are the client's base, the same for every id one connection makes.
unsigned long x_resource_id_mask() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  const unsigned long mask = reinterpret_cast<_XDisplay*>(display)->resource_mask;
  XCloseDisplay(display);
  return mask;
}
