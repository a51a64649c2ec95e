#include "platform/linux/desktop.h"

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's Status macro would shadow the platform's Status type.
#undef Status

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>

namespace zelmapp::platform::lnx {

struct LinuxDesktop::Connection {
    Display* display = nullptr;
    ::Window root = 0;
    Atom active = 0, pid = 0, wm_state = 0, type = 0, dock = 0;
};

namespace {

std::unexpected<Error> unavailable() { return fail("unavailable", "The desktop cannot tell."); }
std::unexpected<Error> window_gone() { return fail("no_window", "The window no longer exists."); }

// X errors of our own connection are recorded here instead of ending the process.
std::atomic<Display*> our_display{nullptr};
std::atomic<int> last_error{0};
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display == our_display.load()) {
        last_error.store(event->error_code ? event->error_code : 1);
        return 0;
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

// Runs `requests` and answers whether the server accepted them all.
bool checked(Display* d, const std::function<void()>& requests) {
    last_error.store(0);
    requests();
    XSync(d, False);
    return last_error.load() == 0;
}

struct Property {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long items = 0;
};

// A whole property; none when it is absent, of another type, or the window is gone.
std::optional<Property> read_property(Display* d, ::Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int status = Success;
    if (!checked(d, [&] {
            status = XGetWindowProperty(d, w, name, 0, LONG_MAX / 4, False, type, &actual, &format, &items, &after,
                                        &data);
        })) {
        if (data) XFree(data);
        return std::nullopt;
    }
    if (status != Success || actual == None || (type != AnyPropertyType && actual != type)) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property p;
    p.format = format;
    p.items = items;
    // Format 32 items are longs in the client library, whatever their wire size.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data) {
        p.bytes.assign(data, data + items * unit);
        XFree(data);
    }
    return p;
}

std::vector<unsigned long> longs_of(const Property& p) {
    std::vector<unsigned long> out;
    if (p.format != 32) return out;
    out.resize(p.items);
    std::memcpy(out.data(), p.bytes.data(), p.items * sizeof(long));
    return out;
}

// The direct children of `w`, and its parent; none when the window is gone.
std::optional<std::pair<std::vector<::Window>, ::Window>> query_tree(Display* d, ::Window w) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    int ok = 0;
    if (!checked(d, [&] { ok = XQueryTree(d, w, &root, &parent, &children, &count); }) || !ok) {
        if (children) XFree(children);
        return std::nullopt;
    }
    std::vector<::Window> list(children, children + count);
    if (children) XFree(children);
    return std::make_pair(std::move(list), parent);
}

}  // namespace

LinuxDesktop::~LinuxDesktop() {
    std::lock_guard lock(mu_);
    if (!conn_) return;
    our_display.store(nullptr);
    XCloseDisplay(conn_->display);
    delete conn_;
}

LinuxDesktop::Connection* LinuxDesktop::connection() const {
    if (tried_) return conn_;
    tried_ = true;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    auto* c = new Connection;
    c->display = d;
    c->root = DefaultRootWindow(d);
    c->active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    c->pid = XInternAtom(d, "_NET_WM_PID", False);
    c->wm_state = XInternAtom(d, "WM_STATE", False);
    c->type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    c->dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    our_display.store(d);
    XErrorHandler before = XSetErrorHandler(on_x_error);
    if (before != on_x_error) previous_handler = before;
    conn_ = c;
    return conn_;
}

WindowId LinuxDesktop::foreground_window() const {
    std::lock_guard lock(mu_);
    auto* c = connection();
    if (!c) return 0;
    auto p = read_property(c->display, c->root, c->active, XA_WINDOW);
    if (!p) return 0;
    auto ids = longs_of(*p);
    return ids.empty() ? 0 : static_cast<WindowId>(ids[0]);
}

WindowId LinuxDesktop::root_ancestor(WindowId window) const {
    std::lock_guard lock(mu_);
    auto* c = connection();
    if (!c || window == 0) return window;
    ::Window at = static_cast<::Window>(window);
    ::Window top_child = at;
    std::optional<::Window> outermost_client;
    for (int depth = 0; depth < 64; ++depth) {
        if (read_property(c->display, at, c->wm_state, c->wm_state)) outermost_client = at;
        auto tree = query_tree(c->display, at);
        if (!tree) return window;
        ::Window parent = tree->second;
        if (parent == 0 || parent == c->root) {
            top_child = at;
            break;
        }
        at = parent;
    }
    return static_cast<WindowId>(outermost_client.value_or(top_child));
}

Result<uint32_t> LinuxDesktop::process_id(WindowId window) const {
    std::lock_guard lock(mu_);
    auto* c = connection();
    if (!c) return unavailable();
    if (!query_tree(c->display, static_cast<::Window>(window))) return window_gone();
    auto p = read_property(c->display, static_cast<::Window>(window), c->pid, XA_CARDINAL);
    if (!p) return unavailable();
    auto values = longs_of(*p);
    if (values.empty()) return unavailable();
    return static_cast<uint32_t>(values[0]);
}

Result<std::string> LinuxDesktop::class_name(WindowId window) const {
    std::lock_guard lock(mu_);
    auto* c = connection();
    if (!c) return unavailable();
    ::Window w = static_cast<::Window>(window);
    if (!query_tree(c->display, w)) return window_gone();
    if (auto types = read_property(c->display, w, c->type, XA_ATOM)) {
        for (unsigned long t : longs_of(*types))
            if (t == c->dock) return std::string("Shell_TrayWnd");
    }
    XClassHint hint{nullptr, nullptr};
    int ok = 0;
    if (!checked(c->display, [&] { ok = XGetClassHint(c->display, w, &hint); }) || !ok) return unavailable();
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

Result<std::string> LinuxDesktop::image_path(uint32_t pid) const {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return fail("no_process", "The process's program file cannot be read.");
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

Status LinuxDesktop::bring_to_front(WindowId) { return unavailable(); }

uint32_t LinuxDesktop::own_process_id() const { return static_cast<uint32_t>(::getpid()); }

Result<std::vector<WindowId>> LinuxDesktop::child_windows(WindowId window) const {
    std::lock_guard lock(mu_);
    auto* c = connection();
    if (!c) return unavailable();
    std::vector<WindowId> out;
    std::vector<::Window> pending{static_cast<::Window>(window)};
    bool first = true;
    while (!pending.empty() && out.size() < 4096) {
        ::Window w = pending.back();
        pending.pop_back();
        auto tree = query_tree(c->display, w);
        if (!tree) {
            if (first) return window_gone();
            continue;
        }
        first = false;
        for (::Window child : tree->first) {
            out.push_back(static_cast<WindowId>(child));
            pending.push_back(child);
        }
    }
    return out;
}

}  // namespace zelmapp::platform::lnx
