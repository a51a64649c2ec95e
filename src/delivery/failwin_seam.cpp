/*
 * Runs the installed failure-window hooks on a copy taken under the mutex, so the lock is free
 * during the call and a hook may itself call set_hooks.
 */
#include "delivery/failwin_seam.h"

#include <mutex>
#include <utility>

#include "shell/app.h"

namespace zelmapp::failwin {
namespace {

std::mutex hooks_mu;
Hooks& hooks_slot() {
    static Hooks hooks;
    return hooks;
}

Hooks current() {
    std::lock_guard lock(hooks_mu);
    return hooks_slot();
}

}  // namespace

void hide(App& app) {
    if (auto hooks = current(); hooks.hide) return hooks.hide(app);
    auto& fw = app.platform.framework;
    // Fallback without a hook; a failed hide is ignored.
    if (fw.has_window("failure")) (void)fw.hide_window("failure");
}

void present(App& app, bool only_refresh) {
    if (auto hooks = current(); hooks.present) hooks.present(app, only_refresh);
}

void set_hooks(Hooks hooks) {
    std::lock_guard lock(hooks_mu);
    hooks_slot() = std::move(hooks);
}

}  // namespace zelmapp::failwin
