// The Linux backend's GTK side on a private Xvfb display: GTK opens it, and
// the monitors and the primary one come from GDK with their work areas; the
// list is kept until the main thread hears it may have changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/framework.h"
#include "x_server.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace zelmapp::platform::lnx {
namespace {

using test_support::PrivateXServer;

TEST(LinuxGtk, MonitorsComeFromGdkOnTheDisplay) {
    PrivateXServer display("1280x800x24");
    ASSERT_TRUE(display.running()) << display.error();
    ::setenv("DISPLAY", display.name().c_str(), 1);
    LinuxFramework fw;
    ::unsetenv("DISPLAY");
    ASSERT_TRUE(fw.gtk_ready());
    auto monitors = fw.monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ((*monitors)[0].size, (PhysicalSize{1280, 800}));
    EXPECT_EQ((*monitors)[0].scale, 1.0);
    auto primary = fw.primary_monitor();
    ASSERT_TRUE(primary && *primary);
    EXPECT_EQ((*primary)->position, (PhysicalPoint{0, 0}));
    EXPECT_GT((*primary)->work_size.width, 0u);
    // The list is kept between questions, and read again once the main
    // thread has heard a change of the root window's properties (where a
    // window manager publishes the work area).
    auto pump = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    pump();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(*fw.monitors(), *monitors);
        pump();
    }
    EXPECT_EQ(fw.monitor_reads(), 1u) << "asked again with nothing changed";
    Display* other = XOpenDisplay(display.name().c_str());
    ASSERT_NE(other, nullptr);
    const long area[] = {0, 0, 1280, 760};
    XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    XSync(other, False);
    XCloseDisplay(other);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fw.monitor_reads() < 2 && std::chrono::steady_clock::now() < deadline) {
        pump();
        (void)fw.monitors();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fw.monitor_reads(), 2u) << "the root's change was not heard";
    EXPECT_EQ(fw.monitors()->size(), 1u);
    // Let go of the display before it stops, so GDK does not see it vanish.
    if (GdkDisplay* open = gdk_display_get_default()) gdk_display_close(open);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
