#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/clock.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;

// The futex wait on a word: it ends at its deadline, at once on a word that
// already changed, and early when another thread changes the word and wakes it.
TEST(LinuxClock, AWordWaitEndsAtItsDeadlineOrWhenTheWordChanges) {
    LinuxClock clock;
    std::atomic<uint32_t> word{0};

    auto t0 = clock.now();
    clock.wait_word_until(word, 0, t0 + 30ms);
    const auto waited = clock.now() - t0;
    EXPECT_GE(waited, 30ms);
    EXPECT_LT(waited, 1s);

    word.store(1);
    t0 = clock.now();
    clock.wait_word_until(word, 0, t0 + 10s);
    EXPECT_LT(clock.now() - t0, 1s) << "a word that no longer holds the value waits not at all";

    word.store(0);
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        word.store(1);
        clock.wake_word(word);
    });
    t0 = clock.now();
    clock.wait_word_until(word, 0, t0 + 10s);
    EXPECT_LT(clock.now() - t0, 5s) << "the wake did not end the wait";
    EXPECT_EQ(word.load(), 1u);
    waker.join();
}

}  // namespace
}  // namespace zelmapp::platform::lnx
