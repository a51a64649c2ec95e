/*
 * Answers window and process queries from maps in memory, with foreground_ holding the id of the
 * window in front. Methods here take mu_ for their whole body and none calls another, since the
 * mutex is not recursive. Failure switches in controls_ and identity_ are set through other
 * setters of the class and read here to turn a lookup into an error.
 */
#include "platform/sim/desktop.h"

namespace zelmapp::platform::sim {
namespace {

Error window_gone() { return Error::make("no_window", "The window no longer exists."); }

}  // namespace

WindowId SimDesktop::foreground_window() const {
    std::lock_guard lock(mu_);
    return foreground_;
}

WindowId SimDesktop::root_ancestor(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(window);
    // One step only: if A names root 5 and window 5 names root 9, the answer for A is 5.
    if (it == windows_.end() || it->second.root == 0) return window;
    return it->second.root;
}

Result<uint32_t> SimDesktop::process_id(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::unexpected(window_gone());
    // Checked after existence, so a removed window reports no_window even while it is still marked
    // unreadable.
    if (identity_.pid_unreadable.contains(window)) return fail("access_denied", "The process id cannot be read.");
    return it->second.process_id;
}

Result<std::string> SimDesktop::class_name(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::unexpected(window_gone());
    return it->second.class_name;
}

Result<std::string> SimDesktop::image_path(uint32_t pid) const {
    std::lock_guard lock(mu_);
    auto it = images_.find(pid);
    if (it == images_.end()) return fail("no_process", "The process no longer exists.");
    return it->second;
}

bool SimDesktop::is_hung(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.hung;
}

Status SimDesktop::bring_to_front(WindowId window) {
    std::lock_guard lock(mu_);
    // Recorded before the checks, so refused, ignored and unknown-window attempts show up in
    // brought_to_front() too.
    brought_.push_back(window);
    if (!windows_.contains(window)) return std::unexpected(window_gone());
    if (controls_.refuse_front) return fail("0", "SetForegroundWindow was refused.");
    if (controls_.ignore_front) return {};  // accepted, but the window never comes
    foreground_ = window;
    return {};
}

void SimDesktop::add_window(WindowId id, SimDesktopWindow window) {
    std::lock_guard lock(mu_);
    // Replaces the whole entry for a known id, its hung flag included.
    windows_.insert_or_assign(id, std::move(window));
}

void SimDesktop::remove_window(WindowId id) {
    std::lock_guard lock(mu_);
    windows_.erase(id);
    // Without this the desktop would go on reporting the removed window as the one in front.
    if (foreground_ == id) foreground_ = 0;
}

void SimDesktop::set_foreground(WindowId id) {
    std::lock_guard lock(mu_);
    // The id is not checked against windows_, and nothing is added to brought_.
    foreground_ = id;
}

void SimDesktop::set_hung(WindowId id, bool hung) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(id); it != windows_.end()) it->second.hung = hung;
}

void SimDesktop::set_image_path(uint32_t pid, std::string path) {
    std::lock_guard lock(mu_);
    images_.insert_or_assign(pid, std::move(path));
}

std::vector<WindowId> SimDesktop::brought_to_front() const {
    std::lock_guard lock(mu_);
    return brought_;
}

}  // namespace zelmapp::platform::sim
