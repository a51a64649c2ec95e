// Reading an X selection as another program on the display does: waiting for
// one event, and asking the CLIPBOARD owner for a target (INCR included).
// Include it after Xlib, last: Xlib's macros clash with the project's names.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace zelmapp::test_support {

// Waits up to `bound` for an event on `dpy` that `pick` accepts.
template <class Pick>
std::optional<XEvent> wait_event(Display* dpy, std::chrono::steady_clock::duration bound, Pick pick) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (pick(ev)) return ev;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

struct Converted {
    Atom type = None;
    std::string bytes;
    std::vector<unsigned long> items;
};

// Asks the CLIPBOARD owner for `target` as a reader would, INCR included.
inline std::optional<Converted> convert(Display* dpy, Window win, const char* target, std::chrono::steady_clock::duration bound = std::chrono::seconds(10)) {
    Atom selection = XInternAtom(dpy, "CLIPBOARD", False);
    Atom want = XInternAtom(dpy, target, False);
    Atom prop = XInternAtom(dpy, "TEST_READ", False);
    Atom incr = XInternAtom(dpy, "INCR", False);
    XSelectInput(dpy, win, PropertyChangeMask);
    XConvertSelection(dpy, selection, want, prop, win, CurrentTime);
    XFlush(dpy);
    auto note = wait_event(dpy, bound, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == win; });
    if (!note || note->xselection.property == None) return std::nullopt;
    auto read = [&](Converted& out) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy, win, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after, &data);
        out.type = type;
        if (data && format == 8) out.bytes.append(reinterpret_cast<char*>(data), count);
        if (data && format == 32) out.items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data) XFree(data);
        return count;
    };
    Converted out;
    read(out);
    if (out.type != incr) return out;
    Converted whole;
    for (;;) {
        auto chunk = wait_event(dpy, bound, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
                   e.xproperty.state == PropertyNewValue;
        });
        if (!chunk) return std::nullopt;
        Converted part;
        if (read(part) == 0) return whole;
        whole.type = part.type;
        whole.bytes += part.bytes;
    }
}

}  // namespace zelmapp::test_support
