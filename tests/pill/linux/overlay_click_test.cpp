// The whole program on a private X server: the pill pinned from the main
// window shows at its default spot and is put back above a window mapped
// over it; the overlay page's hit boxes and the hit-test keeper let a click
// beside the capsule through to the window beneath, and keep one on it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "main_window_drive.h"
#include "x_windows.h"
#include "pulse_server.h"

// Xlib last: its macros would rewrite the program's own headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `upper` stands above `lower` among the root's children.
bool stacked_above(Display* d, ::Window upper, ::Window lower) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) || !children) return false;
    ::Window* end = children + count;
    ::Window* u = std::find(children, end, upper);
    ::Window* l = std::find(children, end, lower);
    const bool above = u != end && l != end && u > l;
    XFree(children);
    return above;
}

// Moves the pointer to (x, y), lets the keeper see it there (by default
// several of its passes), and clicks; whether `beneath` heard the press.
bool click_reaches(Display* d, ::Window beneath, int x, int y, std::chrono::milliseconds settle = 600ms) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(settle);
    XEvent ev;
    while (XCheckTypedWindowEvent(d, beneath, ButtonPress, &ev)) {
    }
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    for (int i = 0; i < 40; ++i) {
        if (XCheckTypedWindowEvent(d, beneath, ButtonPress, &ev)) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// Wake-ups so far of this process's thread called `name` (the run count of
// its schedstat); none when no thread has that name.
std::optional<uint64_t> thread_wakes(const std::string& name) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        if (!std::getline(comm, got) || got != name) continue;
        std::ifstream stat(task.path() / "schedstat");
        uint64_t run_ns = 0, wait_ns = 0, runs = 0;
        if (stat >> run_ns >> wait_ns >> runs) return runs;
    }
    return std::nullopt;
}

TEST(PillLinux, APinnedPillStandsAboveOtherWindowsAndLetsClicksBesideItThrough) {
    test_support::PrivateXServer x("1280x800x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    test_support::PrivatePulseServer pulse;  // also points HOME and XDG_RUNTIME_DIR at its folder
    ASSERT_TRUE(pulse.running()) << pulse.error();

    const fs::path data = test_support::private_data_folder("zelm-pill");
    ASSERT_FALSE(data.empty());
    test_support::write_current_settings(data);

    Display* d = XOpenDisplay(x.name().c_str());
    ASSERT_NE(d, nullptr);
    // Another program's window over the whole screen, listening for presses.
    const ::Window beneath = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 800, 0, 0, 0xffffff);
    XSelectInput(d, beneath, ButtonPressMask);
    XSync(d, False);

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    const fs::path shots = test_support::shots_folder("/tmp/pill-shots-linux");

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        ASSERT_EQ(probe.js("main", "await window.__ZELMAPP__.invoke('set_pill_pinned', {pinned: true}); return 1;"), "1");
        bool shown = false;
        for (int i = 0; i < 200 && !shown; ++i) {
            shown = probe.on_main([&] { return fw.window_visible("overlay").value_or(false); });
            if (!shown) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(shown) << "the pinned pill did not show";
        // The default spot: centred on the screen, its capsule at the top.
        const auto origin = probe.on_main([&] { return fw.outer_position("overlay"); });
        ASSERT_TRUE(origin.has_value());
        EXPECT_EQ(origin->x, (1280 - 620) / 2);
        EXPECT_EQ(origin->y, -18);
        const ::Window overlay = static_cast<::Window>(probe.on_main([&] { return fw.native_handle("overlay"); }));
        ASSERT_NE(overlay, 0u);

        // Covered by a window mapped after it, the pill is put back on top by its keeper.
        // Once the window manager has mapped it, the new window is on top; the
        // keeper may answer before this thread looks, so only the end is judged.
        XMapRaised(d, beneath);
        XSync(d, False);
        bool mapped = false;
        for (int i = 0; i < 100 && !mapped; ++i) {
            mapped = test_support::viewable(d, beneath);
            if (!mapped) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(mapped) << "the covering window was never mapped";
        bool on_top = false;
        for (int i = 0; i < 120 && !on_top; ++i) {
            std::this_thread::sleep_for(100ms);
            on_top = stacked_above(d, overlay, beneath);
        }
        EXPECT_TRUE(on_top) << "the pill stayed under the window mapped over it";
        EXPECT_TRUE(probe.save_png("overlay", (shots / "pill-pinned-linux.png").string()));

        // The capsule's mark, in screen pixels, and a spot of the window well clear of the capsule.
        const std::string mark = probe.js("overlay",
                                          "const r = document.getElementById('drag-handle').getBoundingClientRect();"
                                          "const s = document.getElementById('pill-stack').getBoundingClientRect();"
                                          "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2),"
                                          "        Math.round(s.left), Math.round(s.bottom)];");
        int mx = 0, my = 0, stack_left = 0, stack_bottom = 0;
        ASSERT_EQ(std::sscanf(mark.c_str(), "[%d,%d,%d,%d]", &mx, &my, &stack_left, &stack_bottom), 4) << mark;
        const int bx = 10, by = 240;  // inside the 620 by 252 window
        ASSERT_TRUE(stack_left - bx > 24 || by - stack_bottom > 24) << "the spot beside is too near the capsule: " << mark;

        EXPECT_TRUE(click_reaches(d, beneath, origin->x + bx, origin->y + by))
            << "a click beside the capsule did not reach the window beneath";
        EXPECT_FALSE(click_reaches(d, beneath, origin->x + mx, origin->y + my))
            << "a click on the capsule went through it";

        // With the pointer still and away from the capsule, the keeper rests
        // through the passes that would find nothing new: its cadence is
        // twenty a second, and it wakes no more than ten times a second (a
        // full pass a second, and what the program's other questions to the
        // server bring in on the connection it hears).
        XTestFakeMotionEvent(d, -1, origin->x + bx, origin->y + by, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(1500ms);
        const auto before = thread_wakes("zelmapp-pill-hi");
        ASSERT_TRUE(before.has_value()) << "no hit-test keeper thread";
        std::this_thread::sleep_for(3s);
        const auto after = thread_wakes("zelmapp-pill-hi");
        ASSERT_TRUE(after.has_value());
        EXPECT_LE(*after - *before, 30u) << "the keeper woke " << *after - *before << " times in 3 s of a still pointer";
        // And the pointer that comes to the capsule out of such a rest is
        // answered at once, not at the next full pass a second later: a
        // click soon after lands on the capsule, each of three times.
        for (int trip = 0; trip < 3; ++trip) {
            EXPECT_TRUE(click_reaches(d, beneath, origin->x + bx, origin->y + by, 1500ms)) << "trip " << trip;
            EXPECT_FALSE(click_reaches(d, beneath, origin->x + mx, origin->y + my, 400ms))
                << "a click on the capsule 400 ms after the pointer came out of a still spell went through it, trip " << trip;
        }
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    XCloseDisplay(d);
    std::error_code ec;
    fs::remove_all(data.parent_path().parent_path(), ec);
}

}  // namespace
}  // namespace zelmapp
