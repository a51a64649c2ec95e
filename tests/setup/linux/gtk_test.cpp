// The Linux backend's GTK side on a private Xvfb display: GTK opens it, and
// the monitors and the primary one come from GDK with their work areas.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/framework.h"

extern char** environ;

namespace zelmapp::platform::lnx {
namespace {

// Xvfb on a free display number for the life of the test; stopped after it.
class PrivateDisplay {
public:
    PrivateDisplay() {
        for (int n = 97; n < 120 && pid_ <= 0; ++n) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (::access(lock.c_str(), F_OK) == 0) continue;
            display_ = ":" + std::to_string(n);
            const char* argv[] = {"Xvfb", display_.c_str(), "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
            pid_ = pid;
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(LinuxGtk, MonitorsComeFromGdkOnTheDisplay) {
    PrivateDisplay display;
    if (!display.running()) GTEST_SKIP() << "Xvfb could not be started";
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
