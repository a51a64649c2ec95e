/*
 * Runs each body on a real thread while keeping books on it. spawn() first records the request and
 * checks for a refusal under mu_, then enters the thread in the shared Live tables, and only then
 * starts it. The started thread adds its own id, runs the body and signs off, which wakes
 * wait_none_running(). The Live tables have their own mutex and are held by shared pointer, so
 * threads and handles may outlast the SimThreads.
 */
#include "platform/sim/threads.h"

#include <fmt/format.h>

namespace zelmapp::platform::sim {

// The real handle, with a note of how it was let go.
class SimThreads::Handle final : public ThreadHandle {
public:
    Handle(std::unique_ptr<ThreadHandle> real, std::shared_ptr<Live> live)
        : real_(std::move(real)), live_(std::move(live)) {}
    ~Handle() override {
        // A handle dropped without join() or detach() counts as detached; done_ keeps one already
        // let go from being noted twice.
        if (!done_) note_detached();
    }
    void join() override {
        done_ = true;
        real_->join();
    }
    void detach() override {
        done_ = true;
        note_detached();
        real_->detach();
    }
    const std::string& name() const override { return real_->name(); }

private:
    void note_detached() {
        std::lock_guard lock(live_->mu);
        live_->detached.push_back(real_->name());
    }
    std::unique_ptr<ThreadHandle> real_;
    std::shared_ptr<Live> live_;
    bool done_ = false;
};

Result<std::unique_ptr<ThreadHandle>> SimThreads::spawn(const std::string& name, std::size_t stack_bytes,
                                                        std::function<void()> body) {
    {
        std::lock_guard lock(mu_);
        bool refused = refused_.contains(name);
        spawns_.push_back(SpawnRecord{name, stack_bytes, refused});
        if (refused) return fail("spawn", fmt::format("The thread {} could not be started.", name));
    }
    uint64_t id;
    {
        std::lock_guard lock(live_->mu);
        id = live_->next++;
        // Entered before the thread exists, so wait_none_running() cannot miss one that is still
        // starting. Ids only grow, which keeps this map in spawn order.
        live_->running.emplace(id, name);
    }
    // Captures the shared tables and the id, not `this`, since it may run after the SimThreads is
    // destroyed.
    std::function<void()> sign_off = [live = live_, id] {
        std::lock_guard lock(live->mu);
        live->running.erase(id);
        live->ids.erase(id);
        live->cv.notify_all();
    };
    auto spawned = real_.spawn(name, stack_bytes, [body = std::move(body), sign_off, live = live_, id]() mutable {
        {
            std::lock_guard lock(live->mu);
            // An id is stored only beside a running entry, and sign-off erases both under one
            // lock, so starting() can subtract the sizes without going below zero.
            if (live->running.contains(id)) live->ids[id] = std::this_thread::get_id();
        }
        // Signs off however the body ends, once what it captured is gone too.
        struct SignOff {
            const std::function<void()>& f;
            ~SignOff() { f(); }
        } guard{sign_off};
        // Locals are destroyed in reverse order, so `run` and its captures go before the guard
        // signs off. Left in the lambda, the captures would outlive the sign-off, and a waiter
        // could go on while they were still in use.
        auto run = std::move(body);
        run();
    });
    if (!spawned) {
        // No thread will run the guard here, so the entry is removed by hand; otherwise
        // wait_none_running() would wait out its whole timeout.
        sign_off();
        return spawned;
    }
    return std::unique_ptr<ThreadHandle>(std::make_unique<Handle>(std::move(*spawned), live_));
}

std::vector<std::string> SimThreads::detached_names() const {
    std::lock_guard lock(live_->mu);
    return live_->detached;
}

std::vector<std::thread::id> SimThreads::running_ids(const std::string& name) const {
    std::lock_guard lock(live_->mu);
    std::vector<std::thread::id> out;
    for (const auto& [id, tid] : live_->ids)
        if (auto it = live_->running.find(id); it != live_->running.end() && it->second == name) out.push_back(tid);
    return out;
}

std::size_t SimThreads::starting() const {
    std::lock_guard lock(live_->mu);
    // With three threads running and two ids stored, one has yet to begin its body.
    return live_->running.size() - live_->ids.size();
}

std::vector<std::string> SimThreads::running() const {
    std::lock_guard lock(live_->mu);
    std::vector<std::string> names;
    for (const auto& [id, name] : live_->running) names.push_back(name);
    return names;
}

bool SimThreads::wait_none_running(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(live_->mu);
    // Returns at once when nothing runs, and on timeout gives the state at that moment. Sign-off
    // happens on the thread itself, so true means the bodies are done, not that the threads have
    // been joined.
    return live_->cv.wait_for(lock, real_timeout, [&] { return live_->running.empty(); });
}

std::string SimThreads::current_name() const { return real_.current_name(); }

void SimThreads::refuse(const std::string& name) {
    std::lock_guard lock(mu_);
    // Affects later spawns only; a thread of that name already running carries on.
    refused_.insert(name);
}

void SimThreads::allow(const std::string& name) {
    std::lock_guard lock(mu_);
    refused_.erase(name);
}

std::vector<SpawnRecord> SimThreads::spawns() const {
    std::lock_guard lock(mu_);
    return spawns_;
}

std::vector<std::string> SimThreads::spawned_names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    names.reserve(spawns_.size());
    for (const auto& s : spawns_) names.push_back(s.name);
    return names;
}

}  // namespace zelmapp::platform::sim
