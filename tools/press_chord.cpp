// Presses and releases a chord on the X display named by DISPLAY, as a person
// at the keyboard would, for the tests that drive the real program:
//   press_chord Control_L Shift_L u
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: press_chord KEYSYM...\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "press_chord: no X display\n");
        return 1;
    }
    std::vector<KeyCode> codes;
    for (int i = 1; i < argc; ++i) {
        const KeySym sym = XStringToKeysym(argv[i]);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (code == 0) {
            std::fprintf(stderr, "press_chord: no key for %s\n", argv[i]);
            XCloseDisplay(dpy);
            return 2;
        }
        codes.push_back(code);
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XSync(dpy, False);
    ::usleep(50000);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
