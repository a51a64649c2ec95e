// The least of the pill and the tray that the session machine tells what
// happens, until the pill work provides them. The integrator replaces this
// file and pill_seam.cpp; the names are the pill's own. Tests observe the
// calls through seam::hooks().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/meter.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::pill {

struct PillEvent {
    enum class Kind : uint8_t {
        ShortcutPress,   // no data
        Queued,          // session id, flag: queued
        SessionOpened,   // session id, flag: no silence cutoff
        MachineState,    // session id, text: "transcribing", "typing" or "finalizing"
        Signal,          // session id: no meter runs for this session
        DeliveryIssue,   // session id, text: the sentence
        ResultFallback,  // session id: release the pill without a result
    };
    Kind kind = Kind::ShortcutPress;
    uint64_t session_id = 0;
    bool flag = false;
    std::string text;
};

void apply(App& app, const PillEvent& event);

// The revision of the pill's current snapshot (pill::build_snapshot's `revision`).
uint64_t snapshot_revision(App& app);

// What the level meter tells the pill: the microphone state, the level and
// the device fallback (none of them until the pill takes them).
audio::MeterPill meter_pill(App& app);

}  // namespace zelmapp::pill

namespace zelmapp::tray {

void set_tooltip(App& app, std::string_view text);

}  // namespace zelmapp::tray

namespace zelmapp::commands {
// Sends the payload-free zelmapp://quick-settings-changed.
void announce_quick_setting(App& app);
}  // namespace zelmapp::commands
