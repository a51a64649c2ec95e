#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gdk/gdk.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/linux/framework.h"
#include "x_server.h"

namespace zelmapp::platform::lnx {
namespace {

TEST(LinuxFramework, TasksPostedFromOtherThreadsRunOnTheLoopThreadUntilQuit) {
    LinuxFramework fw;
    std::vector<int> order;
    std::atomic<bool> all_on_main{true};
    int code = -1;
    std::thread loop([&] { code = fw.run_loop([&] { order.push_back(0); }); });
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(fw.post_to_main([&, i] {
            if (!fw.on_main_thread()) all_on_main = false;
            order.push_back(i);
            if (i == 3) fw.quit(5);
        }));
    loop.join();
    EXPECT_EQ(code, 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(all_on_main);
    EXPECT_FALSE(fw.on_main_thread());

    auto late = fw.post_to_main([] {});
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().code, "loop_gone");
    EXPECT_EQ(fw.run_loop(nullptr), 5);  // an ended loop does not run again
}

TEST(LinuxFramework, QuitFromOnReadyEndsTheLoopBeforeQueuedTasks) {
    LinuxFramework fw;
    bool ran = false;
    ASSERT_TRUE(fw.post_to_main([&] { ran = true; }));
    EXPECT_EQ(fw.run_loop([&] { fw.quit(2); }), 2);
    EXPECT_FALSE(ran);
}

// GTK opens its display once per process, so each case runs in a process of
// its own that sets up the display it names, whatever the caller's
// environment holds. Without a display there is nothing to grab shortcuts
// on, and that is "unavailable", never a key another program holds.
TEST(LinuxFrameworkDeathTest, WithoutAReachableDisplayWindowsAndShortcutsAnswerUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Reach { None, Unserved, ClosedAfterOpening };
    const struct {
        const char* name;
        Reach display;
    } cases[] = {
        {"no display named", Reach::None},
        {"a display nobody serves", Reach::Unserved},
        {"GTK's display closed after it opened", Reach::ClosedAfterOpening},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                ::unsetenv("WAYLAND_DISPLAY");
                std::optional<test_support::PrivateXServer> server;
                // _exit runs no destructors: the server is stopped first.
                auto end = [&](int code) {
                    server.reset();
                    ::_exit(code);
                };
                if (c.display == Reach::None) ::unsetenv("DISPLAY");
                if (c.display == Reach::Unserved) ::setenv("DISPLAY", ":65001", 1);
                if (c.display == Reach::ClosedAfterOpening) {
                    server.emplace();
                    if (!server->running()) end(20);
                    ::setenv("DISPLAY", server->name().c_str(), 1);
                }
                int failed = 0;
                auto expect_unavailable = [&](const char* what, const Status& s) {
                    const std::string code = s ? "ok" : s.error().code;
                    if (code == "unavailable") return;
                    std::fprintf(stderr, "%s: %s answered %s\n", c.name, what, code.c_str());
                    ++failed;
                };
                {
                    LinuxFramework fw;
                    if (c.display == Reach::ClosedAfterOpening) {
                        if (!fw.gtk_ready()) end(21);
                        gdk_display_close(gdk_display_get_default());
                    } else {
                        expect_unavailable("build_window", fw.build_window(WindowSpec{.label = "main"}));
                    }
                    const Status shortcut = fw.register_shortcut(Shortcut{modifier::ALT, Key::Space});
                    expect_unavailable("register_shortcut", shortcut);
                    // For want of a display, not of a key on the keyboard.
                    if (!shortcut && shortcut.error().message != "this desktop has no X display for global shortcuts") {
                        std::fprintf(stderr, "%s: register_shortcut said %s\n", c.name, shortcut.error().message.c_str());
                        ++failed;
                    }
                    if (!fw.emit("zelmapp://state", nlohmann::json::object())) ++failed;
                }
                end(failed);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(LinuxFrameworkDeathTest, TermInterruptAndHangUpEndTheLoopWithCodeZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                LinuxFramework fw;
                int rc = fw.run_loop([sig] { ::raise(sig); });
                ::_exit(rc == 0 ? 0 : 10 + rc);
            },
            ::testing::ExitedWithCode(0), "")
            << "signal " << sig;
    }
}

}  // namespace
}  // namespace zelmapp::platform::lnx
