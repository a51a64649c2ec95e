// The pill as the rest of the program tells it what happens: the events of
// a dictation, the start-up flags and the silence policy, and its place in
// the top-most band. Until the pill's own page and controller are built,
// these keep the controller's flags and revision true and show nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// The four start-up events, in order: always-on flag, slot, the
// shortcut-on-pill pair, continuous listening.
void startup_events(App& app, bool always_on, bool slot_set, bool show_shortcut, bool shortcut_auto_hidden,
                    bool continuous);
// Tells the pill whether listening is now continuous.
void silence_policy(App& app, bool continuous);
void keep_topmost(App& app);
void hit_test_loop(App& app);

// What the pill shows about the dictation chord: registered, with its key
// names, or unavailable.
struct ShortcutStatus {
    bool registered = false;
    std::vector<std::string> keys;

    static ShortcutStatus available(std::vector<std::string> keys) { return {true, std::move(keys)}; }
    static ShortcutStatus unavailable() { return {}; }
    bool operator==(const ShortcutStatus&) const = default;
};

// Main thread: tells the pill the dictation shortcut's status.
void tell_shortcut_status(App& app, const ShortcutStatus& status);

}  // namespace zelmapp::pill
