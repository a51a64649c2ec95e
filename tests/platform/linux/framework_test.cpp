#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gdk/gdk.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Tasks posted from several threads at once, each thread's in its order:
// none is lost between the loop emptying its queue and a post arriving.
TEST(LinuxFramework, TasksPostedFromManyThreadsAtOnceAllRunInEachThreadsOrder) {
    LinuxFramework fw;
    constexpr int POSTERS = 4, EACH = 2000;
    std::vector<std::vector<int>> seen(POSTERS);
    std::atomic<int> ran{0};
    std::thread loop([&] { fw.run_loop(nullptr); });
    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < EACH; ++i) {
                ASSERT_TRUE(fw.post_to_main([&, p, i] {
                    seen[p].push_back(i);
                    if (++ran == POSTERS * EACH) fw.quit(0);
                }));
                if (i % 97 == 0) std::this_thread::yield();
            }
        });
    for (auto& t : posters) t.join();
    loop.join();
    ASSERT_EQ(ran.load(), POSTERS * EACH);
    for (int p = 0; p < POSTERS; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(EACH)) << "poster " << p;
        for (int i = 0; i < EACH; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

long voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Whether the thread is asleep (state S in its stat line).
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// A task posted to a waiting loop wakes its thread once: the poster lets go
// of every lock the loop needs before it wakes it, so the loop, once awake,
// never goes back to sleep on one. Both threads share one processor, so the
// woken loop runs at once, while the poster would still hold what it held.
TEST(LinuxFramework, APostedTaskWakesTheWaitingLoopOnce) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &before)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the loop's thread is made with the same

    LinuxFramework fw;
    std::atomic<pid_t> loop_tid{0};
    std::thread loop([&] { fw.run_loop([&] { loop_tid = static_cast<pid_t>(syscall(SYS_gettid)); }); });
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    constexpr int POSTS = 200;
    // One round first, so the loop is in its wait and has its thread's number.
    ASSERT_TRUE(fw.post_to_main([&] {
        { std::lock_guard lock(m); done = -1; }
        cv.notify_one();
    }));
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done == -1; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long start = voluntary_switches(loop_tid);
    ASSERT_GE(start, 0);
    for (int i = 0; i < POSTS; ++i) {
        {
            std::lock_guard lock(m);
            done = 0;
        }
        ASSERT_TRUE(fw.post_to_main([&] {
            { std::lock_guard lock(m); done = 1; }
            cv.notify_one();
        }));
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done == 1; });
        lock.unlock();
        // The next post must find the loop waiting: on a busy processor it
        // can take longer than a moment to get back to its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!asleep(loop_tid)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const long wakes = voluntary_switches(loop_tid) - start;
    ASSERT_TRUE(fw.post_to_main([&] { fw.quit(0); }));
    loop.join();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    // One sleep per post; a little room for a sleep GLib takes of its own.
    EXPECT_LE(wakes, POSTS + POSTS / 10) << "the loop slept " << wakes << " times for " << POSTS << " posts";
    EXPECT_GE(wakes, POSTS) << "each post found the loop waiting";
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
