// Named POSIX threads with a stack size, shared by the Linux backend (as is)
// and the simulated desktop (wrapped with refusal by name).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace zelmapp::platform {

class PosixThreads : public Threads {
public:
    // Any thread. `stack_bytes` is rounded up to the system minimum and to a
    // whole page, as Windows rounds a requested stack. The kernel's thread name
    // is the first 15 bytes of `name` (cut on a UTF-8 boundary); the full name
    // stays in the thread's own record for current_name() and the handle.
    // Fails with code "spawn" when pthread_create refuses; the body never runs then.
    // A handle dropped without join() or detach() detaches: the thread runs on.
    Result<std::unique_ptr<ThreadHandle>> spawn(const std::string& name, std::size_t stack_bytes,
                                                std::function<void()> body) override;
    std::string current_name() const override;
    std::vector<std::string> live_names() const override;

private:
    // Shared with each running body, so it can sign off whatever outlives whom.
    struct Live {
        std::mutex mu;
        uint64_t next = 0;
        std::map<uint64_t, std::string> names;
    };
    std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

// The name the kernel keeps for a thread called `name`: at most 15 bytes,
// never ending inside a UTF-8 sequence.
std::string kernel_thread_name(const std::string& name);

}  // namespace zelmapp::platform
