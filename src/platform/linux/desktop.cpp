#include "platform/linux/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/linux/x11.h"

// Xlib names its status type with a macro; the platform's own Status is meant below.
#undef Status

namespace zelmapp::platform::lnx {
namespace {

// Set by a rest through which the connection stayed silent to its end, and
// taken by the same thread's next mark, which then need not look at the
// connection again (see quiet_locked); any other thread's mark looks.
thread_local bool t_rested_silent = false;
bool take_rested_silent() { return std::exchange(t_rested_silent, false); }

std::unexpected<Error> unavailable() { return fail("unavailable", "The desktop cannot be asked about windows here."); }
std::unexpected<Error> invalid_window() { return fail(DESKTOP_INVALID_WINDOW, "Invalid window handle."); }

}  // namespace

struct LinuxDesktop::Impl {
    std::mutex mu;
    Display* dpy = nullptr;
    bool opened = false;

    // What the foreground question learnt and the server's events keep true:
    // whether a window manager keeps _NET_ACTIVE_WINDOW (unknown until asked,
    // forgotten when the root's check property changes or its check window
    // goes), the last active window seen to exist (forgotten when it is
    // destroyed), and without a manager the client window the focus last
    // led to (forgotten at any change to the windows walked to find it, or
    // to their WM_STATE). Each reply is preceded by every event the server
    // sent before it, so after the one question each answer still takes
    // (_NET_ACTIVE_WINDOW, or the input focus) these are as current as
    // asking again would be.
    std::optional<bool> ewmh;
    Window check_window = None;
    Window alive = None;
    bool root_watched = false;
    struct FocusLed {
        Window focus = None;
        Window client = None;
    };
    std::optional<FocusLed> focus_led;
    // Whether the focus is still where focus_led says, as heard: set by a
    // question that found the focus on a window already watched (so that
    // the focus leaving it sends the connection a FocusOut), cleared by any
    // focus event and whenever focus_led goes.
    bool focus_known = false;
    // The manager's _NET_ACTIVE_WINDOW as last read, kept until the root says it changed.
    std::optional<std::optional<unsigned long>> active_kept;

    // What change_mark hears: the extensions' codes (looked up once; -1 where
    // the server lacks one), the window heard and the frame around it, and
    // the count of what was heard.
    bool hearing_looked_up = false;
    int xi_opcode = -1;
    int shape_event = -1;
    Window heard = None;
    Window heard_top = None;
    uint64_t changes = 0;
    // The request number the connection stood at when the last reading of
    // events left nothing unread (see quiet_locked).
    unsigned long drained_at = 0;
    bool hearing_selected = false;  // raw motion and the shapes, until stopped
    // What rest_hearing waits on without the lock: the connection while
    // hearing, -1 otherwise; and the wake, a counter of its own beside it.
    // A wake sent through the connection could be read off it by Xlib on
    // another thread before the rest saw it, and the rest would sleep on.
    std::atomic<int> rest_fd{-1};
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // While hearing, the root's children are heard too (every creation,
    // end, restacking and reparenting among them), so their order, asked
    // again and again by the keepers' walks, is kept until one comes.
    std::optional<std::vector<Window>> stacking_kept;
    // And so are the answers about the windows around the heard one (what
    // stands above a window, its rectangle, whether it shows, whose it is,
    // the window at a point): each window an answer asked about was watched
    // first (its structure, children, state properties and input shape), so
    // an event comes for anything that could change the answer, and every
    // such event forgets them all. The top-most keeper asks the same every
    // two seconds and then asks X nothing. `kept_generation` counts the
    // forgettings, so that an answer whose asking read such an event is not kept.
    enum class Asked : uint8_t { WindowAbove, Visible, Process, Rect, AtPoint, RootAncestor, Style, Class };
    std::map<std::tuple<Asked, uint64_t, uint64_t>, std::any> kept_answers;
    uint64_t kept_generation = 0;

    void forget_answers_locked() {
        kept_answers.clear();
        ++kept_generation;
    }
    void forget_focus_locked() {
        focus_led.reset();
        focus_known = false;
    }

    void select_root_locked() {
        XSelectInput(dpy, DefaultRootWindow(dpy),
                     (root_watched ? PropertyChangeMask : 0) | (heard != None ? SubstructureNotifyMask : 0));
    }

    ~Impl() {
        x11::close_display(dpy);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    Display* display_locked() {
        if (!opened) {
            opened = true;
            dpy = x11::open_display();
        }
        return dpy;
    }
    Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

    // Whether nothing has come since the last reading of events, without
    // reading: no event waits in Xlib's queue, no request was made since
    // (only a request's reply or sync makes Xlib read the socket, and with it
    // any events that came before or after the reply), and the socket holds
    // nothing. One poll instead of Xlib's flush and two reads: the hit test's
    // change mark is asked twenty times a second while the pill is shown,
    // the foreground twice a second.
    // (The queue's length and the request count are read from the display
    // itself, without Xlib's lock and the XCB buffer's hand-over it brings:
    // every question here goes through Xlib under this object's lock.)
    // A rest that just waited on the socket and found it silent to its end
    // has looked already, for the thread that rested: `silent_known`.
    bool quiet_locked(bool silent_known = false) {
        if (QLength(dpy) > 0 || NextRequest(dpy) != drained_at) return false;
        if (silent_known) return true;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        return ::poll(&fd, 1, 0) == 0;
    }

    // The events already read from the connection (none is waited for).
    void take_events_locked(bool silent_known = false) {
        if (quiet_locked(silent_known)) return;
        take_each_event_locked();
        drained_at = NextRequest(dpy);
    }
    void take_each_event_locked() {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // A pointer device's motion, or an input shape changed: only the
            // hit test's mark cares.
            if (ev.type == GenericEvent || (shape_event >= 0 && ev.type == shape_event)) {
                if (ev.type != GenericEvent || ev.xcookie.extension == xi_opcode) ++changes;
                if (ev.type != GenericEvent) forget_answers_locked();
                continue;
            }
            if (ev.type == FocusIn || ev.type == FocusOut) {
                focus_known = false;
                continue;
            }
            if (ev.type == PropertyNotify) {
                const Atom a = ev.xproperty.atom;
                if (ev.xproperty.window == DefaultRootWindow(dpy)) {
                    if (a == atom("_NET_SUPPORTING_WM_CHECK")) {
                        ewmh.reset();
                        forget_answers_locked();
                    }
                    if (a == atom("_NET_ACTIVE_WINDOW")) active_kept.reset();
                } else if (a == atom("WM_STATE")) {
                    forget_focus_locked();
                    forget_answers_locked();
                } else if (a == atom("_NET_WM_STATE") || a == atom("_NET_WM_PID") || a == XA_WM_CLASS ||
                           a == atom("_NET_WM_WINDOW_TYPE")) {
                    forget_answers_locked();
                }
                continue;
            }
            // Any change of a walked window's place, children or stacking.
            forget_focus_locked();
            stacking_kept.reset();
            forget_answers_locked();
            ++changes;
            // The heard window in a new frame, or gone: heard afresh when next asked.
            if ((ev.type == ReparentNotify && ev.xreparent.window == heard) ||
                (ev.type == DestroyNotify && ev.xdestroywindow.window == heard))
                heard = heard_top = None;
            if (ev.type == DestroyNotify) {
                if (ev.xdestroywindow.window == check_window) {
                    ewmh.reset();
                    active_kept.reset();
                }
                if (ev.xdestroywindow.window == alive) alive = None;
            }
        }
    }

    // Told of changes to `w` (its end, its place, its children, its
    // properties). Asked before the window itself is, so that an error for a
    // window already gone comes back with that answer. One mask for every
    // window but the root, so that no selection narrows another; the focus
    // leaving the window is heard too.
    void watch_locked(Window w) {
        XSelectInput(dpy, w, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask | FocusChangeMask);
    }

    // The answer `ask` gives, kept while hearing (see kept_answers). `ask`
    // gets the watch to put on each window before it asks about it; without
    // hearing it gets none and its answer is not kept.
    template <class T, class Ask>
    T kept_locked(Asked what, uint64_t a, uint64_t b, Ask&& ask) {
        if (heard != None) take_events_locked();
        if (heard == None) return ask(x11::BeforeAsking{});
        const auto key = std::tuple{what, a, b};
        if (auto it = kept_answers.find(key); it != kept_answers.end()) return std::any_cast<const T&>(it->second);
        const uint64_t errors = x11::error_count(dpy);
        const uint64_t generation = kept_generation;
        T answer = ask(x11::BeforeAsking([this](Window w) {
            watch_locked(w);
            XShapeSelectInput(dpy, w, ShapeNotifyMask);
        }));
        if (heard != None && generation == kept_generation && x11::error_count(dpy) == errors)
            kept_answers.emplace(key, answer);
        return answer;
    }

    // Whether a window manager that follows EWMH is running, as of the last
    // reply read.
    bool ewmh_locked() {
        take_events_locked();
        if (!root_watched) {
            root_watched = true;
            select_root_locked();
        }
        if (!ewmh) {
            Window root = DefaultRootWindow(dpy);
            auto check = x11::cardinal_property(dpy, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
            check_window = check ? static_cast<Window>(*check) : None;
            if (check_window) watch_locked(check_window);
            ewmh = check_window != None && exists_locked(check_window);
        }
        return *ewmh;
    }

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

    // The root's children, bottom to top; empty when the tree cannot be read.
    std::vector<Window> stacking_locked() {
        if (heard != None) {
            take_events_locked();
            if (stacking_kept) return *stacking_kept;
        }
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count) && children)
            out.assign(children, children + count);
        if (children) XFree(children);
        if (heard != None) stacking_kept = out;
        return out;
    }

    bool viewable_locked(Window w) {
        XWindowAttributes attrs;
        return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
    }

    // Whether the pointer passes through the window: its input shape is empty.
    bool input_empty_locked(Window w) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
        if (rects) XFree(rects);
        return count == 0;
    }

    std::optional<Surroundings::ScreenRect> rect_locked(Window w) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, w, &attrs)) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
        return Surroundings::ScreenRect{x, y, x + attrs.width, y + attrs.height};
    }

    // Raw motion of every pointer device on the root, or none.
    void select_raw_motion_locked(bool on) {
        unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
        if (on) XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    }

    void stop_hearing_locked() {
        if (!hearing_selected) return;
        hearing_selected = false;
        rest_fd.store(-1);
        select_raw_motion_locked(false);
        if (heard) XShapeSelectInput(dpy, heard, 0);
        if (heard_top && heard_top != heard) XShapeSelectInput(dpy, heard_top, 0);
        heard = heard_top = None;
        select_root_locked();
        stacking_kept.reset();
        forget_answers_locked();
        // Any error for a window already gone comes back now, not inside a
        // later question that counts its own.
        XSync(dpy, False);
        take_events_locked();
    }

    // Starts hearing `w`; false where the server cannot tell all that the
    // mark must hear, or the window is gone.
    bool start_hearing_locked(Window w) {
        if (!hearing_looked_up) {
            hearing_looked_up = true;
            int opcode = 0, event = 0, error = 0;
            int major = 2, minor = 2;
            // 2.1 and later send raw motion whoever grabs the pointer.
            if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) &&
                XIQueryVersion(dpy, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)))
                xi_opcode = opcode;
            if (XShapeQueryExtension(dpy, &event, &error)) shape_event = event + ShapeNotify;
        }
        if (xi_opcode < 0 || shape_event < 0) return false;
        stop_hearing_locked();
        const uint64_t errors = x11::error_count(dpy);
        hearing_selected = true;
        select_raw_motion_locked(true);
        watch_locked(w);
        XShapeSelectInput(dpy, w, ShapeNotifyMask);
        const Window top = x11::top_level(dpy, w, [&](Window x) { watch_locked(x); });
        if (top && top != w) XShapeSelectInput(dpy, top, ShapeNotifyMask);
        heard = w;
        heard_top = top;
        select_root_locked();
        stacking_kept.reset();
        forget_answers_locked();
        XSync(dpy, False);
        if (!top || x11::error_count(dpy) != errors) {
            stop_hearing_locked();
            return false;
        }
        rest_fd.store(ConnectionNumber(dpy));
        return true;
    }

    struct Pointer {
        int x = 0, y = 0;
        unsigned int mask = 0;
    };
    // The pointer on the root window; none when it is on another screen.
    std::optional<Pointer> pointer_locked() {
        Window root = 0, child = 0;
        int win_x = 0, win_y = 0;
        Pointer p;
        if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &p.x, &p.y, &win_x, &win_y, &p.mask))
            return std::nullopt;
        return p;
    }

};

LinuxDesktop::LinuxDesktop() : impl_(std::make_unique<Impl>()) {}
LinuxDesktop::~LinuxDesktop() = default;

WindowId LinuxDesktop::foreground_window() const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return 0;
    Window root = DefaultRootWindow(dpy);
    // The watcher asks twice a second: once the manager and the window (or
    // where the focus leads) are known, the answer costs no round trip while
    // nothing is heard to change it (the root's property, the focus leaving
    // its window).
    if (impl_->ewmh_locked()) {
        std::optional<unsigned long> active;
        if (impl_->active_kept) {
            active = *impl_->active_kept;
        } else {
            // The root's properties were watched before this read (ewmh_locked).
            active = x11::cardinal_property(dpy, root, impl_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        }
        if (impl_->ewmh_locked()) {
            impl_->active_kept = active;
            Window w = active ? static_cast<Window>(*active) : None;
            if (!w) return 0;
            if (w == impl_->alive) return w;
            impl_->watch_locked(w);
            if (!impl_->exists_locked(w)) return 0;
            impl_->alive = w;
            return w;
        }
    }
    impl_->take_events_locked();
    if (impl_->focus_known && impl_->focus_led) return impl_->focus_led->client;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    impl_->take_events_locked();
    if (focus == None || focus == PointerRoot || focus == root) return 0;
    if (impl_->focus_led && impl_->focus_led->focus == focus) {
        // The walk that led here watched the focus window before this
        // question found the focus on it: its leaving will be heard.
        impl_->focus_known = true;
        return impl_->focus_led->client;
    }
    auto watch = [&](Window w) { impl_->watch_locked(w); };
    const uint64_t errors = x11::error_count(dpy);
    Window top = x11::top_level(dpy, focus, watch);
    Window client = top ? x11::client_window(dpy, top, watch) : 0;
    // Kept only from a walk that met no vanished window; events the walk
    // brought in may still undo it at the next question.
    if (top && x11::error_count(dpy) == errors) impl_->focus_led = Impl::FocusLed{focus, client};
    return client;
}

WindowId LinuxDesktop::root_ancestor(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return window;
    const Window w = static_cast<Window>(window);
    return impl_->kept_locked<WindowId>(Impl::Asked::RootAncestor, w, 0, [&](const x11::BeforeAsking& watch) -> WindowId {
        if (watch) watch(w);
        if (!impl_->exists_locked(w)) return window;
        Window top = x11::top_level(dpy, w, watch);
        return top ? x11::client_window(dpy, top, watch) : window;
    });
}

Result<uint32_t> LinuxDesktop::process_id(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    const Window w = static_cast<Window>(window);
    using Answer = Result<uint32_t>;
    return impl_->kept_locked<Answer>(Impl::Asked::Process, w, 0, [&](const x11::BeforeAsking& watch) -> Answer {
        if (watch) watch(w);
        if (!impl_->exists_locked(w)) return invalid_window();
        if (auto pid = x11::client_pid(dpy, w)) return *pid;
        if (auto pid = x11::wm_pid(dpy, w)) return *pid;
        return fail("unavailable", "The window does not say which process it belongs to.");
    });
}

// Kept while hearing, as the other answers: the foreground watcher names the
// window in front again every few seconds, and the class and the type it
// reads are properties whose change is heard.
Result<std::string> LinuxDesktop::class_name(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    const Window w = static_cast<Window>(window);
    using Answer = Result<std::string>;
    return impl_->kept_locked<Answer>(Impl::Asked::Class, w, 0, [&](const x11::BeforeAsking& watch) -> Answer {
        if (watch) watch(w);
        if (!impl_->exists_locked(w)) return invalid_window();
        if (impl_->is_dock_locked(w)) return std::string("Shell_TrayWnd");
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(dpy, w, &hint)) return std::string();
        std::string out = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return out;
    });
}

Result<std::string> LinuxDesktop::image_path(uint32_t pid) const {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return fail(DESKTOP_ACCESS_DENIED, "The program file of that process cannot be read.");
    std::string path(buf, static_cast<std::size_t>(n));
    // A program file replaced while it runs (an upgrade, a rebuild) reads
    // with this mark after it: still the same program, named as before.
    constexpr std::string_view REPLACED = " (deleted)";
    if (path.size() > REPLACED.size() && path.ends_with(REPLACED)) path.resize(path.size() - REPLACED.size());
    return path;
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
    if (!dpy) return false;
    return impl_->kept_locked<bool>(Impl::Asked::Visible, w, 0, [&](const x11::BeforeAsking& watch) {
        if (watch) watch(w);
        // One question answers both whether the window is there and whether it is mapped.
        XWindowAttributes attrs;
        const uint64_t errors = x11::error_count(dpy);
        if (!XGetWindowAttributes(dpy, w, &attrs) || x11::error_count(dpy) != errors) return false;
        // A minimised window is unmapped but still counts as shown, as on Windows.
        return attrs.map_state == IsViewable || impl_->hidden_locked(w);
    });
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

// ---- the pill's surroundings ------------------------------------------------

Result<std::pair<double, double>> LinuxDesktop::cursor_position() const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->display_locked()) return unavailable();
    auto pointer = impl_->pointer_locked();
    if (!pointer) return fail("unavailable", "The pointer is on another screen.");
    return std::pair{static_cast<double>(pointer->x), static_cast<double>(pointer->y)};
}

bool LinuxDesktop::left_button_down() const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->display_locked()) return false;
    auto pointer = impl_->pointer_locked();
    return pointer && (pointer->mask & Button1Mask) != 0;
}

Result<uint32_t> LinuxDesktop::extended_style(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    const Window w = static_cast<Window>(window);
    using Answer = Result<uint32_t>;
    return impl_->kept_locked<Answer>(Impl::Asked::Style, w, 0, [&](const x11::BeforeAsking& watch) -> Answer {
        if (watch) watch(w);
        if (!impl_->exists_locked(w)) return invalid_window();
        const uint64_t errors = x11::error_count(dpy);
        uint32_t style = 0;
        if (impl_->input_empty_locked(w)) style |= WS_EX_TRANSPARENT | WS_EX_LAYERED;
        bool above = false;
        if (impl_->ewmh_locked()) {
            const Atom want = impl_->atom("_NET_WM_STATE_ABOVE");
            for (Atom a : impl_->wm_state_atoms_locked(w)) above = above || a == want;
        } else {
            // No window manager keeps a band above the others, so the band is
            // read from the stacking: the window is in it when nothing mapped
            // stands above it but windows that ask to be kept above too (their
            // _NET_WM_STATE, which GTK writes whether or not a manager reads it)
            // and popups (a tooltip, a menu), which no manager stacks either. A
            // card shown over the pill leaves the pill in the band, as it does
            // where a manager keeps one; whether such a window covers the pill is
            // the covering check's question, not this one's.
            const Window top = x11::top_level(dpy, w, watch);
            const auto order = impl_->stacking_locked();
            auto at = std::find(order.begin(), order.end(), top);
            const Atom kept_above = impl_->atom("_NET_WM_STATE_ABOVE");
            above = at != order.end() && std::none_of(std::next(at), order.end(), [&](Window o) {
                        if (watch) watch(o);
                        XWindowAttributes attrs;
                        if (!XGetWindowAttributes(dpy, o, &attrs) || attrs.map_state != IsViewable ||
                            attrs.override_redirect)
                            return false;
                        const auto state = impl_->wm_state_atoms_locked(o);
                        return std::find(state.begin(), state.end(), kept_above) == state.end();
                    });
        }
        if (above) style |= WS_EX_TOPMOST;
        if (x11::error_count(dpy) != errors) return invalid_window();
        return style;
    });
}

Status LinuxDesktop::set_extended_style(WindowId window, uint32_t style) {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    const Window w = static_cast<Window>(window);
    if (!impl_->exists_locked(w)) return invalid_window();
    const uint64_t errors = x11::error_count(dpy);
    // Click-through is an empty input shape, on the window and on the frame
    // a window manager may have put around it; a normal shape otherwise.
    const bool through = (style & WS_EX_TRANSPARENT) != 0;
    std::vector<Window> targets{w};
    if (Window top = x11::top_level(dpy, w); top && top != w) targets.push_back(top);
    for (Window t : targets) {
        if (through) {
            XserverRegion empty = XFixesCreateRegion(dpy, nullptr, 0);
            XFixesSetWindowShapeRegion(dpy, t, ShapeInput, 0, 0, empty);
            XFixesDestroyRegion(dpy, empty);
        } else {
            XFixesSetWindowShapeRegion(dpy, t, ShapeInput, 0, 0, None);
        }
    }
    XSync(dpy, False);
    if (x11::error_count(dpy) != errors) return fail(DESKTOP_ACCESS_DENIED, "The window's input shape could not be set.");
    return {};
}

Result<std::optional<WindowId>> LinuxDesktop::window_above(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    const Window w = static_cast<Window>(window);
    using Answer = Result<std::optional<WindowId>>;
    return impl_->kept_locked<Answer>(Impl::Asked::WindowAbove, w, 0, [&](const x11::BeforeAsking& watch) -> Answer {
        // The walk up to the top-level fails for a window that is not there.
        const uint64_t errors = x11::error_count(dpy);
        const Window top = x11::top_level(dpy, w, watch);
        if (!top || x11::error_count(dpy) != errors) return invalid_window();
        const auto order = impl_->stacking_locked();
        auto at = std::find(order.begin(), order.end(), top);
        if (at == order.end()) return invalid_window();
        if (std::next(at) == order.end()) return std::optional<WindowId>{};
        const Window next = *std::next(at);
        const Window client = x11::client_window(dpy, next, watch);
        return std::optional<WindowId>{static_cast<WindowId>(client ? client : next)};
    });
}

// X has no cloaking: no window is cloaked, and saying so needs no question
// (whether the window is still there is the next question's to find).
Result<bool> LinuxDesktop::cloaked(WindowId) const { return false; }

Result<Surroundings::ScreenRect> LinuxDesktop::window_rect(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return unavailable();
    const Window w = static_cast<Window>(window);
    using Answer = Result<ScreenRect>;
    return impl_->kept_locked<Answer>(Impl::Asked::Rect, w, 0, [&](const x11::BeforeAsking& watch) -> Answer {
        // The rectangle's own questions fail for a window that is not there.
        const uint64_t errors = x11::error_count(dpy);
        // Kept, the place on screen follows every window it lies in: each is watched.
        if (watch) x11::top_level(dpy, w, watch);
        auto rect = impl_->rect_locked(w);
        if (!rect || x11::error_count(dpy) != errors) return invalid_window();
        return *rect;
    });
}

WindowId LinuxDesktop::window_at_point(int32_t x, int32_t y) const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    if (!dpy) return 0;
    const auto point = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint32_t>(v)); };
    return impl_->kept_locked<WindowId>(Impl::Asked::AtPoint, point(x), point(y), [&](const x11::BeforeAsking& watch) {
        const auto order = impl_->stacking_locked();
        // Top to bottom; a window the pointer passes through is not at the point.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (watch) watch(*it);
            if (!impl_->viewable_locked(*it) || impl_->input_empty_locked(*it)) continue;
            auto rect = impl_->rect_locked(*it);
            if (!rect || x < rect->left || x >= rect->right || y < rect->top || y >= rect->bottom) continue;
            const Window client = x11::client_window(dpy, *it, watch);
            return static_cast<WindowId>(client ? client : *it);
        }
        return WindowId{0};
    });
}

std::optional<uint64_t> LinuxDesktop::change_mark(WindowId window) const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->display_locked() || window == 0) return std::nullopt;
    if (impl_->heard != static_cast<Window>(window)) {
        impl_->start_hearing_locked(static_cast<Window>(window));
        return std::nullopt;
    }
    impl_->take_events_locked(take_rested_silent());
    // The events may have ended the hearing (a new frame): the next question starts it again.
    if (impl_->heard != static_cast<Window>(window)) return std::nullopt;
    return impl_->changes;
}

void LinuxDesktop::stop_hearing() const {
    std::lock_guard lock(impl_->mu);
    if (impl_->display_locked()) impl_->stop_hearing_locked();
}

std::optional<std::chrono::nanoseconds> LinuxDesktop::rest_hearing(std::chrono::nanoseconds d) const {
    const int x = impl_->rest_fd.load(std::memory_order_relaxed);
    if (x < 0) return std::nullopt;
    t_rested_silent = false;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    timespec left{static_cast<time_t>(secs.count()), static_cast<long>((d - secs).count())};
    // The system call itself rather than the C library's wrapper, which
    // keeps the time left to itself: the kernel writes it back here, so
    // that what remains needs no clock.
    pollfd fds[2] = {{x, POLLIN, 0}, {impl_->wake_fd, POLLIN, 0}};
    const nfds_t n = impl_->wake_fd >= 0 ? 2 : 1;
    long r;
    do r = ::syscall(SYS_ppoll, fds, n, &left, nullptr, 0);
    while (r == -1 && errno == EINTR && (left.tv_sec > 0 || left.tv_nsec > 0));
    if (r == 0) {
        t_rested_silent = true;
        return std::chrono::nanoseconds{0};
    }
    if (n == 2 && (fds[1].revents & POLLIN) != 0) {
        uint64_t wakes = 0;
        (void)!::read(impl_->wake_fd, &wakes, sizeof wakes);
    }
    return std::chrono::seconds{left.tv_sec} + std::chrono::nanoseconds{left.tv_nsec};
}

void LinuxDesktop::wake_rest() const {
    if (impl_->wake_fd < 0) return;
    const uint64_t one = 1;
    (void)!::write(impl_->wake_fd, &one, sizeof one);
}

uint64_t LinuxDesktop::requests_sent() const {
    std::lock_guard lock(impl_->mu);
    Display* dpy = impl_->display_locked();
    return dpy ? XNextRequest(dpy) - 1 : 0;
}

}  // namespace zelmapp::platform::lnx
