// The main window at a large scale on a small screen: GDK_SCALE=2 on a
// 1920×1080 screen leaves 960×540 application pixels, less than the window
// table's size and minimum for the main window. It must open with its whole
// frame, and so its own title buttons, on the screen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "app/page_host.h"
#include "context/identity.h"
#include "platform/linux/framework.h"
#include "x_server.h"
#include "x_windows.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;

TEST(LinuxWindowFit, TheMainWindowOpensInsideAFullHdScreenAtScaleTwo) {
    test_support::PrivateXServer x("1920x1080x24");
    ASSERT_TRUE(x.running()) << x.error();
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GDK_SCALE", "2", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

    static const AppContext* context = new AppContext(lib::build_context());
    LinuxFramework fw;
    ASSERT_TRUE(fw.gtk_ready());
    fw.set_page_host(lib::page_host_hooks(*context));
    const WindowRecord* record = context->window("main");
    ASSERT_NE(record, nullptr);

    std::optional<Result<double>> scale;
    std::optional<Result<PhysicalPoint>> at;
    std::optional<Result<PhysicalSize>> size;
    std::thread driver;
    fw.run_loop([&] {
        ASSERT_TRUE(fw.build_window(record->to_spec()));
        driver = std::thread([&] {
            // Mapped and given its size by the X server.
            for (int i = 0; i < 200; ++i) {
                std::promise<bool> shown;
                (void)fw.post_to_main([&] { shown.set_value(fw.window_visible("main").value_or(false)); });
                if (shown.get_future().get()) break;
                std::this_thread::sleep_for(50ms);
            }
            std::this_thread::sleep_for(500ms);
            std::promise<void> read;
            (void)fw.post_to_main([&] {
                scale = fw.scale_factor("main");
                at = fw.outer_position("main");
                size = fw.outer_size("main");
                read.set_value();
            });
            read.get_future().wait();
            fw.quit(0);
        });
    });
    driver.join();

    ASSERT_TRUE(scale && *scale && at && *at && size && *size);
    EXPECT_EQ(**scale, 2.0);
    EXPECT_GE((*at)->x, 0);
    EXPECT_GE((*at)->y, 0);
    EXPECT_LE((*at)->x + int64_t((*size)->width), 1920);
    EXPECT_LE((*at)->y + int64_t((*size)->height), 1080);

    // As another program sees it: every window on the screen lies inside it.
    Display* dpy = XOpenDisplay(x.name().c_str());
    ASSERT_NE(dpy, nullptr);
    const auto windows = test_support::viewable_windows(dpy);
    EXPECT_FALSE(windows.empty());
    for (const auto& [window, role] : windows) {
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(dpy, window, &a));
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= 1920 && a.y + a.height <= 1080)
            << "a window at " << a.x << "," << a.y << " of " << a.width << "×" << a.height;
    }
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
