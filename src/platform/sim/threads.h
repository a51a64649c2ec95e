// Simulated thread creation: real threads (the core's workers really run),
// with spawns the test can refuse by name and a record of every request.
//
// How a test scripts it:
//   - Before the core starts a worker, the test calls refuse("zelmapp-chunk-stt");
//     every later spawn of that name fails with code "spawn" and its body never
//     runs, as when Windows cannot create a thread. allow(name) lifts it.
//   - After the fact, spawns() / spawned_names() tell which threads the core
//     asked for, in the order it asked, refused ones included.
// All functions: any thread.
#pragma once

#include <cstddef>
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

    // ---- test side ----
    void refuse(const std::string& name);
    void allow(const std::string& name);
    // Every spawn request so far, in order.
    std::vector<SpawnRecord> spawns() const;
    // Just the names of spawns(), in order.
    std::vector<std::string> spawned_names() const;

private:
    PosixThreads real_;
    mutable std::mutex mu_;
    std::set<std::string> refused_;
    std::vector<SpawnRecord> spawns_;
};

}  // namespace zelmapp::platform::sim
