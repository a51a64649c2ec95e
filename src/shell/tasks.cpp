#include "shell/tasks.h"

#include <deque>
#include <string>
#include <vector>

#include "shell/diag.h"

namespace zelmapp::tasks {

namespace {
constexpr const char* LOG_TARGET = "zelmapp_lib::tasks";
}

std::string_view describe(NoResult why) {
    switch (why) {
        case NoResult::Failed: return "the blocking step failed";
        case NoResult::Cancelled: return "the blocking step was cancelled";
    }
    return "the blocking step failed";
}

// A queue of jobs served by named threads that are made on demand.
//
// Lock: `mu_` guards every member below it. Threads::spawn is called with it
// held (the new thread's first act is to take it, so it simply waits); jobs
// are run and destroyed without it, since a job's destructor may answer a
// page call.
class Runtime::Pool {
public:
    Pool(platform::Threads& threads, std::string prefix, unsigned max_threads)
        : threads_(threads), prefix_(std::move(prefix)), max_threads_(max_threads) {}

    ~Pool() {
        stop();
        join();
    }

    void start(unsigned count) {
        std::lock_guard lock(mu_);
        for (unsigned i = 0; i < count && handles_.size() < max_threads_; ++i) spawn_locked();
    }

    enum class Submit { Queued, Stopped, NoThread };

    // Takes `job` only when it answers Queued.
    Submit submit(Job& job) {
        std::lock_guard lock(mu_);
        if (stopped_) return Submit::Stopped;
        queue_.push_back(std::move(job));
        // Every free thread is already spoken for by a queued job: add one.
        if (queue_.size() > idle_ && handles_.size() < max_threads_) spawn_locked();
        if (handles_.empty()) {
            job = std::move(queue_.back());
            queue_.pop_back();
            return Submit::NoThread;
        }
        cv_.notify_one();
        return Submit::Queued;
    }

    // Refuses new jobs and destroys the queued ones (outside the lock).
    void stop() {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
            dropped.swap(queue_);
        }
        cv_.notify_all();
        dropped.clear();
    }

    void join() {
        std::vector<std::unique_ptr<platform::ThreadHandle>> handles;
        {
            std::lock_guard lock(mu_);
            handles.swap(handles_);
        }
        for (auto& h : handles) h->join();
    }

    std::size_t thread_count() const {
        std::lock_guard lock(mu_);
        return handles_.size();
    }

private:
    bool spawn_locked() {
        // A refused name is not asked for again: each attempt takes the next number.
        std::string name = prefix_ + std::to_string(next_number_++);
        auto handle = threads_.spawn(name, 0, [this] { serve(); });
        if (!handle) {
            ZLOG_WARN(LOG_TARGET, "tasks: could not start the thread {}: {}", name, handle.error().message);
            return false;
        }
        ++idle_;  // counts as free from now on, so a burst of jobs does not start a thread each
        handles_.push_back(std::move(*handle));
        return true;
    }

    void serve() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            --idle_;
            if (stopped_) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run(job);
            job = nullptr;
            lock.lock();
            ++idle_;
        }
    }

    static void run(Job& job) {
        try {
            job();
        } catch (...) {
            // A job holding a page call has answered it from its destructor by now.
            ZLOG_ERROR(LOG_TARGET, "tasks: a background task ended by an exception");
        }
    }

    platform::Threads& threads_;
    const std::string prefix_;
    const unsigned max_threads_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    std::vector<std::unique_ptr<platform::ThreadHandle>> handles_;
    unsigned idle_ = 0;
    unsigned next_number_ = 1;
    bool stopped_ = false;
};

Runtime::Runtime(platform::Threads& threads, RuntimeOptions options)
    : workers_(std::make_unique<Pool>(threads, "zelmapp-task-", options.max_workers)),
      blocking_(std::make_unique<Pool>(threads, "zelmapp-blocking-", options.max_blocking)) {
    workers_->start(options.workers);
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(Job task) {
    if (workers_->submit(task) == Pool::Submit::Queued) return true;
    task = nullptr;
    return false;
}

Runtime::Handoff Runtime::hand_to_blocking(Job& job) {
    switch (blocking_->submit(job)) {
        case Pool::Submit::Queued: return Handoff::Queued;
        case Pool::Submit::Stopped: return Handoff::Stopped;
        case Pool::Submit::NoThread: return Handoff::NoThread;
    }
    return Handoff::Stopped;
}

void Runtime::note_step_exception() {
    ZLOG_WARN(LOG_TARGET, "tasks: a blocking step ended by an exception");
}

void Runtime::shutdown() {
    // No queued task starts once the stop begins; queued blocking steps are
    // dropped before any join, so tasks awaiting them wake with Cancelled and
    // their workers can finish.
    stop();
    workers_->join();
    blocking_->join();
}

void Runtime::stop() {
    workers_->stop();
    blocking_->stop();
}

std::size_t Runtime::worker_threads() const { return workers_->thread_count(); }
std::size_t Runtime::blocking_threads() const { return blocking_->thread_count(); }

}  // namespace zelmapp::tasks
