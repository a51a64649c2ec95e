// Simulated thread creation: real threads (the core's workers really run),
// with spawns the test can refuse by name and a record of every request.
//
// How a test scripts it:
//   - Before the core starts a worker, the test calls refuse("zelmapp-chunk-stt");
//     every later spawn of that name fails with code "spawn" and its body never
//     runs, as when Windows cannot create a thread. allow(name) lifts it.
//   - After the fact, spawns() / spawned_names() tell which threads the core
//     asked for, in the order it asked, refused ones included.
//   - running() names the spawned threads whose body has not returned yet, so
//     a test can see every thread of the core end before the App it uses goes
//     (SimPlatform::settle_threads). detached_names() names those whose
//     handle was let go (detach(), or dropped unjoined) rather than joined.
// All functions: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/posix_threads.h"

namespace zelmapp::platform::sim {

struct SpawnRecord {
    std::string name;
    std::size_t stack_bytes = 0;
    bool refused = false;
};

class SimThreads final : public Threads {
public:
    Result<std::unique_ptr<ThreadHandle>> spawn(const std::string& name, std::size_t stack_bytes,
                                                std::function<void()> body) override;
    std::string current_name() const override;
    std::vector<std::string> live_names() const override { return running(); }

    // ---- test side ----
    void refuse(const std::string& name);
    void allow(const std::string& name);
    // Every spawn request so far, in order.
    std::vector<SpawnRecord> spawns() const;
    // Just the names of spawns(), in order.
    std::vector<std::string> spawned_names() const;
    // The names of the threads still running their body, in spawn order.
    std::vector<std::string> running() const;
    // The ids of the threads named `name` whose body has started and not ended.
    std::vector<std::thread::id> running_ids(const std::string& name) const;
    // The names of the threads whose handle was detached or dropped unjoined, in that order.
    std::vector<std::string> detached_names() const;
    // How many spawned threads have not begun their body yet.
    std::size_t starting() const;
    // Waits in real time until no spawned thread runs or `real_timeout` passed,
    // whichever first; true when none runs.
    bool wait_none_running(std::chrono::milliseconds real_timeout) const;

private:
    // Shared with each running body, so it can sign off after the SimThreads is gone.
    struct Live {
        std::mutex mu;
        std::condition_variable cv;
        uint64_t next = 0;
        std::map<uint64_t, std::string> running;
        std::map<uint64_t, std::thread::id> ids;
        std::vector<std::string> detached;
    };
    class Handle;
    std::shared_ptr<Live> live_ = std::make_shared<Live>();
    PosixThreads real_;
    mutable std::mutex mu_;
    std::set<std::string> refused_;
    std::vector<SpawnRecord> spawns_;
};

}  // namespace zelmapp::platform::sim
