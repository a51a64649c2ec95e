// Private Xlib connections for the desktop services (typing, the clipboard,
// other programs' windows). Each service opens its own connection, so no
// Display is shared between threads, and none is GTK's.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelmapp::platform::lnx::x11 {

// Opens a connection to $DISPLAY; nullptr when there is none. Errors on the
// connection (a window that vanished mid-question) are counted, not fatal.
Display* open_display();
void close_display(Display* dpy);

// The number of protocol errors seen on `dpy` so far.
uint64_t error_count(Display* dpy);

// The 32-bit (format 32) value of `property` on `window`, none when absent.
std::optional<unsigned long> cardinal_property(Display* dpy, Window window, Atom property, Atom type);
// The window's _NET_WM_PID, none when it does not say.
std::optional<uint32_t> wm_pid(Display* dpy, Window window);
// The process of the client that created `window`, from the X-Resource
// extension's client ids; none where the server cannot tell.
std::optional<uint32_t> client_pid(Display* dpy, Window window);
// Called with each window just before it is asked about, so that a caller
// can select events on it first (and an error for a window already gone
// comes back with that question's answer).
using BeforeAsking = std::function<void(Window)>;
// The child of the root window that contains `window` (itself for a top-level).
Window top_level(Display* dpy, Window window, const BeforeAsking& before = {});
// The client window inside a top-level frame: the window carrying WM_STATE.
Window client_window(Display* dpy, Window window, const BeforeAsking& before = {});

}  // namespace zelmapp::platform::lnx::x11
