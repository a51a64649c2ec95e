/*
 * Keeps one process-wide pair of replaceable hooks and sends the two calls through them. Each call
 * copies its hook under the mutex and runs it after the lock is released; with no hook set,
 * navigation shows the main window and the status is dropped.
 */
#include "app/trigger_seam.h"

#include <mutex>

#include "pill/summon.h"
#include "shell/diag.h"

namespace zelmapp::seam {
namespace {


struct Hooks {
    std::mutex mu;
    TriggerHook navigate_home;
    ShortcutStatusHook shortcut_status;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

// Returns a copy so that a running hook may itself set hooks without deadlocking on the mutex.
template <class F>
F copy_hook(F Hooks::*member) {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    return h.*member;
}

template <class F>
void set_hook(F Hooks::*member, F hook) {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    h.*member = std::move(hook);
}

}  // namespace

void navigate_home(App& app) {
    if (auto hook = copy_hook(&Hooks::navigate_home)) return hook(app);
    // Until routing is wired in, at least bring the window forward.
    (void)summon::show_main_window(app);
}

void tell_pill_shortcut_status(App& app, const ShortcutStatus& status) {
    if (auto hook = copy_hook(&Hooks::shortcut_status)) hook(app, status);
}

void set_navigate_home_hook(TriggerHook hook) { set_hook(&Hooks::navigate_home, std::move(hook)); }
void set_shortcut_status_hook(ShortcutStatusHook hook) { set_hook(&Hooks::shortcut_status, std::move(hook)); }

}  // namespace zelmapp::seam
