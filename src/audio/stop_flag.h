// A stop that wakes whoever waits for it: a thread that sleeps between
// rounds of its work waits on the flag instead, so it acts on the stop when
// it comes and does not wake to look at the flag in between.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace zelmapp::audio {

class StopFlag {
public:
    void store(bool value) {
        {
            std::lock_guard lock(mu_);
            value_.store(value);
        }
        cv_.notify_all();
    }
    bool load() const { return value_.load(); }
    // Waits on `clock` until the flag is set or `deadline` passes; answers the flag.
    bool wait_until(platform::Clock& clock, platform::MonoTime deadline) {
        std::unique_lock lock(mu_);
        return clock.wait_until(lock, cv_, deadline, [this] { return value_.load(); });
    }

private:
    std::atomic<bool> value_{false};
    std::mutex mu_;
    std::condition_variable_any cv_;
};
using SharedStop = std::shared_ptr<StopFlag>;
inline SharedStop make_stop() { return std::make_shared<StopFlag>(); }

}  // namespace zelmapp::audio
