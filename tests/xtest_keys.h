// Typing on the X server's own keyboard (XTest), as a user's hands do: each
// character is pressed and released, with Shift held for the characters that
// need it, and "\n" is the Return key. Include it after the project's
// headers, last: Xlib's macros clash with the project's names.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelmapp::test_support {

inline KeySym keysym_for(char c) {
    switch (c) {
        case ' ': return XK_space;
        case '\n': return XK_Return;
        case '/': return XK_slash;
        case '.': return XK_period;
        case '-': return XK_minus;
        case '_': return XK_underscore;
        default: return XStringToKeysym(std::string(1, c).c_str());
    }
}

// Types `text` on `display`; characters the keyboard map lacks are skipped.
// False without the display.
inline bool type_text(const std::string& display, const std::string& text) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    for (char c : text) {
        const KeySym sym = keysym_for(c);
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) continue;
        const bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

}  // namespace zelmapp::test_support
