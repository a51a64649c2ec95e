/*
 * Keeps protocol errors on registered connections from reaching Xlib's default handler, which ends
 * the process, and answers questions about windows. open_display enters a connection in g_errors,
 * on_error counts its errors there, and error_count reads the number until close_display removes
 * the entry. The queries accept other connections too, but errors on those go to the previous
 * handler.
 */
#include "platform/linux/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <map>
#include <mutex>
#include <vector>

namespace zelmapp::platform::lnx::x11 {
namespace {

// Guards g_errors. on_error takes it, so a thread must not hold it during an Xlib call that can
// deliver an error: the mutex is not recursive.
std::mutex g_mu;
std::map<Display*, uint64_t>* g_errors = nullptr;  // our connections and their error counts
XErrorHandler g_previous = nullptr;

int on_error(Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard lock(g_mu);
        if (g_errors) {
            if (auto it = g_errors->find(dpy); it != g_errors->end()) {
                ++it->second;
                return 0;
            }
        }
    }
    // Someone else's connection (GTK's): its own handler decides.
    return g_previous ? g_previous(dpy, event) : 0;
}

}  // namespace

Display* open_display() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    std::lock_guard lock(g_mu);
    if (!g_errors) g_errors = new std::map<Display*, uint64_t>();
    g_errors->emplace(dpy, 0);
    // Installed again when another library has replaced it since, keeping
    // that one as the handler for connections that are not ours.
    XErrorHandler current = XSetErrorHandler(on_error);
    // Without this test a second open would store on_error as its own predecessor, and an error on
    // a foreign connection would recurse without end.
    if (current != on_error) g_previous = current;
    return dpy;
}

void close_display(Display* dpy) {
    if (!dpy) return;
    // Comes before the erase and outside the lock: closing syncs with the server, and an error
    // arriving then makes on_error lock g_mu and look for this entry.
    XCloseDisplay(dpy);
    std::lock_guard lock(g_mu);
    if (g_errors) g_errors->erase(dpy);
}

uint64_t error_count(Display* dpy) {
    std::lock_guard lock(g_mu);
    if (!g_errors) return 0;
    auto it = g_errors->find(dpy);
    return it == g_errors->end() ? 0 : it->second;
}

std::optional<unsigned long> cardinal_property(Display* dpy, Window window, Atom property, Atom type) {
    if (!window) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most one 32-bit item, so a longer property yields its first value. Xlib stores
    // format 32 items as unsigned long even where that is 64 bits wide, hence the cast below.
    int status = XGetWindowProperty(dpy, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data);
    std::optional<unsigned long> out;
    if (status == Success && actual == type && format == 32 && count == 1 && data)
        out = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return out;
}

std::optional<uint32_t> wm_pid(Display* dpy, Window window) {
    auto pid = cardinal_property(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<uint32_t>(*pid);
}

std::optional<uint32_t> client_pid(Display* dpy, Window window) {
    if (!window) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(dpy, &event_base, &error_base)) return std::nullopt;
    XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(dpy, 1, &wanted, &count, &values) != Success) return std::nullopt;
    std::optional<uint32_t> out;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
        pid_t pid = XResGetClientPid(&values[i]);
        // If several positive pids come back, the last one wins.
        if (pid > 0) out = static_cast<uint32_t>(pid);
    }
    XResClientIdsDestroy(count, values);
    return out;
}

Window top_level(Display* dpy, Window window, const BeforeAsking& before) {
    Window root = DefaultRootWindow(dpy);
    Window current = window;
    // For a client inside a frame, the first query finds the frame as parent, the second finds the
    // root, and the frame is returned. The root itself gives None without a query; the depth limit
    // bounds the walk.
    for (int depth = 0; current && current != root && depth < 64; ++depth) {
        Window root_return = None, parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (before) before(current);
        if (!XQueryTree(dpy, current, &root_return, &parent, &children, &n)) return None;
        if (children) XFree(children);
        if (parent == root) return current;
        current = parent;
    }
    return current == root ? None : current;
}

Window client_window(Display* dpy, Window window, const BeforeAsking& before) {
    if (!window) return None;
    Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    // Breadth-first over a few levels: window managers nest clients inside frames.
    std::vector<Window> level{window};
    // Covers `window` and three generations below it; the shallowest match wins.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            Atom actual = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (before) before(w);
            // A length of zero fetches no contents, only the type, which stays None when the
            // property is absent.
            if (XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                                   &data) == Success) {
                if (data) XFree(data);
                if (actual != None) return w;
            }
            Window root_return = None, parent = None;
            Window* children = nullptr;
            unsigned int n = 0;
            // A window that has vanished adds no children, and the search goes on with the rest of
            // its level.
            if (XQueryTree(dpy, w, &root_return, &parent, &children, &n) && children) {
                next.insert(next.end(), children, children + n);
                XFree(children);
            }
        }
        level = std::move(next);
    }
    // With no WM_STATE found the caller gets its own window back, so a result does not prove that
    // the property exists.
    return window;
}

}  // namespace zelmapp::platform::lnx::x11
