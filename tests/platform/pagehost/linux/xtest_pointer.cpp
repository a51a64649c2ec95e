// The X server's own pointer, moved and dragged with the left button as a
// user's hand does: kept apart because Xlib's macros (Status, None ...) clash
// with the project's names.
#include "xtest_pointer.h"

#include <chrono>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zelmapp::test_support {

// Blocks the caller for about 200 + hold_ms + 30 * steps + rest_ms milliseconds; false means only
// that no display opened. With steps at 0 it is a plain click at x, y.
bool xtest_drag(int x, int y, int dx, int dy, int steps, int hold_ms, int rest_ms) {
    using namespace std::chrono_literals;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    // Xlib buffers requests, so without a sync before each sleep the events would reach the server
    // bunched together, their pauses lost.
    XSync(d, False);
    std::this_thread::sleep_for(200ms);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the integer steps even and the end exact: dx = 100
        // over 3 steps gives 33, 66, 100.
        XTestFakeMotionEvent(d, -1, x + dx * i / steps, y + dy * i / steps, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rest_ms));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool xtest_move(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool paint_desktop(unsigned long rgb) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSetWindowBackground(d, DefaultRootWindow(d), rgb);
    // A new background shows only once the window is cleared.
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool compositor_running() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // A compositing manager owns one selection per screen, _NET_WM_CM_S0 for screen 0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
    XCloseDisplay(d);
    return owned;
}

}  // namespace zelmapp::test_support
