#include "delivery/powermode_seam.h"

#include <algorithm>

#include "session/state.h"
#include "shell/app.h"

namespace zelmapp::powermode {
namespace {

constexpr auto DIALOG_QUERY = std::chrono::milliseconds(100);
constexpr uint32_t DLGC_HASSETSEL = 0x08;

}  // namespace

Responsive is_responsive(App& app, const GuiThreadSnapshot& f) {
    auto& desktop = app.platform.desktop;
    if (!f.present) return NoControl{"no foreground window"};
    if (!f.thread) return NoControl{"no GUI thread"};
    if (f.state != GuiState::Read) return NoControl{"no thread information"};
    const platform::WindowId focus = f.focus.value_or(0), caret = f.caret.value_or(0);
    if (caret != 0 && focus == 0) return NoControl{"caret window present but no focused window"};
    if (caret != 0 && caret != focus) return NoControl{"caret window present but not the focused window"};
    if (caret != 0) return EditingControl{focus, std::nullopt};
    if (focus == 0) return NoControl{"no caret and no focused window"};
    if (!f.focus_root) return NoControl{"root unknown"};
    if (*f.focus_root != desktop.root_ancestor(f.window)) return NoControl{"focused window under another root than the foreground window"};
    if (desktop.is_hung(focus)) return NoControl{"focused window hung"};
    auto code = desktop.dialog_code(focus, DIALOG_QUERY);
    if (!code) {
        if (code.error().code == platform::DESKTOP_TIMEOUT) return NoControl{"WM_GETDLGCODE timed out"};
        if (code.error().code == platform::DESKTOP_ACCESS_DENIED) return NoControl{"access denied"};
        return NoControl{"error " + code.error().code};
    }
    if ((*code & DLGC_HASSETSEL) == 0) return NoControl{"dialog code without DLGC_HASSETSEL"};
    return EditingControl{focus, *code};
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
        if (gate.mu.try_lock()) return true;
        if (clock.now() >= deadline) return false;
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
    static TrayHooks hooks = defaults();
    return hooks;
}
void reset_tray_hooks() { tray_hooks() = defaults(); }
void refresh_tray_menu(App& app) { tray_hooks().refresh_tray_menu(app); }
void announce_quick_setting(App& app) { tray_hooks().announce_quick_setting(app); }

}  // namespace zelmapp::tray_seam
