// The Linux desktop's answers for foreground identification, on a private
// X server (Xvfb) that the test starts and stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/desktop.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "transforms/gate_seam.h"
#include "transforms/powermode.h"

// Xlib last: its macros would rewrite the program's own headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zelmapp::platform::lnx {
namespace {

// Owns one Xvfb child process. An empty name means there is no usable server, whatever step
// failed, so callers ask running() before anything else.
class PrivateXServer {
public:
    // Xvfb picks a free display itself and writes its number to a pipe, so
    // test processes running side by side never share or steal a server.
    PrivateXServer() {
        // A machine without Xvfb is not an error: the object stays empty and the tests skip
        // themselves.
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The child inherits the write end of the pipe, so its descriptor number can be passed
            // to Xvfb as text.
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                    "640x480x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its own write end by now. Otherwise the read below would wait
        // forever if Xvfb died without writing, because the pipe would never reach its end.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // Nothing was read: the fork or exec failed, or the server quit early. A child that did
        // start is still reaped here.
        if (number.empty()) {
            stop();
            return;
        }
        // For example, the bytes "99" and a newline give the display name ":99".
        name_ = ":" + number;
    }
    ~PrivateXServer() { stop(); }
    bool running() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    void stop() {
        // The guard matters because kill with -1 would signal every process this user may signal.
        // Waiting after the signal leaves no zombie behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // Clearing the pid makes a second call harmless: after a failed start the destructor calls
        // stop() again.
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string name_;
};

// The tests share one server, but each opens its own connection and makes its own windows. There
// is no window manager, so the fixture writes the properties that one would set.
class LinuxDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after a skip, which is why it checks the connection for null.
        if (!server.running()) GTEST_SKIP() << "no Xvfb to start";
        ::setenv("DISPLAY", server.name().c_str(), 1);
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        root = DefaultRootWindow(d);
        ours = make_window(root, ::getpid(), "zelm", "ZelmTest");
        // Made without make_window, so it has no process id, class or WM_STATE of its own. The
        // tests need such a bare window to climb from and to fail on.
        child = XCreateSimpleWindow(d, ours, 0, 0, 5, 5, 0, 0, 0);
        // These windows carry the server's pid, a real running process that is not this one, so
        // looking up its program path works.
        other = make_window(root, static_cast<unsigned long>(server.pid()), "xvfb", "OtherProgram");
        dock = make_window(root, static_cast<unsigned long>(server.pid()), "panel", "Panel");
        Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
        Atom dock_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(d, dock, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock_type), 1);
        set_active(ours);
    }
    void TearDown() override {
        // Closing the connection also destroys the windows made through it, so the next test
        // starts without them.
        if (d) XCloseDisplay(d);
    }

    ::Window make_window(::Window parent, unsigned long pid, const char* name, const char* cls) {
        ::Window w = XCreateSimpleWindow(d, parent, 0, 0, 10, 10, 0, 0, 0);
        Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
        // Xlib takes 32-bit format properties as an array of C longs, even where a long has 64
        // bits. That is why the pid is an unsigned long and the state below an array of long.
        XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(cls)};
        XSetClassHint(d, w, &hint);
        Atom wm_state = XInternAtom(d, "WM_STATE", False);
        // The value 1 is NormalState and 0 means no icon window. WM_STATE marks a top-level window
        // that a window manager looks after.
        long state[2] = {1, 0};
        XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
        // Waits until the server has handled the requests, so a reader on another connection finds
        // the finished window.
        XSync(d, False);
        return w;
    }
    void set_active(::Window w) {
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
        XSync(d, False);
    }

    // Started on first use, stopped when the test process ends.
    static PrivateXServer& xserver() {
        static PrivateXServer instance;
        return instance;
    }
    PrivateXServer& server = xserver();
    Display* d = nullptr;
    ::Window root = 0, ours = 0, child = 0, other = 0, dock = 0;
};

TEST_F(LinuxDesktopTest, AnswersFromTheServer) {
    LinuxDesktop desktop;
    EXPECT_EQ(desktop.foreground_window(), ours);
    // The child has no WM_STATE, so the answer has to come from its parent.
    EXPECT_EQ(desktop.root_ancestor(child), ours);
    EXPECT_EQ(desktop.process_id(ours).value(), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(desktop.own_process_id(), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(desktop.class_name(ours).value(), "ZelmTest");
    // The window was given the class "Panel", but its dock type takes precedence and it is
    // reported under the Windows taskbar's class name.
    EXPECT_EQ(desktop.class_name(dock).value(), "Shell_TrayWnd");
    EXPECT_EQ(desktop.image_path(static_cast<uint32_t>(server.pid())).value(), "/usr/bin/Xvfb");
    auto children = desktop.child_windows(ours);
    ASSERT_TRUE(children);
    EXPECT_EQ(*children, std::vector<WindowId>{child});
    EXPECT_EQ(desktop.window_thread(ours).error().code, "unavailable");
    EXPECT_EQ(desktop.gui_thread_info(1).error().code, "unavailable");
    // A window that is gone is an answer, not the end of the process.
    EXPECT_EQ(desktop.process_id(0x7ffffff).error().code, "no_window");
    EXPECT_EQ(desktop.process_id(child).error().code, "unavailable");  // no _NET_WM_PID of its own
}

TEST_F(LinuxDesktopTest, ClassifiesOurWindowsTheDockAndOtherPrograms) {
    LinuxDesktop desktop;
    sim::SimPlatform sim;
    // Only the desktop is real; the simulated platform supplies the rest, so classification reads
    // true X11 answers.
    Platform p{desktop,          sim.keyboard(),  sim.clipboard(), sim.focus(), sim.audio(),
               sim.framework(),  sim.system(),    sim.threads(),   sim.clock(), sim.files()};
    Registry registry;
    App app{p, registry};
    using powermode::TargetKindTag;
    EXPECT_EQ(powermode::classify_window(app, ours).kind.tag, TargetKindTag::OurWindow);
    EXPECT_EQ(powermode::classify_window(app, dock).kind.tag, TargetKindTag::Taskbar);
    auto c = powermode::classify_window(app, other);
    EXPECT_EQ(c.kind.tag, TargetKindTag::AnotherApp);
    EXPECT_EQ(c.kind.exe, "xvfb");
    // Moves the foreground from our window to the other program, so the snapshot must read the
    // property afresh.
    set_active(other);
    auto snap = powermode::foreground_snapshot(app);
    EXPECT_TRUE(snap.found);
    EXPECT_EQ(snap.classification.kind.exe, "xvfb");
    EXPECT_FALSE(snap.focus_inside_root);  // no GUI-thread state on X11: cannot tell
}

}  // namespace
}  // namespace zelmapp::platform::lnx
