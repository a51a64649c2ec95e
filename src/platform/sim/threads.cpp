#include "platform/sim/threads.h"

#include <fmt/format.h>

namespace zelmapp::platform::sim {

Result<std::unique_ptr<ThreadHandle>> SimThreads::spawn(const std::string& name, std::size_t stack_bytes,
                                                        std::function<void()> body) {
    {
        std::lock_guard lock(mu_);
        bool refused = refused_.contains(name);
        spawns_.push_back(SpawnRecord{name, stack_bytes, refused});
        if (refused) return fail("spawn", fmt::format("The thread {} could not be started.", name));
    }
    return real_.spawn(name, stack_bytes, std::move(body));
}

std::string SimThreads::current_name() const { return real_.current_name(); }

void SimThreads::refuse(const std::string& name) {
    std::lock_guard lock(mu_);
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
