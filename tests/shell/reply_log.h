// Test helpers for page calls: a reply channel whose answers the test can
// read and wait for, and an application handle over the simulated desktop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/command.h"
#include "platform/sim/platform.h"
#include "platform/sim/threads.h"
#include "shell/app.h"
#include "shell/registry.h"

namespace zelmapp::testing_support {

// Collects what a call's reply channel sends, from any thread.
class ReplyLog {
public:
    platform::Responder responder() {
        return platform::Responder([this](platform::Reply r) {
            // Notified under the lock, so a test that saw the reply may destroy the log at once.
            std::lock_guard lock(mu_);
            replies_.push_back(std::move(r));
            threads_.push_back(std::this_thread::get_id());
            cv_.notify_all();
        });
    }
    // Waits for at least `n` replies. The bound only tells a hang from a
    // reply: a background task on a loaded two-core machine can take seconds.
    bool wait_for(std::size_t n, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, bound, [&] { return replies_.size() >= n; });
    }
    std::vector<platform::Reply> replies() const {
        std::lock_guard lock(mu_);
        return replies_;
    }
    std::vector<std::thread::id> reply_threads() const {
        std::lock_guard lock(mu_);
        return threads_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<platform::Reply> replies_;
    std::vector<std::thread::id> threads_;
};

// The simulated desktop with an empty registry and an App over them.
struct SimApp {
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};
};

// Refuses the first `count` threads of a pool whose threads are named
// `prefix` followed by 1, 2, 3 ...
inline void refuse_pool(platform::sim::SimThreads& threads, const std::string& prefix, int count = 64) {
    for (int i = 1; i <= count; ++i) threads.refuse(prefix + std::to_string(i));
}

}  // namespace zelmapp::testing_support
