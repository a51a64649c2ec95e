#include "delivery/powermode_seam.h"

#include <algorithm>

#include "session/state.h"
#include "shell/app.h"

namespace zelmapp::powermode {
namespace {

constexpr auto DIALOG_QUERY = std::chrono::milliseconds(100);
constexpr uint32_t DLGC_HASSETSEL = 0x08;

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OwnWindows& own_windows() {
    static OwnWindows windows;
    return windows;
}

FocusedWindow focused_window(App& app, platform::WindowId window) {
    FocusedWindow f;
    f.window = window;
    if (window == 0) return f;
    auto& desktop = app.platform.desktop;
    auto thread = desktop.window_thread(window);
    if (!thread) return f;
    f.thread = *thread;
    auto info = desktop.gui_thread_info(*thread);
    if (!info) return f;
    f.info_read = true;
    f.info = *info;
    if (info->focus != 0) f.focus_root = desktop.root_ancestor(info->focus);
    return f;
}

Responsive is_responsive(App& app, const FocusedWindow& f) {
    auto& desktop = app.platform.desktop;
    if (f.window == 0) return NoControl{"no foreground window"};
    if (!f.thread) return NoControl{"no GUI thread"};
    if (!f.info_read) return NoControl{"no thread information"};
    if (f.info.caret != 0 && f.info.focus == 0) return NoControl{"caret window present but no focused window"};
    if (f.info.caret != 0 && f.info.caret != f.info.focus) return NoControl{"caret window present but not the focused window"};
    if (f.info.caret != 0) return EditingControl{f.info.focus, std::nullopt};
    if (f.info.focus == 0) return NoControl{"no caret and no focused window"};
    if (f.focus_root == 0) return NoControl{"root unknown"};
    if (f.focus_root != desktop.root_ancestor(f.window)) return NoControl{"focused window under another root than the foreground window"};
    if (desktop.is_hung(f.info.focus)) return NoControl{"focused window hung"};
    auto code = desktop.dialog_code(f.info.focus, DIALOG_QUERY);
    if (!code) {
        if (code.error().code == platform::DESKTOP_TIMEOUT) return NoControl{"WM_GETDLGCODE timed out"};
        if (code.error().code == platform::DESKTOP_ACCESS_DENIED) return NoControl{"access denied"};
        return NoControl{"error " + code.error().code};
    }
    if ((*code & DLGC_HASSETSEL) == 0) return NoControl{"dialog code without DLGC_HASSETSEL"};
    return EditingControl{f.info.focus, *code};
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
