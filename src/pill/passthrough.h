// Clicks outside the drawn pill fall through its large transparent window:
// the overlay page reports the boxes it draws, and the hit-test keeper
// switches the window between clickable and click-through as the pointer
// comes and goes. Doubt keeps the window clickable.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pill/state.h"
#include "pill/summon.h"
#include "platform/surroundings.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::passthrough {

inline constexpr std::string_view LOG = "zelmapp_lib::passthrough";
using platform::WS_EX_LAYERED;
using platform::WS_EX_TRANSPARENT;
inline constexpr uint32_t CLICK_THROUGH_MASK = WS_EX_TRANSPARENT | WS_EX_LAYERED;
inline constexpr double HOVER_PAD = 24;
inline constexpr double NEAR_PAD = 12;

// The boxes a page sent, as they are kept: none when the report changes
// nothing (a value not finite, or no box with a positive size); five or more
// boxes become their union.
std::optional<HitReport> make_report(const std::string& renderer_id, const std::vector<HitBox>& boxes);
// Stores the report as the newest, replacing the renderer's earlier one; four at most.
// Answers whether it differs from the one it replaced.
bool store_report(PillHitRegion& region, HitReport report);
// Stores the report a page sent, and wakes the hit-test keeper's rest when it
// differs: a new outline under a still pointer is the keeper's to answer now.
void take_report(App& app, HitReport report);
// The report of the page the controller talks to, newest first; none without one.
std::optional<HitReport> find_report(App& app);

enum class HoverReading : uint8_t { Yes, No, Unknown };

// The pass's facts; each may be missing.
struct PassFacts {
    std::optional<HitReport> report;
    std::optional<std::pair<double, double>> pointer;  // physical screen pixels
    std::optional<std::pair<int32_t, int32_t>> origin;  // the window's outer position
    std::optional<double> scale;
    bool dragging = false;
};

// Whether the pointer is within `pad` logical pixels of any box, both ends included.
bool over_boxes(const PassFacts& facts, double pad);
HoverReading hover_reading(const PassFacts& facts);
// Whether the window should be click-through, given whether it is now.
bool want_click_through(const PassFacts& facts, bool click_through_now);

// The shared objects a pass reads, found once: each stays where it is for the
// life of the program, and a quiet pass touches little else.
struct KeeperObjects {
    PillController* controller = nullptr;
    PillHitRegion* region = nullptr;
    HoverWatch* hover = nullptr;
    const std::atomic<bool>* dragging = nullptr;
    platform::Surroundings* around = nullptr;
};

// What the keeper's thread keeps between passes.
struct KeeperState {
    std::optional<KeeperObjects> objects;
    bool previous_active = false;
    std::optional<bool> written;  // the click-through state last written
    summon::WatchState summon;
    // The facts of the last full pass, and how many passes since have seen
    // the same pointer, report and drag and so asked nothing more of X.
    std::optional<PassFacts> last;
    uint32_t quiet_passes = 0;
    // The desktop's change mark as the last full pass began, where it keeps
    // one, and the overlay's window that pass found.
    std::optional<uint64_t> mark;
    platform::WindowId handle = 0;
    // The last pass changed nothing, the desktop heard nothing, and nothing
    // that counts time is under way (the pointer near the pill, a drag, the
    // tray's peek): the quiet passes up to the next full one would find the
    // same, so the keeper may rest through them until something is heard.
    bool still = false;
};
// A pass that sees nothing changed reuses the last full pass's facts; every
// this many such passes a full one reads them again all the same (the window
// may have been moved under a still pointer, its input shape reset). Where
// the desktop hears those changes itself (its change mark), a quiet pass
// asks it nothing at all, not even the pointer, and every this many passes
// it asks the pointer alone: a pointer warped by a program is all that goes
// unheard.
inline constexpr uint32_t FULL_PASS_EVERY = 20;
// One pass; answers whether it was an active one.
bool pass(App& app, KeeperState& state);

// The keeper's rest after a pass, in slots of the cadence (50 ms while
// active): one, or, after a still pass where the desktop hears what moves,
// every slot up to the next full pass.
uint32_t rest_slots(const KeeperState& state, bool active, bool hearing);
// After a rest of `slots` slots that something ended with `left` of it to
// go (zero: nothing came), counts the quiet passes it stood for and answers
// what remains to the next slot's start, where the pass that answers what
// came runs: the passes keep to the cadence's slots whatever ends a rest.
std::chrono::nanoseconds after_rest(KeeperState& state, uint32_t slots, std::chrono::nanoseconds slot,
                                    std::chrono::nanoseconds left);

// The body of zelmapp-pill-hittest.
void hit_test_loop(App& app);

}  // namespace zelmapp::passthrough
