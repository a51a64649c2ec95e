// Named POSIX threads with a stack size, shared by the Linux backend (as is)
// and the simulated desktop (wrapped with refusal by name).
#pragma once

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
};

// The name the kernel keeps for a thread called `name`: at most 15 bytes,
// never ending inside a UTF-8 sequence.
std::string kernel_thread_name(const std::string& name);

}  // namespace zelmapp::platform
