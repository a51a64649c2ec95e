/*
 * Keeps one replaceable hook behind a mutex.
 */
#include "delivery/tray_seam.h"

#include <mutex>
#include <utility>

namespace zelmapp::tray {
namespace {

std::mutex hook_mu;
RefreshHook& hook_slot() {
    static RefreshHook hook;
    return hook;
}

}  // namespace

void refresh_tray_menu(App& app) {
    // Copied out so the hook runs unlocked; a hook that calls `set_refresh_hook` would otherwise
    // deadlock.
    RefreshHook hook;
    {
        std::lock_guard lock(hook_mu);
        hook = hook_slot();
    }
    if (hook) hook(app);
}

void set_refresh_hook(RefreshHook hook) {
    std::lock_guard lock(hook_mu);
    hook_slot() = std::move(hook);
}

}  // namespace zelmapp::tray
