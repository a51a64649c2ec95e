/*
 * Starts real threads through LinuxThreads and has each one report, from inside its own body, the
 * name the kernel holds, the name LinuxThreads holds and the stack it got. The tests then compare
 * those reports with what was asked for at spawn.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>

#include "platform/linux/threads.h"

namespace zelmapp::platform::lnx {
namespace {

struct Seen {
    std::string kernel_name;
    std::string full_name;
    std::size_t stack = 0;
};

// The body writes into the local `seen` by reference, so the join must come before the return; it
// also makes the writes visible here. A failed spawn leaves `seen` empty, with a stack of 0.
Seen run_named(LinuxThreads& threads, const std::string& name, std::size_t stack_bytes) {
    Seen seen;
    auto handle = threads.spawn(name, stack_bytes, [&] {
        std::array<char, 64> buf{};
        pthread_getname_np(pthread_self(), buf.data(), buf.size());
        seen.kernel_name = buf.data();
        seen.full_name = threads.current_name();
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &seen.stack);
            pthread_attr_destroy(&attr);
        }
    });
    EXPECT_TRUE(handle.has_value());
    if (handle) {
        EXPECT_EQ((*handle)->name(), name);
        (*handle)->join();
    }
    return seen;
}

TEST(LinuxThreads, KernelNameIsCutTo15BytesAndTheFullNameKept) {
    LinuxThreads threads;
    struct Row {
        std::string name;
        std::string kernel;
    };
    // The first name has 17 bytes and loses its last two, since Linux keeps 16 bytes for a thread
    // name including the closing zero.
    for (const Row& row : {Row{"zelmapp-chunk-stt", "zelmapp-chunk-s"}, Row{"zelmapp-listen", "zelmapp-listen"},
                           // 14 ASCII bytes then a two-byte letter: the letter is not split.
                           Row{"zelmapp-notes-\xC3\xA9t\xC3\xA9", "zelmapp-notes-"}}) {
        Seen seen = run_named(threads, row.name, 0);
        EXPECT_EQ(seen.kernel_name, row.kernel);
        EXPECT_EQ(seen.full_name, row.name);
    }
    EXPECT_EQ(threads.current_name(), "");  // the test's own thread was not spawned here
}

TEST(LinuxThreads, StackSizeIsHonouredAndTinyRequestsRoundUp) {
    LinuxThreads threads;
    EXPECT_GE(run_named(threads, "zelmapp-big", 8u << 20).stack, 8u << 20);
    // pthread_attr_setstacksize refuses sizes under PTHREAD_STACK_MIN, so a request for 1 byte has
    // to be raised before it gets there.
    EXPECT_GE(run_named(threads, "zelmapp-tiny", 1).stack, static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

}  // namespace
}  // namespace zelmapp::platform::lnx
