// The simulated desktop's answers for foreground identification: this
// process's id, child windows and the GUI state of the thread behind a window.
#include "platform/sim/desktop.h"

namespace zelmapp::platform::sim {

uint32_t SimDesktop::own_process_id() const {
    std::lock_guard lock(mu_);
    return identity_.own_pid;
}

Result<std::vector<WindowId>> SimDesktop::child_windows(WindowId window) const {
    std::lock_guard lock(mu_);
    if (!windows_.contains(window)) return fail("no_window", "The window no longer exists.");
    auto it = identity_.children.find(window);
    if (it == identity_.children.end()) return std::vector<WindowId>{};
    return it->second;
}

Result<uint32_t> SimDesktop::thread_id(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = identity_.threads.find(window);
    if (!windows_.contains(window) || it == identity_.threads.end())
        return fail("no_window", "The window no longer exists.");
    return it->second;
}

Result<GuiThreadInfo> SimDesktop::gui_thread_info(uint32_t thread) const {
    std::lock_guard lock(mu_);
    auto it = identity_.gui.find(thread);
    if (it == identity_.gui.end() || !it->second) return fail("invalid_parameter", "The thread's GUI state cannot be read.");
    return *it->second;
}

void SimDesktop::set_own_process_id(uint32_t pid) {
    std::lock_guard lock(mu_);
    identity_.own_pid = pid;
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

void SimDesktop::set_gui_thread(WindowId id, uint32_t thread, std::optional<GuiThreadInfo> info) {
    std::lock_guard lock(mu_);
    identity_.threads.insert_or_assign(id, thread);
    identity_.gui.insert_or_assign(thread, info);
}

}  // namespace zelmapp::platform::sim
