// Time. Every timer of the core goes through Clock, so that tests of long
// rules run in microseconds on the simulated clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zelmapp::platform {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time. Any thread; never blocks.
    virtual MonoTime now() const = 0;
    // Wall-clock time (UTC). Any thread; never blocks.
    virtual WallTime wall_now() const = 0;

    // Blocks the calling thread until `deadline` (monotonic) has passed.
    // Never call on the main thread.
    virtual void sleep_until(MonoTime deadline) = 0;
    void sleep_for(Duration d) { sleep_until(now() + d); }

    // Waits on `cv` with `lock` held until `pred()` is true or `deadline`
    // passes; answers pred()'s final value. Whoever changes the predicate's
    // state notifies `cv` as usual; the simulated clock also wakes each
    // waiter whose deadline an advance passes, so deadlines fire in simulated
    // time. Never call on the main thread.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                            MonoTime deadline, const std::function<bool()>& pred) = 0;

    // Waits until `deadline` passes or `word` holds another value than
    // `value`; whoever changes the word calls wake_word() after. Cheaper than
    // a condition variable where the clock has a word to sleep on (the
    // threads that wake many times a second only to look again); elsewhere
    // it is one, shared by every word. Never call on the main thread.
    virtual void wait_word_until(const std::atomic<uint32_t>& word, uint32_t value, MonoTime deadline) {
        auto& w = word_waiters();
        std::unique_lock lock(w.mu);
        wait_until(lock, w.cv, deadline, [&] { return word.load() != value; });
    }
    virtual void wake_word(const std::atomic<uint32_t>&) {
        auto& w = word_waiters();
        { std::lock_guard lock(w.mu); }
        w.cv.notify_all();
    }

private:
    struct WordWaiters {
        std::mutex mu;
        std::condition_variable_any cv;
    };
    static WordWaiters& word_waiters() {
        static WordWaiters waiters;
        return waiters;
    }
};

}  // namespace zelmapp::platform
