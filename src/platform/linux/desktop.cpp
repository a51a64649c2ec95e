#include "platform/linux/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/x11.h"

// Xlib names its status type with a macro; the platform's own Status is meant below.
#undef Status

namespace zelmapp::platform::lnx {
namespace {

std::unexpected<Error> unavailable() { return fail("unavailable", "The desktop cannot be asked about windows here."); }
std::unexpected<Error> invalid_window() { return fail(DESKTOP_INVALID_WINDOW, "Invalid window handle."); }

}  // namespace

struct LinuxDesktop::Impl {
    std::mutex mu;
    Display* dpy = nullptr;
    bool opened = false;

    ~Impl() { x11::close_display(dpy); }

    Display* display_locked() {
        if (!opened) {
            opened = true;
            dpy = x11::open_display();
        }
        return dpy;
    }
    Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

    bool exists_locked(Window w) {
        if (!w) return false;
        XWindowAttributes attrs;
        uint64_t errors = x11::error_count(dpy);
        bool ok = XGetWindowAttributes(dpy, w, &attrs) != 0;
        return ok && x11::error_count(dpy) == errors;
    }

    std::vector<Atom> wm_state_atoms_locked(Window w) {
        std::vector<Atom> out;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &actual, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            out.assign(atoms, atoms + count);
        }
        if (data) XFree(data);
        return out;
    }

    bool iconic_locked(Window w) {
        Atom wm_state = atom("WM_STATE");
        auto state = x11::cardinal_property(dpy, w, wm_state, wm_state);
        return state && *state == IconicState;
    }

    bool hidden_locked(Window w) {
        Atom hidden = atom("_NET_WM_STATE_HIDDEN");
        for (Atom a : wm_state_atoms_locked(w)) {
            if (a == hidden) return true;
        }
        return iconic_locked(w);
    }

    bool is_dock_locked(Window w) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool dock = false;
        if (XGetWindowProperty(dpy, w, atom("_NET_WM_WINDOW_TYPE"), 0, 64, False, XA_ATOM, &actual, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            Atom want = atom("_NET_WM_WINDOW_TYPE_DOCK");
            auto* atoms = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) dock = dock || atoms[i] == want;
        }
        if (data) XFree(data);
        return dock;
    }

    // Whether a window manager that follows EWMH is running.
    bool ewmh_locked() {
        Window root = DefaultRootWindow(dpy);
        auto check = x11::cardinal_property(dpy, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
        return check && *check != 0 && exists_locked(static_cast<Window>(*check));
    }
};

LinuxDesktop::LinuxDesktop() : impl_(std::make_unique<Impl>()) {}
LinuxDesktop::~LinuxDesktop() = default;

WindowId LinuxDesktop::foreground_window() const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return 0;
    Window root = DefaultRootWindow(dpy);
    if (impl_->ewmh_locked()) {
        auto active = x11::cardinal_property(dpy, root, impl_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (active && *active && impl_->exists_locked(static_cast<Window>(*active))) return *active;
        return 0;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root) return 0;
    Window top = x11::top_level(dpy, focus);
    return top ? x11::client_window(dpy, top) : 0;
}

WindowId LinuxDesktop::root_ancestor(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy || !impl_->exists_locked(static_cast<Window>(window))) return window;
    Window top = x11::top_level(dpy, static_cast<Window>(window));
    return top ? x11::client_window(dpy, top) : window;
}

Result<uint32_t> LinuxDesktop::process_id(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    if (!impl_->exists_locked(static_cast<Window>(window))) return invalid_window();
    if (auto pid = x11::client_pid(dpy, static_cast<Window>(window))) return *pid;
    if (auto pid = x11::wm_pid(dpy, static_cast<Window>(window))) return *pid;
    return fail("unavailable", "The window does not say which process it belongs to.");
}

Result<std::string> LinuxDesktop::class_name(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    if (!impl_->exists_locked(static_cast<Window>(window))) return invalid_window();
    if (impl_->is_dock_locked(static_cast<Window>(window))) return std::string("Shell_TrayWnd");
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(dpy, static_cast<Window>(window), &hint)) return std::string();
    std::string out = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

Result<std::string> LinuxDesktop::image_path(uint32_t pid) const {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return fail(DESKTOP_ACCESS_DENIED, "The program file of that process cannot be read.");
    return std::string(buf, static_cast<std::size_t>(n));
}

Status LinuxDesktop::bring_to_front(WindowId window) {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    Window w = static_cast<Window>(window);
    if (!impl_->exists_locked(w)) return invalid_window();
    Window root = DefaultRootWindow(dpy);
    uint64_t errors = x11::error_count(dpy);
    if (impl_->ewmh_locked()) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = impl_->atom("_NET_ACTIVE_WINDOW");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // on the user's behalf, as a pager or taskbar would
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        XRaiseWindow(dpy, w);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    }
    XSync(dpy, False);
    if (x11::error_count(dpy) != errors) return fail(DESKTOP_ACCESS_DENIED, "The window could not be brought forward.");
    return {};
}

bool LinuxDesktop::window_exists(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    return impl_->display_locked() && impl_->exists_locked(static_cast<Window>(window));
}

bool LinuxDesktop::window_visible(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    Window w = static_cast<Window>(window);
    if (!dpy || !impl_->exists_locked(w)) return false;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs)) return false;
    // A minimised window is unmapped but still counts as shown, as on Windows.
    return attrs.map_state == IsViewable || impl_->hidden_locked(w);
}

bool LinuxDesktop::window_minimised(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    Window w = static_cast<Window>(window);
    return dpy && impl_->exists_locked(w) && impl_->hidden_locked(w);
}

uint32_t LinuxDesktop::own_process_id() const { return static_cast<uint32_t>(::getpid()); }

Result<std::vector<WindowId>> LinuxDesktop::child_windows(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    if (!impl_->exists_locked(static_cast<Window>(window))) return invalid_window();
    std::vector<WindowId> out;
    std::vector<Window> pending{static_cast<Window>(window)};
    // Bounded: a window tree is never this large, a hostile one might be.
    while (!pending.empty() && out.size() < 4096) {
        Window w = pending.back();
        pending.pop_back();
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        uint64_t errors = x11::error_count(dpy);
        bool ok = XQueryTree(dpy, w, &root, &parent, &children, &count) != 0 && x11::error_count(dpy) == errors;
        if (ok) {
            for (unsigned int i = 0; i < count; ++i) {
                out.push_back(static_cast<WindowId>(children[i]));
                pending.push_back(children[i]);
            }
        }
        if (children) XFree(children);
    }
    return out;
}

}  // namespace zelmapp::platform::lnx
