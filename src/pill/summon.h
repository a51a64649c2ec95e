// Bringing the program's windows forward, and summoning the pill from the
// tray: a single click summons it after 500 ms unless a double click came,
// and the summon watch ends a peek once the user has moved on.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/tray.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::passthrough {
enum class HoverReading : uint8_t;
}

namespace zelmapp::summon {

inline constexpr std::string_view LOG = "zelmapp_lib::summon";

// Unminimises, shows and focuses the main window. Main thread.
Status show_main_window(App& app);

using TrayIconEvent = platform::TrayIconEvent;
void on_tray_icon_event(App& app, const TrayIconEvent& event);
// The body of zelmapp-tray-click.
void tray_click_timer(App& app, uint64_t count);

// The summon watch's own state, kept by the hit-test keeper's thread.
struct WatchState {
    enum class Phase : uint8_t { Disarmed, Armed, Watching };
    enum class Reason : uint8_t { AnotherWindowInFront, ClickOutside };
    Phase phase = Phase::Disarmed;
    uint64_t token = 0;
    platform::MonoTime armed_at{};
    platform::WindowId foreground = 0;
    bool previous_button = false;
    bool busy = false;
    std::optional<std::pair<Reason, platform::MonoTime>> pending;
};
// Once per active pass of the hit-test keeper, with the controller's peek as the pass read it.
void watch(App& app, WatchState& state, std::optional<uint64_t> peek, passthrough::HoverReading reading,
           std::optional<platform::WindowId> overlay);

}  // namespace zelmapp::summon
