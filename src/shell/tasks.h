// The background-task runtime of page commands: a small pool of worker
// threads that runs background commands, and a blocking pool for the one
// slow step (a dialog, a clipboard job, a file walk) that such a command
// hands off and awaits.
//
// Threads are named "zelmapp-task-N" and "zelmapp-blocking-N" and made
// through platform::Threads. Both pools start small and add a thread when a
// job finds every thread busy, up to their limit; a refused spawn only means
// fewer threads. When no worker can be made at all, spawn() answers false
// and the job is destroyed unrun, so a job that holds a page call must answer
// it from its destructor (the dispatcher's does).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/threads.h"

namespace zelmapp::tasks {

using Job = std::move_only_function<void()>;

// Why a blocking step brought back no result.
enum class NoResult {
    Failed,     // the step ended by an exception
    Cancelled,  // the step never ran: the runtime is shutting down
};
std::string_view describe(NoResult why);  // "the blocking step failed" / "the blocking step was cancelled"

template <class T>
using Blocking = std::expected<T, NoResult>;

struct RuntimeOptions {
    unsigned workers = 2;       // worker threads started at once
    unsigned max_workers = 8;   // a background command that awaits a dialog holds its worker
    unsigned max_blocking = 8;  // blocking threads are started when first needed
};

// The rejection of a background command whose task could not be started or
// was dropped at shutdown before it ran.
inline constexpr std::string_view TASK_NOT_STARTED = "the background task could not be started";

class Runtime {
public:
    explicit Runtime(platform::Threads& threads, RuntimeOptions options = {});
    ~Runtime();  // shutdown()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Any thread. Queues `task` for a worker. False when the runtime is shut
    // down or no worker thread exists or can be made; `task` has then been
    // destroyed without running.
    bool spawn(Job task);

    // From a background task: runs `step` on the blocking pool and waits for
    // it. The step's value, or NoResult when it threw or was dropped by a
    // shutdown. When no blocking thread can be made, the step runs on the
    // calling thread instead.
    template <class F>
    Blocking<std::invoke_result_t<F&>> run_blocking(F step);

    // Stops taking work, drops queued jobs (their calls are answered by their
    // destructors, awaited steps come back Cancelled), lets running jobs
    // finish and joins every thread. Idempotent. Not from a task's own thread.
    void shutdown();
    // shutdown() without the joins: the threads end once their running job
    // has, and the program's end waits for them within its bound. Idempotent.
    void stop();

    std::size_t worker_threads() const;
    std::size_t blocking_threads() const;

private:
    class Pool;
    enum class Handoff { Queued, Stopped, NoThread };
    Handoff hand_to_blocking(Job& job);
    static void note_step_exception();

    std::unique_ptr<Pool> workers_;
    std::unique_ptr<Pool> blocking_;
};

namespace detail {

template <class T>
struct StepSlot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Blocking<T>> outcome;

    void settle(Blocking<T> value) {
        {
            std::lock_guard lock(mu);
            if (outcome) return;
            outcome.emplace(std::move(value));
        }
        cv.notify_all();
    }
    Blocking<T> wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return outcome.has_value(); });
        return std::move(*outcome);
    }
};

// The job given to the blocking pool. Dropped unrun, it settles its slot as
// cancelled, so the awaiting task always wakes.
template <class T, class F>
struct StepJob {
    std::shared_ptr<StepSlot<T>> slot;
    F step;
    void (*on_exception)();

    StepJob(std::shared_ptr<StepSlot<T>> s, F f, void (*e)()) : slot(std::move(s)), step(std::move(f)), on_exception(e) {}
    StepJob(StepJob&&) = default;
    StepJob& operator=(StepJob&&) = delete;
    ~StepJob() {
        if (slot) slot->settle(std::unexpected(NoResult::Cancelled));
    }
    void operator()() {
        try {
            slot->settle(Blocking<T>(std::in_place, step()));
        } catch (...) {
            on_exception();
            slot->settle(std::unexpected(NoResult::Failed));
        }
    }
};

}  // namespace detail

template <class F>
Blocking<std::invoke_result_t<F&>> Runtime::run_blocking(F step) {
    using T = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<T>, "a blocking step answers a value (use Status for success or failure)");
    auto slot = std::make_shared<detail::StepSlot<T>>();
    Job job(detail::StepJob<T, F>(slot, std::move(step), &Runtime::note_step_exception));
    switch (hand_to_blocking(job)) {
        case Handoff::Queued: break;
        case Handoff::Stopped: job = nullptr; break;  // settles Cancelled
        case Handoff::NoThread:
            job();
            job = nullptr;
            break;
    }
    return slot->wait();
}

}  // namespace zelmapp::tasks
