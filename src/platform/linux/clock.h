// The real clock: the steady clock for monotonic time, the system clock for wall time.
#pragma once

#include "platform/clock.h"

namespace zelmapp::platform::lnx {

class LinuxClock final : public Clock {
public:
    MonoTime now() const override;
    WallTime wall_now() const override;
    void sleep_until(MonoTime deadline) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, MonoTime deadline,
                    const std::function<bool()>& pred) override;
    // On the word itself, with a futex: one system call a wait.
    void wait_word_until(const std::atomic<uint32_t>& word, uint32_t value, MonoTime deadline) override;
    void wake_word(const std::atomic<uint32_t>& word) override;
};

}  // namespace zelmapp::platform::lnx
