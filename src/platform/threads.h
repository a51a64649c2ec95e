// Named threads. A spawn can fail; the core must handle the refusal.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

class ThreadHandle {
public:
    virtual ~ThreadHandle() = default;
    // Waits for the thread's body to return. Call at most once; not from the thread itself.
    virtual void join() = 0;
    // Lets the thread run on unwatched. A handle destroyed without join() or
    // detach() detaches, as closing a Windows thread handle does.
    virtual void detach() = 0;
    // The full name given at spawn (the kernel's copy is cut to 15 bytes).
    virtual const std::string& name() const = 0;
};

class Threads {
public:
    virtual ~Threads() = default;

    // Starts `body` on a new thread named `name` with a stack of `stack_bytes`
    // (0 = the platform default). Any thread. Fails with code "spawn" when the
    // thread cannot be made; the body then never runs.
    virtual Result<std::unique_ptr<ThreadHandle>> spawn(const std::string& name, std::size_t stack_bytes,
                                                        std::function<void()> body) = 0;

    // The full name of the calling thread when it was spawned here, else "".
    virtual std::string current_name() const = 0;

    // The full names of the threads spawned here whose body has not returned
    // yet, in spawn order: the program's end reads it to see every thread
    // stopped before the state they use goes, and names those that are not.
    // Any thread. A wrapper that keeps no record answers none.
    virtual std::vector<std::string> live_names() const { return {}; }
};

}  // namespace zelmapp::platform
