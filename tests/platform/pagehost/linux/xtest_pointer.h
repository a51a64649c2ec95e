// The X server's own pointer, moved and dragged, and its desktop's colour
// (xtest_pointer.cpp, kept apart because Xlib's macros clash with the
// project's names).
#pragma once

namespace zelmapp::test_support {

// Moves to (x, y), presses, waits `hold_ms`, moves by (dx, dy) in `steps`
// steps 30 ms apart, waits `rest_ms` with the button still down, and
// releases. False without a display.
bool xtest_drag(int x, int y, int dx, int dy, int steps, int hold_ms, int rest_ms = 0);

// Moves the pointer to (x, y) with no button held. False without a display.
bool xtest_move(int x, int y);

// Paints the desktop (the root window) in `rgb`, 0xRRGGBB on a 24-bit screen.
// False without a display.
bool paint_desktop(unsigned long rgb);

// Whether a compositing manager holds the screen. False without a display.
bool compositor_running();

}  // namespace zelmapp::test_support
