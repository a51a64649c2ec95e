// The Linux desktop's answers for foreground identification, on a private
// X server: our own windows, a window and a dock of another program (this
// binary started again), and how the classifier reads them.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/desktop.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "transforms/injection_gate.h"
#include "transforms/powermode.h"
#include "x_server.h"

// Xlib last: its macros would rewrite the program's own headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace zelmapp::platform::lnx {
namespace {

// Gives `w` a class, a state the desktop reads as a client window, and maps it.
void make_client(Display* d, ::Window w, const char* name, const char* cls) {
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(cls)};
    XSetClassHint(d, w, &hint);
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    long state[2] = {1, 0};
    XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    XMapWindow(d, w);
}

// ---- the other program: this binary again, started with ZELMAPP_TEST_OTHER_WINDOWS ----
// It shows a window and a dock, writes "<window> <dock>\n", and lives until killed.
[[noreturn]] void run_other_windows() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) ::_exit(3);
    ::Window root = DefaultRootWindow(d);
    ::Window window = XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0);
    ::Window dock = XCreateSimpleWindow(d, root, 0, 100, 50, 10, 0, 0, 0);
    make_client(d, window, "other", "OtherProgram");
    make_client(d, dock, "panel", "Panel");
    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom dock_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, dock, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock_type), 1);
    XSync(d, False);
    const std::string line = std::to_string(window) + " " + std::to_string(dock) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    for (;;) ::pause();
}

// Reads from any socket by this thread: the desktop's X connection reads
// through recvmsg, which this binary's own definition stands in for. And
// its looks at the connection, through poll.
thread_local int socket_reads = 0;
thread_local int socket_looks = 0;

}  // namespace
}  // namespace zelmapp::platform::lnx

extern "C" ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    using Real = ssize_t (*)(int, struct msghdr*, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "recvmsg"));
    ++zelmapp::platform::lnx::socket_reads;
    return real(fd, message, flags);
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
    using Real = int (*)(struct pollfd*, nfds_t, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "poll"));
    ++zelmapp::platform::lnx::socket_looks;
    return real(fds, count, timeout);
}

namespace zelmapp::platform::lnx {
namespace {

[[maybe_unused]] const bool other_windows_started = [] {
    if (::getenv("ZELMAPP_TEST_OTHER_WINDOWS")) run_other_windows();
    return false;
}();

class LinuxDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << server.error();
        ::setenv("DISPLAY", server.name().c_str(), 1);
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        root = DefaultRootWindow(d);
        ours = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        make_client(d, ours, "zelm", "ZelmTest");
        child = XCreateSimpleWindow(d, ours, 0, 0, 5, 5, 0, 0, 0);
        XMapWindow(d, child);
        XSync(d, False);
        focus(ours);

        int out = -1;
        other_pid = test_support::spawn_self_as("ZELMAPP_TEST_OTHER_WINDOWS", out);
        ASSERT_GT(other_pid, 0);
        std::string line;
        pollfd p{out, POLLIN, 0};
        char c;
        while (::poll(&p, 1, 30000) > 0 && ::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        std::istringstream(line) >> other >> dock;
        ASSERT_NE(dock, 0u) << "the other program did not show its windows";
    }
    void TearDown() override {
        if (other_pid > 0) {
            ::kill(other_pid, SIGTERM);
            ::waitpid(other_pid, nullptr, 0);
        }
        if (d) XCloseDisplay(d);
        ::unsetenv("DISPLAY");
    }

    // With no window manager the foreground is where the input focus is.
    void focus(::Window w) {
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }

    // Started on first use, stopped when the test process ends.
    static test_support::PrivateXServer& xserver() {
        static test_support::PrivateXServer instance("640x480x24");
        return instance;
    }
    test_support::PrivateXServer& server = xserver();
    Display* d = nullptr;
    pid_t other_pid = -1;
    ::Window root = 0, ours = 0, child = 0;
    unsigned long other = 0, dock = 0;
};

TEST_F(LinuxDesktopTest, AnswersFromTheServer) {
    LinuxDesktop desktop;
    EXPECT_EQ(desktop.foreground_window(), ours);
    EXPECT_EQ(desktop.root_ancestor(child), ours);
    EXPECT_EQ(desktop.process_id(ours), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(desktop.process_id(other), static_cast<uint32_t>(other_pid));
    EXPECT_EQ(desktop.own_process_id(), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(desktop.class_name(ours), std::string("ZelmTest"));
    // A dock reads as the taskbar does on the system the rules were written for.
    EXPECT_EQ(desktop.class_name(dock), std::string("Shell_TrayWnd"));
    auto children = desktop.child_windows(ours);
    ASSERT_TRUE(children);
    EXPECT_EQ(*children, std::vector<WindowId>{child});
    EXPECT_EQ(desktop.window_thread(ours).error().code, "unavailable");
    EXPECT_EQ(desktop.gui_thread_info(1).error().code, "unavailable");
    // A window that is gone is an answer, not the end of the process.
    auto gone = desktop.process_id(0x7ffffff);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, DESKTOP_INVALID_WINDOW);
}

// Without a window manager the foreground is the client window the input
// focus leads to; under one it is _NET_ACTIVE_WINDOW, while the manager's
// check window lives and the window it names exists. The desktop keeps what
// it learnt between questions and lets the server's events undo it, so each
// step below reads the same answer a fresh question would.
TEST_F(LinuxDesktopTest, TheActiveWindowFollowsTheManagerThroughItsChanges) {
    const Atom check_atom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    auto new_window = [&] { return XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0); };
    auto set_window_property = [&](::Window on, Atom property, ::Window value) {
        XChangeProperty(d, on, property, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    };
    auto start_manager = [&] {
        ::Window check = new_window();
        set_window_property(check, check_atom, check);
        set_window_property(root, check_atom, check);
        return check;
    };
    ::Window check = 0, doomed = 0;
    LinuxDesktop desktop;
    focus(ours);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<WindowId()> expected;
    };
    const Step steps[] = {
        {"no manager: the input focus", [] {}, [&] { return WindowId(ours); }},
        {"the focus in a child of ours", [&] { focus(child); }, [&] { return WindowId(ours); }},
        {"asked again with nothing changed", [] {}, [&] { return WindowId(ours); }},
        {"that child moved into the other program's window",
         [&] {
             XReparentWindow(d, child, other, 0, 0);
             XMapWindow(d, child);
             focus(child);
         },
         [&] { return WindowId(other); }},
        {"and back", [&] {
             XReparentWindow(d, child, ours, 0, 0);
             XMapWindow(d, child);
             focus(child);
         },
         [&] { return WindowId(ours); }},
        {"ours loses its WM_STATE and gains a child that has one",
         [&] {
             XDeleteProperty(d, ours, XInternAtom(d, "WM_STATE", False));
             doomed = XCreateSimpleWindow(d, ours, 0, 0, 5, 5, 0, 0, 0);
             make_client(d, doomed, "inner", "ZelmTest");
         },
         [&] { return WindowId(doomed); }},
        {"that child goes",
         [&] {
             XDestroyWindow(d, doomed);
             make_client(d, ours, "zelm", "ZelmTest");
         },
         [&] { return WindowId(ours); }},
        {"a manager comes, naming the other program's window",
         [&] {
             check = start_manager();
             set_window_property(root, active_atom, other);
         },
         [&] { return WindowId(other); }},
        {"asked again with nothing changed", [] {}, [&] { return WindowId(other); }},
        {"another window is made active",
         [&] {
             doomed = new_window();
             make_client(d, doomed, "doomed", "ZelmTest");
             set_window_property(root, active_atom, doomed);
         },
         [&] { return WindowId(doomed); }},
        {"that window is destroyed while still named", [&] { XDestroyWindow(d, doomed); },
         [] { return WindowId(0); }},
        {"the manager names none", [&] { set_window_property(root, active_atom, None); }, [] { return WindowId(0); }},
        {"it names ours again", [&] { set_window_property(root, active_atom, ours); },
         [&] { return WindowId(ours); }},
        {"the manager's check window goes: the input focus again",
         [&] {
             XDestroyWindow(d, check);
             focus(other);
         },
         [&] { return WindowId(other); }},
        {"a new manager comes", [&] { check = start_manager(); }, [&] { return WindowId(ours); }},
        {"the root no longer names a manager",
         [&] {
             XDeleteProperty(d, root, check_atom);
             focus(ours);
         },
         [&] { return WindowId(ours); }},
        {"a window that never existed is named under a manager",
         [&] {
             set_window_property(root, check_atom, check);
             set_window_property(root, active_atom, 0x7ffffff);
         },
         [] { return WindowId(0); }},
    };
    for (const Step& step : steps) {
        step.act();
        XSync(d, False);
        // The events the change sent the desktop are on their way to it; a
        // question that goes to the server reads them in before its answer.
        // (An answer the desktop keeps is as current as what it has read.)
        ASSERT_TRUE(desktop.window_exists(root));
        EXPECT_EQ(desktop.foreground_window(), step.expected()) << step.what;
    }
    XDeleteProperty(d, root, check_atom);
    XDeleteProperty(d, root, active_atom);
    XDestroyWindow(d, check);
    XSync(d, False);
}

// What the pill's keepers read around the overlay: the stacking order, the
// rectangles, the window at a point, the pointer and its button, and the
// click-through an empty input shape gives.
TEST_F(LinuxDesktopTest, ReadsTheSurroundingsAndLetsClicksThrough) {
    LinuxDesktop desktop;
    // Bottom to top: ours, the other program's window, its dock.
    EXPECT_EQ(desktop.window_above(ours).value(), std::optional<WindowId>{other});
    EXPECT_EQ(desktop.window_above(dock).value(), std::optional<WindowId>{});
    EXPECT_EQ(desktop.window_rect(other).value(), (Surroundings::ScreenRect{0, 0, 50, 50}));
    EXPECT_EQ(desktop.window_rect(dock).value(), (Surroundings::ScreenRect{0, 100, 50, 110}));
    EXPECT_EQ(desktop.cloaked(ours).value(), false);
    // With no window manager, on top means nothing mapped above.
    EXPECT_EQ(desktop.extended_style(dock).value(), 0x8u);
    EXPECT_EQ(desktop.extended_style(ours).value(), 0u);
    EXPECT_EQ(desktop.window_at_point(5, 5), other);
    EXPECT_EQ(desktop.window_at_point(300, 300), 0u);
    // A window above it that asks to be kept above too leaves it in that band;
    // one that does not, takes it out.
    {
        const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
        const Atom kept = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
        ::Window card = XCreateSimpleWindow(d, root, 200, 200, 20, 20, 0, 0, 0);
        XChangeProperty(d, card, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&kept), 1);
        make_client(d, card, "card", "ZelmTest");
        XSync(d, False);
        EXPECT_EQ(desktop.extended_style(dock).value(), 0x8u);
        EXPECT_EQ(desktop.extended_style(card).value(), 0x8u);
        XDeleteProperty(d, card, state);
        XSync(d, False);
        EXPECT_EQ(desktop.extended_style(dock).value(), 0u);
        EXPECT_EQ(desktop.extended_style(card).value(), 0x8u);
        XDestroyWindow(d, card);
        XSync(d, False);
        EXPECT_EQ(desktop.extended_style(dock).value(), 0x8u);
        // Nor does a popup (a tooltip's window), which no manager would stack.
        XSetWindowAttributes popup_attrs{};
        popup_attrs.override_redirect = True;
        ::Window tip = XCreateWindow(d, root, 300, 300, 20, 10, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect, &popup_attrs);
        XMapWindow(d, tip);
        XSync(d, False);
        EXPECT_EQ(desktop.extended_style(dock).value(), 0x8u);
        XDestroyWindow(d, tip);
        XSync(d, False);
    }

    XSelectInput(d, ours, ButtonPressMask);
    XWarpPointer(d, None, root, 0, 0, 0, 0, 5, 5);
    XSync(d, False);
    EXPECT_EQ(desktop.cursor_position().value(), (std::pair<double, double>{5, 5}));
    EXPECT_FALSE(desktop.left_button_down());

    // Click-through: the other window's input shape is emptied, and a click
    // on it reaches ours beneath.
    ASSERT_TRUE(desktop.set_extended_style(other, 0x80020u));
    EXPECT_EQ(desktop.extended_style(other).value(), 0x80020u);
    EXPECT_EQ(desktop.window_at_point(5, 5), ours);
    auto click_reaches_ours = [&] {
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        const bool held = desktop.left_button_down();
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        EXPECT_TRUE(held);
        XEvent ev;
        for (int i = 0; i < 50; ++i) {
            if (XCheckTypedWindowEvent(d, ours, ButtonPress, &ev)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(click_reaches_ours());

    // And back: the window takes its clicks again.
    ASSERT_TRUE(desktop.set_extended_style(other, 0));
    EXPECT_EQ(desktop.extended_style(other).value(), 0u);
    EXPECT_EQ(desktop.window_at_point(5, 5), other);
    EXPECT_FALSE(click_reaches_ours());

    EXPECT_EQ(desktop.extended_style(0x7ffffff).error().code, DESKTOP_INVALID_WINDOW);
}

// The hit test's change mark: it moves when a device moves the pointer, the
// window moves, or its input shape changes, and asking it while nothing
// happens sends the server no request at all.
TEST_F(LinuxDesktopTest, TheChangeMarkHearsMotionMovesAndShapesWithoutAsking) {
    LinuxDesktop desktop;
    EXPECT_EQ(desktop.change_mark(ours), std::nullopt) << "the first question starts the hearing";
    const auto settled = desktop.change_mark(ours);
    ASSERT_TRUE(settled.has_value()) << "the private server offers XInput 2.2 and the shape extension";
    const uint64_t sent = desktop.requests_sent();
    // Nor does it read: nothing waits on the connection, and one look at it
    // tells so (twenty questions a second while the pill is shown).
    const int reads = socket_reads;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(desktop.change_mark(ours), settled);
    EXPECT_EQ(desktop.requests_sent(), sent) << "a question while nothing happens went to the server";
    EXPECT_EQ(socket_reads, reads) << "a question while nothing happens read the connection";
    ASSERT_TRUE(desktop.window_exists(ours));
    EXPECT_GT(socket_reads, reads) << "the count hears the desktop's own reads";

    // What a reply brings in with it is heard too: a motion made while
    // another question waits for its answer, and read off the socket with it.
    const auto before_reply = desktop.change_mark(ours);
    XTestFakeMotionEvent(d, -1, 5, 5, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(desktop.window_exists(ours));
    EXPECT_NE(desktop.change_mark(ours), before_reply) << "a motion read in with a reply was not heard";

    // Each change, made by another client, is heard (the events come on the
    // desktop's own connection a moment after the server made them).
    auto heard_after = [&](const char* what, const std::function<void()>& change) {
        const auto before = desktop.change_mark(ours);
        change();
        XSync(d, False);
        for (int i = 0; i < 200; ++i) {
            if (desktop.change_mark(ours) != before) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << what << " was not heard";
    };
    heard_after("a device's motion", [&] { XTestFakeMotionEvent(d, -1, 7, 7, CurrentTime); });
    heard_after("a relative motion", [&] { XTestFakeRelativeMotionEvent(d, 3, 0, CurrentTime); });
    heard_after("the window's move", [&] { XMoveWindow(d, ours, 20, 20); });
    heard_after("an emptied input shape", [&] { ASSERT_TRUE(desktop.set_extended_style(ours, 0x80020u)); });
    heard_after("the window unmapped", [&] { XUnmapWindow(d, ours); });
    XMapWindow(d, ours);

    // Stopped, it starts afresh at the next question.
    desktop.stop_hearing();
    EXPECT_EQ(desktop.change_mark(ours), std::nullopt);
    EXPECT_TRUE(desktop.change_mark(ours).has_value());
    EXPECT_EQ(desktop.change_mark(0), std::nullopt);
}

// The hit-test keeper's rest while hearing is one wait on the connection:
// the mark after a rest through which nothing came looks at nothing, a
// device's motion ends the rest early with the time left and is heard, and
// the keepers' stop, from another thread, ends it at once. Without hearing
// there is no such rest.
TEST_F(LinuxDesktopTest, ARestWaitsOnTheConnectionAndTheMarkAfterAQuietOneLooksAtNothing) {
    using namespace std::chrono_literals;
    LinuxDesktop desktop;
    EXPECT_EQ(desktop.rest_hearing(20ms), std::nullopt) << "a rest before any hearing";
    EXPECT_EQ(desktop.change_mark(ours), std::nullopt);
    ASSERT_TRUE(desktop.change_mark(ours).has_value()) << "the private server offers XInput 2.2 and the shape extension";
    // Whatever the start of the hearing brought is read before a quiet rest can come.
    auto quiet_rest = [&] {
        for (int i = 0; i < 20; ++i) {
            if (desktop.rest_hearing(50ms) == 0ns) return true;
            (void)desktop.change_mark(ours);
        }
        return false;
    };
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(quiet_rest()) << "a rest through which nothing happened was cut short";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
    const int reads = socket_reads, looks = socket_looks;
    const uint64_t sent = desktop.requests_sent();
    const auto settled = desktop.change_mark(ours);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(socket_looks, looks) << "the mark after a quiet rest looked at the connection";
    EXPECT_EQ(socket_reads, reads);
    EXPECT_EQ(desktop.requests_sent(), sent);
    // Once: with no rest between, the next mark looks again.
    EXPECT_EQ(desktop.change_mark(ours), settled);
    EXPECT_GT(socket_looks, looks);

    std::thread mover([&] {
        std::this_thread::sleep_for(50ms);
        XTestFakeRelativeMotionEvent(d, 2, 0, CurrentTime);
        XSync(d, False);
    });
    const auto left = desktop.rest_hearing(5s);
    mover.join();
    ASSERT_TRUE(left.has_value());
    EXPECT_GT(*left, 3s) << "a device's motion did not end the rest";
    EXPECT_NE(desktop.change_mark(ours), settled) << "the motion that ended the rest was not heard";

    ASSERT_TRUE(quiet_rest());
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        desktop.wake_rest();
    });
    const auto woken = desktop.rest_hearing(5s);
    waker.join();
    ASSERT_TRUE(woken.has_value());
    EXPECT_GT(*woken, 3s) << "the wake did not end the rest";

    desktop.stop_hearing();
    EXPECT_EQ(desktop.rest_hearing(20ms), std::nullopt) << "a rest after the hearing stopped";
}

// The foreground is asked twice a second: once learnt, it is answered from
// what the server has sent (the focus leaving its window, the manager's
// property changing), so a question while nothing changes sends nothing.
TEST_F(LinuxDesktopTest, TheForegroundIsAskedOfTheServerOnlyAfterItWasHeardToChange) {
    const Atom check_atom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    auto set_window_property = [&](::Window on, Atom property, ::Window value) {
        XChangeProperty(d, on, property, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    };
    ::Window check = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> change;
        WindowId first, then;
    };
    const Case cases[] = {
        {"no manager: the focus moves", [&] { focus(ours); }, [&] { focus(other); }, ours, other},
        {"no manager: the focus moves into a child of the window in front", [&] { focus(ours); },
         [&] { focus(child); }, ours, ours},
        {"a manager names another window",
         [&] {
             set_window_property(check, check_atom, check);
             set_window_property(root, check_atom, check);
             set_window_property(root, active_atom, ours);
         },
         [&] { set_window_property(root, active_atom, other); }, ours, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinuxDesktop desktop;
        c.before();
        XSync(d, False);
        EXPECT_EQ(desktop.foreground_window(), c.first);
        EXPECT_EQ(desktop.foreground_window(), c.first);  // the window it leads to, now watched, is confirmed
        const uint64_t sent = desktop.requests_sent();
        const int reads = socket_reads;
        for (int i = 0; i < 20; ++i) EXPECT_EQ(desktop.foreground_window(), c.first);
        EXPECT_EQ(desktop.requests_sent(), sent) << "a question while nothing changed went to the server";
        EXPECT_EQ(socket_reads, reads) << "a question while nothing changed read the connection";
        c.change();
        XSync(d, False);
        ASSERT_TRUE(desktop.window_exists(root));  // reads in what the change sent it
        EXPECT_EQ(desktop.foreground_window(), c.then);
    }
    XDeleteProperty(d, root, check_atom);
    XDeleteProperty(d, root, active_atom);
    XDestroyWindow(d, check);
    XSync(d, False);
}

// While the hit test hears (the pill shown), what the top-most keeper asks
// about the windows around the overlay every two seconds is answered from
// what the server has sent: asked again with nothing changed it sends
// nothing, and after each change another program makes it answers as a
// desktop that keeps nothing does.
TEST_F(LinuxDesktopTest, WhileHearingTheSurroundingsAreAskedAgainOnlyAfterAChange) {
    LinuxDesktop desktop, fresh;
    EXPECT_EQ(desktop.change_mark(ours), std::nullopt);
    ASSERT_TRUE(desktop.change_mark(ours).has_value());
    // The keepers' questions: the style, the windows above and what they
    // are (and, for the foreground watcher, their class), the window at a
    // point and its top-level.
    auto look = [&](const LinuxDesktop& at) {
        std::ostringstream out;
        auto say_style = [&](WindowId w) {
            auto style = at.extended_style(w);
            out << " style " << (style ? std::to_string(*style) : std::string("?"));
        };
        say_style(ours);
        WindowId w = ours;
        for (int i = 0; i < 16; ++i) {
            auto above = at.window_above(w);
            if (!above) out << " above ?";
            if (!above || !*above) break;
            w = **above;
            auto rect = at.window_rect(w);
            auto pid = at.process_id(w);
            auto cls = at.class_name(w);
            out << " | " << w << (at.window_visible(w) ? " shown" : " hidden") << " pid " << (pid ? *pid : 0)
                << " class " << (cls ? *cls : std::string("?"));
            if (rect) out << " at " << rect->left << "," << rect->top << " to " << rect->right << "," << rect->bottom;
            say_style(w);
        }
        const WindowId hit = at.window_at_point(5, 5);
        out << " | at 5,5: " << hit << " in " << at.root_ancestor(hit);
        return out.str();
    };
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom kept = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    ::Window card = 0;
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"nothing yet", [] {}},
        {"the other program's window raised over its dock", [&] { XRaiseWindow(d, other); }},
        {"ours raised to the top", [&] { XRaiseWindow(d, ours); }},
        {"ours lowered again", [&] { XLowerWindow(d, ours); }},
        {"the dock moved over ours", [&] { XMoveWindow(d, dock, 2, 2); }},
        {"the window above the dock asks to be kept above",
         [&] {
             XChangeProperty(d, other, state, XA_ATOM, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(&kept), 1);
         }},
        {"the dock's input shape emptied by another client", [&] { ASSERT_TRUE(fresh.set_extended_style(dock, 0x80020u)); }},
        {"the other program's window unmapped", [&] { XUnmapWindow(d, other); }},
        {"a new window over ours",
         [&] {
             card = XCreateSimpleWindow(d, root, 0, 0, 20, 20, 0, 0, 0);
             make_client(d, card, "card", "ZelmTest");
         }},
        {"it goes", [&] { XDestroyWindow(d, card); }},
        {"the other program's window shown again", [&] { XMapWindow(d, other); }},
        {"the other program's class renamed",
         [&] {
             XClassHint hint{const_cast<char*>("other"), const_cast<char*>("Renamed")};
             XSetClassHint(d, other, &hint);
         }},
        {"the other program's window typed as a dock",
         [&] {
             const Atom dock_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
             XChangeProperty(d, other, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(&dock_type), 1);
         }},
    };
    std::string last;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        XSync(d, False);
        ASSERT_TRUE(desktop.window_exists(root));  // reads in what the change sent it
        const std::string want = look(fresh);
        EXPECT_NE(want, last) << "the change changed nothing the keeper reads";
        last = want;
        EXPECT_EQ(look(desktop), want);
        const uint64_t sent = desktop.requests_sent();
        EXPECT_EQ(look(desktop), want);
        EXPECT_EQ(desktop.requests_sent(), sent) << "asked again with nothing changed, it went to the server";
    }
    XDeleteProperty(d, other, state);
    XDeleteProperty(d, other, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False));
    XClassHint original{const_cast<char*>("other"), const_cast<char*>("OtherProgram")};
    XSetClassHint(d, other, &original);
    XMoveWindow(d, dock, 0, 100);
    XSync(d, False);
}

TEST_F(LinuxDesktopTest, ClassifiesOurWindowsTheDockAndOtherPrograms) {
    LinuxDesktop desktop;
    sim::SimPlatform sim;
    Platform p{desktop,          sim.keyboard(),  sim.clipboard(), sim.focus(), sim.audio(),
               sim.framework(),  sim.system(),    sim.threads(),   sim.clock(), sim.files()};
    Registry registry;
    App app{p, registry};
    using powermode::TargetKindTag;
    EXPECT_EQ(powermode::classify_window(app, ours).kind.tag, TargetKindTag::OurWindow);
    EXPECT_EQ(powermode::classify_window(app, child).kind.tag, TargetKindTag::OurWindow);
    EXPECT_EQ(powermode::classify_window(app, dock).kind.tag, TargetKindTag::Taskbar);
    auto c = powermode::classify_window(app, other);
    EXPECT_EQ(c.kind.tag, TargetKindTag::AnotherApp);
    EXPECT_EQ(c.kind.exe, "test_dictation_session_linux");
    focus(other);
    auto snap = powermode::foreground_snapshot(app);
    EXPECT_TRUE(snap.found);
    EXPECT_EQ(snap.classification.kind.exe, "test_dictation_session_linux");
    EXPECT_FALSE(snap.focus_inside_root);  // no GUI-thread state on X11: cannot tell
}

// A program whose file is replaced while it runs (an upgrade, a rebuild) is
// still named by its path: the kernel's mark for a file that is gone would
// make the same window's program read as another one between two questions.
TEST(LinuxDesktopNaming, AProgramFileReplacedWhileItRunsKeepsItsName) {
    namespace fs = std::filesystem;
    std::string dir_pattern = (fs::temp_directory_path() / "zelm-naming-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_pattern.data()), nullptr);
    const fs::path dir = fs::canonical(dir_pattern);
    const fs::path program = dir / "pasted-into";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string arg0 = program.string(), arg1 = "600";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    // The spawn returns once the new program runs, so the process is it by then.
    ASSERT_EQ(::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);

    LinuxDesktop desktop;
    auto before = desktop.image_path(static_cast<uint32_t>(pid));
    fs::remove(program);
    auto after = desktop.image_path(static_cast<uint32_t>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);

    ASSERT_TRUE(before);
    EXPECT_EQ(*before, program.string());
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, program.string());
}

}  // namespace
}  // namespace zelmapp::platform::lnx
