// What text delivery uses of the focus probes and the session machine, and
// the tray's hooks. They read the platform Desktop; tests may replace the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/desktop.h"
#include "transforms/powermode.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::powermode {

// An editing control, with its dialog code when it was asked.
struct EditingControl {
    platform::WindowId control = 0;
    std::optional<uint32_t> dialog_code;
};
// Why there is none.
struct NoControl {
    std::string reason;
};
using Responsive = std::variant<EditingControl, NoControl>;

// Whether the focused control of `focused` takes text through its messages.
Responsive is_responsive(App& app, const GuiThreadSnapshot& focused);

}  // namespace zelmapp::powermode

namespace zelmapp::session_seam {

uint64_t current_session(App& app);
bool is_session_cancelled(App& app, uint64_t session);
// Takes the session gate, trying for `limit` on the platform clock.
bool try_lock_session_gate(App& app, platform::Duration limit);
void unlock_session_gate(App& app);

}  // namespace zelmapp::session_seam

namespace zelmapp::tray_seam {

struct TrayHooks {
    std::function<void(App&)> refresh_tray_menu;
    std::function<void(App&)> announce_quick_setting;
};
TrayHooks& tray_hooks();
void reset_tray_hooks();
void refresh_tray_menu(App& app);
void announce_quick_setting(App& app);

}  // namespace zelmapp::tray_seam
