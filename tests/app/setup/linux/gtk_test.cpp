// The Linux backend's GTK side on a private Xvfb display: GTK opens it, and
// the monitors and the primary one come from GDK with their work areas.
#include <gtest/gtest.h>

#include <unistd.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/framework.h"
#include "x_server.h"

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
    // Let go of the display before it stops, so GDK does not see it vanish.
    if (GdkDisplay* open = gdk_display_get_default()) gdk_display_close(open);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
