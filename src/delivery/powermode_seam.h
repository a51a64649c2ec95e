// What text delivery uses of the focus checks and the session machine, and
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
#include "powermode/focus.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::powermode {

// The focus checks are powermode's own (powermode/focus.h); delivery reads
// a check's target as the control to write to.
using FocusedWindow = GuiThreadSnapshot;

// An editing control, with its dialog code when it was asked.
struct EditingControl {
    platform::WindowId control = 0;
    std::optional<uint32_t> dialog_code;
};
// The control a check names as the target, none when it names none.
std::optional<EditingControl> editing_control(const FocusCheck& check);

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
