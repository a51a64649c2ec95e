/*
 * Wires the simulated pieces together around one clock, and drives that clock until the spawned
 * threads have ended.
 */
#include "platform/sim/platform.h"

namespace zelmapp::platform::sim {

SimPlatform::SimPlatform(std::optional<std::filesystem::path> local_data_root)
    : files_(clock_),
      system_(std::move(local_data_root)),
      keyboard_(desktop_),
      clipboard_(clock_),
      audio_(clock_),
      platform_{desktop_, keyboard_, clipboard_, focus_, audio_, framework_, system_, threads_, clock_, files_} {
    desktop_.attach(clock_, clipboard_);
    focus_.attach(clock_);
}

// clipboard_ is declared after desktop_ and so destroyed before it; the readers are stopped while
// both still exist.
SimPlatform::~SimPlatform() { desktop_.stop_readers(); }

std::vector<std::string> SimPlatform::settle_threads(std::chrono::milliseconds real_bound, Duration step) {
    // Measured in real time, as the loop below pushes the simulated clock forward itself.
    const auto deadline = std::chrono::steady_clock::now() + real_bound;
    for (;;) {
        framework_.pump_until_idle();
        if (threads_.wait_none_running(std::chrono::milliseconds(2))) return {};
        if (std::chrono::steady_clock::now() >= deadline) return threads_.running();
        clock_.advance(step);
    }
}

}  // namespace zelmapp::platform::sim
