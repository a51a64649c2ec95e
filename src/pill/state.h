// Shared state objects of the pill and the tray.
//
// Lock order: `PillHitRegion` before `PillController`; nothing takes the hit
// region's lock while holding the controller's.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "settings/values.h"

namespace zelmapp {

// Which face the pill shows: at rest, a dictation under way, or how one ended.
enum class PillFaceKind : uint8_t { Rest, Session, Result };

// The pill's controller, from which every snapshot is derived. `revision`
// rises only when what the pill shows changes, so pages can order snapshots.
struct PillController {
    std::mutex mu;
    PillFaceKind face = PillFaceKind::Rest;
    uint64_t revision = 0;
    bool pinned = false;          // presence "pinned"; off is "summoned"
    bool keycaps_hidden = false;  // keycaps "hidden"; off is "shown"
    bool keep_listening = true;   // silence "keep-listening"; off is "stops-on-silence"
    // The slot's action; none when the user removed it.
    std::optional<PillSlotAction> slot = PillSlotAction::OpenZelmpad;
    // The once-per-install automatic hiding of the keycaps has happened.
    bool keycaps_auto_hidden = false;
};

// One clickable box of the pill, in the overlay's logical pixels.
struct PillRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The boxes one overlay page reported as drawn.
struct PillHitReport {
    std::string renderer_id;
    std::vector<PillRect> rects;
};

// The latest hit reports, oldest first.
struct PillHitRegion {
    std::mutex mu;
    std::vector<PillHitReport> reports;
};

// The watch over the pointer near the pill (its poll counters) and, under a
// second lock, when the pointer was last over the pill.
struct HoverWatch {
    std::mutex watch_mu;
    uint64_t polls = 0, yes = 0, no = 0, unknown = 0;

    std::mutex last_over_mu;
    std::optional<platform::MonoTime> last_over;
};

// A click on the tray icon waiting to be told apart from a double click.
struct TrayClickState {
    std::mutex mu;
    std::optional<platform::MonoTime> pending_click;
};

// The microphone names shown in the tray menu; none until first listed.
struct TrayMics {
    std::mutex mu;
    std::optional<std::vector<std::string>> mics;
};

}  // namespace zelmapp
