// The simulated clock: time stands still until the test moves it.
//
// How a test scripts it:
//   - The core's threads call now(), sleep_until() and wait_until() as on the
//     real clock. A sleep or a deadline wait blocks until the test advances
//     the clock past its deadline (or, for a wait, until its predicate holds
//     and its condition variable is notified, as usual).
//   - The test thread calls advance(d) / advance_to(t). Every sleeper and
//     waiter whose deadline the move passes is woken in deadline order
//     (earliest first, ties in the order they started waiting), one at a
//     time; while it is being woken, now() reads its deadline. After each
//     wake-up the advance waits until that thread has had its turn: it blocks
//     on this clock again, or its thread ends, or it sits blocked on anything
//     else (a lock, a queue) for about 20 ms of real time. Only then
//     is the next one woken, and at last now() reads the target. So a worker
//     that sleeps 100 ms in a loop runs exactly ten rounds in advance(1s).
//   - wait_for_sleepers(n) lets the test wait (in real time) until n threads
//     are blocked on the clock, i.e. until a worker has reached its sleep;
//     sleeping(id) tells whether one given thread is.
//   - Do not hold the mutex a waiter waits with while calling advance(): the
//     woken waiter needs it to return. (The advance gives up on such a waiter
//     after 5 s of real time and says so on standard error.)
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "platform/clock.h"

namespace zelmapp::platform::sim {

class SimClock final : public Clock {
public:
    // Where monotonic time starts: one hour past the steady clock's epoch.
    static constexpr MonoTime kStart = MonoTime(std::chrono::hours(1));
    // Where wall time starts unless the test sets it: 2025-01-01T00:00:00Z.
    static constexpr WallTime kWallStart = WallTime(std::chrono::seconds(1735689600));

    SimClock();
    ~SimClock() override;
    SimClock(const SimClock&) = delete;
    SimClock& operator=(const SimClock&) = delete;

    // ---- the Clock interface (any thread) ----
    MonoTime now() const override;
    // kWallStart (or the wall time last set) plus the time advanced since.
    WallTime wall_now() const override;
    // Returns at once when `deadline` is not in the future.
    void sleep_until(MonoTime deadline) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, MonoTime deadline,
                    const std::function<bool()>& pred) override;

    // ---- test side ----
    // Moves time forward by `d` (any thread, one advance at a time; concurrent
    // calls queue up). Returns when every thread it woke has had its turn.
    void advance(Duration d);
    // The same, up to `target`; a target in the past moves nothing.
    void advance_to(MonoTime target);
    // Threads blocked in sleep_until() or wait_until() on this clock now.
    std::size_t sleepers() const;
    // Whether `thread` is blocked in sleep_until() or wait_until() on this clock.
    bool sleeping(std::thread::id thread) const;
    // Blocks the caller, in real time, until at least `n` threads are blocked
    // on this clock; false when `real_timeout` passed first.
    bool wait_for_sleepers(std::size_t n,
                           std::chrono::milliseconds real_timeout = std::chrono::seconds(5)) const;
    // Sets what wall_now() reads at the present simulated moment; later
    // advances move it along. Monotonic time is not touched.
    void set_wall_now(WallTime wall);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace zelmapp::platform::sim
