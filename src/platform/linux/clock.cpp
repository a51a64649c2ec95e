#include "platform/linux/clock.h"

#include <thread>

namespace zelmapp::platform::lnx {

MonoTime LinuxClock::now() const { return std::chrono::steady_clock::now(); }

WallTime LinuxClock::wall_now() const { return std::chrono::system_clock::now(); }

void LinuxClock::sleep_until(MonoTime deadline) { std::this_thread::sleep_until(deadline); }

bool LinuxClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, MonoTime deadline,
                            const std::function<bool()>& pred) {
    return cv.wait_until(lock, deadline, pred);
}

}  // namespace zelmapp::platform::lnx
