/*
 * Drives a SimClock from the test thread while other threads sleep or wait on it. The tests with
 * threads follow one order: start the thread, call wait_for_sleepers until it is registered, then
 * advance or notify. Advancing earlier would let the thread compute its deadline from the later
 * time and miss the step meant to wake it. Results come back through promises, atomics or a vector
 * under a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sim/clock.h"

namespace zelmapp::platform::sim {
namespace {

using namespace std::chrono_literals;

// One record per woken thread: its index in the deadline list and the time it read on waking.
struct Wake {
    int who;
    Duration at;  // since kStart
};

TEST(SimClock, WakesSleepersInDeadlineOrderTiesByArrival) {
    SimClock clock;
    std::mutex mu;
    std::vector<Wake> woken;
    std::vector<std::thread> threads;
    // Deadlines in arrival order; 1 and 3 tie and must wake in that order.
    const std::vector<Duration> deadlines = {300ms, 100ms, 200ms, 100ms};
    for (int i = 0; i < static_cast<int>(deadlines.size()); ++i) {
        threads.emplace_back([&, i] {
            clock.sleep_until(SimClock::kStart + deadlines[i]);
            std::lock_guard lock(mu);
            woken.push_back({i, clock.now() - SimClock::kStart});
        });
        // Waiting for i + 1 sleepers before starting the next thread fixes the arrival order.
        // Without it, threads 1 and 3, both due at 100 ms, could register either way round and the
        // tie check would be random.
        ASSERT_TRUE(clock.wait_for_sleepers(static_cast<size_t>(i + 1)));
    }

    // Passes the deadlines at 100, 100 and 200 ms but not the one at 300 ms, so three threads wake
    // and thread 0 stays asleep.
    clock.advance(250ms);
    {
        // Nothing to wait for: the advance returns only after the woken threads ran.
        std::lock_guard lock(mu);
        ASSERT_EQ(woken.size(), 3u);
        EXPECT_EQ(woken[0].who, 1);
        EXPECT_EQ(woken[1].who, 3);
        EXPECT_EQ(woken[2].who, 2);
        // Each ran while the clock read its own deadline.
        EXPECT_EQ(woken[0].at, 100ms);
        EXPECT_EQ(woken[1].at, 100ms);
        EXPECT_EQ(woken[2].at, 200ms);
    }
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(clock.now(), SimClock::kStart + 250ms);

    // 250 ms plus 50 ms meets the 300 ms deadline exactly, which is enough to wake the sleeper.
    clock.advance(50ms);
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(woken.size(), 4u);
        EXPECT_EQ(woken[3].who, 0);
    }
    for (auto& t : threads) t.join();
}

TEST(SimClock, WorkerThatSleepsAgainRunsEveryRoundWithinOneAdvance) {
    SimClock clock;
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            clock.sleep_for(100ms);
            ++rounds;
        }
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // One second holds ten 100 ms rounds. The clock has to stop at each deadline and let the
    // worker go back to sleep from there; a single jump to the end would yield one round.
    clock.advance(1s);
    EXPECT_EQ(rounds.load(), 10);
    // The time is now 1099 ms and the eleventh sleep ends at 1100 ms.
    clock.advance(99ms);
    EXPECT_EQ(rounds.load(), 10);
    // Set while the worker is asleep in its eleventh round. It reads the flag after that sleep and
    // its count, so the last advance yields 11 and then the loop ends.
    stop = true;
    clock.advance(1ms);
    worker.join();
    EXPECT_EQ(rounds.load(), 11);
}

TEST(SimClock, WaitUntilDeadlineFiresOnlyWhenAdvancedPastIt) {
    SimClock clock;
    std::mutex mu;
    std::condition_variable_any cv;
    std::promise<std::pair<bool, MonoTime>> done;
    auto result = done.get_future();
    std::thread waiter([&] {
        std::unique_lock lock(mu);
        // The predicate stays false, so the deadline alone can end the wait, and the false result
        // reports the timeout.
        bool ok = clock.wait_until(lock, cv, clock.now() + 500ms, [] { return false; });
        done.set_value({ok, clock.now()});
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));

    clock.advance(499ms);
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(clock.sleepers(), 1u);

    clock.advance(1ms);
    // Polling with 0 ms suffices because advance returns after the woken thread has run.
    ASSERT_EQ(result.wait_for(0ms), std::future_status::ready);
    auto [ok, at] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(at, SimClock::kStart + 500ms);
    waiter.join();
}

TEST(SimClock, WaitUntilReturnsTrueWhenNotifiedBeforeItsDeadline) {
    SimClock clock;
    std::mutex mu;
    std::condition_variable_any cv;
    bool ready = false;
    std::promise<bool> done;
    auto result = done.get_future();
    std::thread waiter([&] {
        std::unique_lock lock(mu);
        done.set_value(clock.wait_until(lock, cv, clock.now() + 1s, [&] { return ready; }));
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    {
        std::lock_guard lock(mu);
        // Changed under the mutex the waiter holds while testing its predicate, so the
        // notification cannot fall between that test and the wait.
        ready = true;
    }
    cv.notify_all();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(clock.now(), SimClock::kStart);  // no simulated time passed
    EXPECT_EQ(clock.sleepers(), 0u);
    waiter.join();
}

// The word wait every clock has: its deadline fires in simulated time, and a
// changed word woken ends it with no time passing.
TEST(SimClock, AWordWaitFiresInSimulatedTimeOrEndsWhenTheWordIsWoken) {
    SimClock clock;
    std::atomic<uint32_t> word{0};
    // A waiter of `d` on its own thread; the future says when its wait ended.
    auto wait_for = [&](Duration d, std::promise<MonoTime>& ended) {
        std::thread waiter([&clock, &word, &ended, d] {
            // 0 is the value the waiter expects to find; the wait lasts while word still holds it.
            clock.wait_word_until(word, 0, clock.now() + d);
            ended.set_value(clock.now());
        });
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // lambda that returns a thread.
        EXPECT_TRUE(clock.wait_for_sleepers(1));
        return waiter;
    };
    std::promise<MonoTime> timed_out;
    auto first = timed_out.get_future();
    std::thread waiter = wait_for(500ms, timed_out);
    clock.advance(499ms);
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
    clock.advance(1ms);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), SimClock::kStart + 500ms);
    waiter.join();

    std::promise<MonoTime> woken;
    auto second = woken.get_future();
    std::thread sleeper = wait_for(1s, woken);
    // The store comes before the wake, so the woken waiter finds a changed word.
    word.store(1);
    clock.wake_word(word);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // Still 500 ms, left over from the first half: the 1 s wait ended without the clock moving.
    EXPECT_EQ(second.get(), SimClock::kStart + 500ms);
    EXPECT_EQ(clock.sleepers(), 0u);
    sleeper.join();
}

TEST(SimClock, AdvanceDoesNotStallOnAWokenThreadThatBlocksElsewhere) {
    SimClock clock;
    std::promise<void> release;
    auto released = release.get_future();
    std::thread worker([&] {
        clock.sleep_for(10ms);
        released.wait();  // blocked on something that is not the clock
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    auto started = std::chrono::steady_clock::now();
    clock.advance(1s);
    // Measured in real time. The worker wakes at 10 ms and does not return to the clock, so
    // advance must give up waiting for it and still reach the full second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(clock.now(), SimClock::kStart + 1s);
    release.set_value();
    worker.join();
}

TEST(SimClock, WallTimeFollowsAdvancesFromTheBaseSet) {
    SimClock clock;
    EXPECT_EQ(clock.wall_now(), SimClock::kWallStart);
    clock.advance(90s);
    EXPECT_EQ(clock.wall_now(), SimClock::kWallStart + 90s);
    const WallTime base = WallTime(std::chrono::seconds(1800000000));
    // Moves the wall time alone. The monotonic time keeps counting, 90 s plus 2 s, as the last
    // check shows.
    clock.set_wall_now(base);
    clock.advance(2s);
    EXPECT_EQ(clock.wall_now(), base + 2s);
    EXPECT_EQ(clock.now(), SimClock::kStart + 92s);
}

}  // namespace
}  // namespace zelmapp::platform::sim
