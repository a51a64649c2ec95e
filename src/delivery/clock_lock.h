// A lock whose bounded waits run on the platform Clock, so a test on the
// simulated clock can hold it for 750 ms without waiting 750 ms.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace zelmapp {

class ClockLock {
public:
    // Waits as long as it takes (the holder always lets go in bounded time).
    void lock() {
        std::unique_lock g(mu_);
        cv_.wait(g, [&] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        std::lock_guard g(mu_);
        if (held_) return false;
        held_ = true;
        return true;
    }
    // Waits until `deadline` on `clock`; false when the lock was not had.
    bool try_lock_until(platform::Clock& clock, platform::MonoTime deadline) {
        std::unique_lock g(mu_);
        if (!clock.wait_until(g, cv_, deadline, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard g(mu_);
            held_ = false;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool held_ = false;
};

}  // namespace zelmapp
