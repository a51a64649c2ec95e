// The top-level windows of an X display as another program sees them, for
// tests that find a dialog the program opened (a file chooser, say). Include
// it after the project's headers, last: Xlib's macros clash with their names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zelmapp::test_support {

// The viewable top-level windows of the display with their window roles.
inline std::vector<std::pair<::Window, std::string>> viewable_windows(Display* dpy) {
    std::vector<std::pair<::Window, std::string>> out;
    ::Window root_back = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &children, &count)) return out;
    const Atom role_atom = XInternAtom(dpy, "WM_WINDOW_ROLE", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        std::string role;
        XTextProperty text;
        if (XGetTextProperty(dpy, children[i], &text, role_atom) && text.value != nullptr) {
            role.assign(reinterpret_cast<const char*>(text.value), text.nitems);
            XFree(text.value);
        }
        out.emplace_back(children[i], role);
    }
    if (children) XFree(children);
    return out;
}

inline bool viewable(Display* dpy, ::Window window) {
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, window, &attrs) && attrs.map_state == IsViewable;
}

}  // namespace zelmapp::test_support
