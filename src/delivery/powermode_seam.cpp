#include "delivery/powermode_seam.h"

#include <algorithm>

#include "session/state.h"
#include "shell/app.h"

namespace zelmapp::powermode {
namespace {

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OwnWindows& own_windows() {
    static OwnWindows windows;
    return windows;
}

std::optional<EditingControl> editing_control(const FocusCheck& check) {
    if (check.code == FocusCheck::CaretInFocus) return EditingControl{check.control, std::nullopt};
    if (check.code == FocusCheck::EditControl) return EditingControl{check.control, check.value};
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> app_identity(App& app, platform::WindowId window) {
    auto& desktop = app.platform.desktop;
    auto pid = desktop.process_id(window);
    if (!pid) return std::nullopt;
    auto path = desktop.image_path(*pid);
    auto cls = desktop.class_name(window);
    if (!path || !cls) return std::nullopt;
    return std::pair{base_name(*path), *cls};
}

Classification classify_window(App& app, platform::WindowId window) {
    auto& desktop = app.platform.desktop;
    if (window == 0) return {};
    platform::WindowId root = desktop.root_ancestor(window);
    {
        auto& own = own_windows();
        std::lock_guard lock(own.mu);
        if (own.pill != 0 && (window == own.pill || root == own.pill)) return Classification{Classification::Kind::Pill};
    }
    auto pid = desktop.process_id(window);
    if (pid && *pid == desktop.own_process_id()) return Classification{Classification::Kind::Ours, root};
    if (auto cls = desktop.class_name(window)) {
        static constexpr std::string_view SHELL[] = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "NotifyIconOverflowWindow",
                                                     "TopLevelWindowForOverflowXamlIsland"};
        if (std::ranges::find(SHELL, *cls) != std::end(SHELL)) return Classification{Classification::Kind::Shell};
    }
    auto identity = app_identity(app, window);
    if (!identity) return {};
    return Classification{Classification::Kind::Application, 0, identity->first, identity->second};
}

}  // namespace zelmapp::powermode

namespace zelmapp::aim {

ForegroundMemory& remember_foreground() {
    static ForegroundMemory memory;
    return memory;
}

}  // namespace zelmapp::aim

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
