#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/linux/framework.h"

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

// Without a display there is nothing to grab shortcuts on.
TEST(LinuxFramework, WindowsAndShortcutsWithoutADisplayAnswerUnavailable) {
    LinuxFramework fw;
    EXPECT_EQ(fw.build_window(WindowSpec{.label = "main"}).error().code, "unavailable");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(fw.register_shortcut(Shortcut{modifier::ALT, Key::Space}).error().code, "unavailable");
    EXPECT_TRUE(fw.emit("zelmapp://state", nlohmann::json::object()).has_value());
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
