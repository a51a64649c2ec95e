// The simulated desktop's answers for foreground identification: child
// windows and the windows whose process id cannot be read.
#include "platform/sim/desktop.h"

namespace zelmapp::platform::sim {

Result<std::vector<WindowId>> SimDesktop::child_windows(WindowId window) const {
    std::lock_guard lock(mu_);
    if (!windows_.contains(window)) return fail("no_window", "The window no longer exists.");
    auto it = identity_.children.find(window);
    if (it == identity_.children.end()) return std::vector<WindowId>{};
    return it->second;
}

void SimDesktop::set_children(WindowId parent, std::vector<WindowId> children) {
    std::lock_guard lock(mu_);
    identity_.children.insert_or_assign(parent, std::move(children));
}

void SimDesktop::set_process_id_unreadable(WindowId id, bool unreadable) {
    std::lock_guard lock(mu_);
    if (unreadable)
        identity_.pid_unreadable.insert(id);
    else
        identity_.pid_unreadable.erase(id);
}

}  // namespace zelmapp::platform::sim
