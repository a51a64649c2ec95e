/*
 * Narrows a focus check to a control to write to, answers session questions from state held in the
 * App, and forwards tray calls to hooks that do nothing until replaced. A caller that got true
 * from try_lock_session_gate must call unlock_session_gate itself, as no guard object is handed
 * out.
 */
#include "delivery/powermode_seam.h"

#include <algorithm>

#include "dictation/state.h"
#include "shell/app.h"

namespace zelmapp::powermode {

std::optional<EditingControl> editing_control(const FocusCheck& check) {
    if (check.code == FocusCheck::CaretInFocus) return EditingControl{check.control, std::nullopt};
    if (check.code == FocusCheck::EditControl) return EditingControl{check.control, check.value};
    return std::nullopt;
}

}  // namespace zelmapp::powermode

namespace zelmapp::session_seam {

uint64_t current_session(App& app) { return app.get<SessionId>().value.load(); }

bool is_session_cancelled(App& app, uint64_t session) {
    auto& c = app.get<CancelledSessions>();
    std::lock_guard lock(c.mu);
    return std::ranges::find(c.ids, session) != c.ids.end();
}

bool try_lock_session_gate(App& app, platform::Duration limit) {
    // The gate is a plain mutex; its bounded wait polls on the platform clock.
    auto& gate = app.get<SessionGate>();
    auto& clock = app.platform.clock;
    auto deadline = clock.now() + limit;
    for (;;) {
        // Tried before the deadline is tested, so even a zero limit gets one attempt.
        if (gate.mu.try_lock()) return true;
        if (clock.now() >= deadline) return false;
        // Cut to the deadline so the last try falls on it: a 12 ms limit tries at about 0, 5, 10
        // and 12 ms.
        clock.sleep_until(std::min(deadline, clock.now() + std::chrono::milliseconds(5)));
    }
}

void unlock_session_gate(App& app) { app.get<SessionGate>().mu.unlock(); }

}  // namespace zelmapp::session_seam

namespace zelmapp::tray_seam {
namespace {

TrayHooks defaults() { return TrayHooks{[](App&) {}, [](App&) {}}; }

}  // namespace

TrayHooks& tray_hooks() {
    // One set for the whole process, whichever App is passed.
    static TrayHooks hooks = defaults();
    return hooks;
}
void reset_tray_hooks() { tray_hooks() = defaults(); }
void refresh_tray_menu(App& app) { tray_hooks().refresh_tray_menu(app); }
void announce_quick_setting(App& app) { tray_hooks().announce_quick_setting(app); }

}  // namespace zelmapp::tray_seam
