// Shared state objects of the pill and the tray.
//
// Lock order: `PillHitRegion` before `PillController`; nothing takes the hit
// region's lock while holding the controller's.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/capture.h"
#include "pill/pill.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "settings/values.h"

namespace zelmapp {

using pill::PillFaceKind;

// The controller's fields, copyable so that a reduction can work on a copy.
struct PillFields {
    std::optional<uint64_t> queued_behind;
    std::optional<uint64_t> peek;
    pill::ShortcutStatus shortcut;
    std::optional<std::string> renderer_id;
    std::optional<std::pair<std::string, uint64_t>> receipt;
    pill::FaceState face;
    uint64_t revision = 0;
    uint64_t peek_counter = 0;
    bool pinned = false;              // presence "pinned"; persisted as pill_always_on
    bool keycaps_hidden = false;      // persisted as the opposite of show_shortcut_on_pill
    bool keycaps_auto_hidden = false; // persisted as shortcut_on_pill_auto_hidden
    std::optional<PillSlotAction> slot = PillSlotAction::OpenZelmpad;
    bool keep_listening = true;       // read from the silence cutoff, never persisted from here
    bool shown = false;               // the controller has revealed the overlay window
    pill::StartAvailability start = pill::StartAvailability::ModelLoading;
    std::string start_reason;  // Unavailable
};

// The pill's controller, from which every snapshot is derived. All reads and
// writes go through `mu`.
struct PillController : PillFields {
    std::mutex mu;
    // The thread that may place and show the overlay; none until setup records it.
    std::optional<std::thread::id> main_thread;
};

// One box the overlay page reported as drawn, in CSS pixels relative to the window.
struct HitBox {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const HitBox&) const = default;
};

// One page's report: one to four boxes.
struct HitReport {
    std::string renderer_id;
    std::array<HitBox, 4> boxes{};
    std::size_t count = 0;
    bool operator==(const HitReport&) const = default;
};

// The latest reports, oldest first; at most four, one per renderer.
struct PillHitRegion {
    std::mutex mu;
    std::vector<HitReport> reports;
};

// What the hit-test keeper saw in its latest pass.
struct HoverSnapshot {
    std::optional<std::pair<int64_t, int64_t>> at;
    struct Box {
        int64_t left = 0, top = 0, right = 0, bottom = 0;
    };
    std::optional<Box> box;
    bool rect = false, reported = false, cursor = false, origin = false, scale = false, dragging = false;
};

// The watch over the pointer near the pill (its counters and last pass) and,
// under a second lock, when the pointer was last over the pill.
struct HoverWatch {
    std::mutex watch_mu;
    uint64_t polls = 0, yes = 0, no = 0, unknown = 0;
    std::optional<HoverSnapshot> last;

    std::mutex last_over_mu;
    std::optional<platform::MonoTime> last_over;
};

// Tells a single click on the tray icon from a double click.
struct TrayClickState {
    std::mutex mu;
    uint64_t count = 0;
    std::optional<platform::MonoTime> last_double_click;
};

// The microphones the tray menu offers, and the bookkeeping of their refresh.
struct TrayMics {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<std::vector<audio::InputDeviceEntry>> devices;
    std::optional<platform::MonoTime> last_refresh_started;
    std::optional<std::pair<uint64_t, platform::MonoTime>> in_flight;
    uint64_t generation = 0;
    // Enumeration threads still running: each uses the App until it ends, so
    // the end of the program waits for them (notified on `cv`).
    uint32_t running = 0;
    // Their handles by generation, joined by the next refresh once the thread
    // says it is done (in `finished`), and by the end.
    std::vector<std::pair<uint64_t, std::unique_ptr<platform::ThreadHandle>>> listers;
    std::vector<uint64_t> finished;
};

// The pill's long-lived keepers pause here between passes; stopping wakes
// them and ends their loops (the running program never stops them). The
// pill's timers pause here too, and are counted from their start to their
// end: the state goes only once none is left, so no timer outlives it.
struct PillKeepers {
    std::mutex mu;
    std::condition_variable_any cv;
    uint32_t timers = 0;
    // Non-zero once stopping; set under `mu`, so the waits on `cv` see it.
    // The two keepers that wake many times a second rest on this word
    // itself rather than on `cv` (keeper_rest).
    std::atomic<uint32_t> stopped{0};

    PillKeepers() = default;
    PillKeepers(const PillKeepers&) = delete;
    PillKeepers& operator=(const PillKeepers&) = delete;
    ~PillKeepers() {
        std::unique_lock lock(mu);
        stopped.store(1);
        cv.notify_all();
        cv.wait(lock, [this] { return timers == 0; });
    }
};

}  // namespace zelmapp
