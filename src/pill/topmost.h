// The top-most keeper: every 2 s while the pill is shown it looks at the
// overlay window, classifies what it finds, writes one warning per new
// finding and puts the pill back where it can.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pill/placement.h"
#include "platform/desktop.h"
#include "platform/surroundings.h"
#include "platform/framework.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::pill {

enum class PillStanding : uint8_t { Hidden, Minimized, OffScreen, NotTopmost, Covered, Fine, Unreadable };
enum class Tri : uint8_t { No, Yes, Unreadable };

struct StandingFacts {
    std::optional<lib::Box> anchor;
    Tri visible = Tri::Unreadable;
    Tri minimized = Tri::Unreadable;
    std::optional<std::vector<lib::MonitorRect>> monitors;
    Tri topmost = Tri::Unreadable;
    Tri covered = Tri::Unreadable;
};
PillStanding classify(const StandingFacts& facts);

// Whether another program's window lies over the anchor box.
Tri covered_walk(const platform::Desktop& desktop, const platform::Surroundings& around, platform::WindowId overlay,
                 const lib::Box& anchor);

struct TopmostState {
    PillStanding last = PillStanding::Fine;
    uint32_t off_screen = 0;
    uint32_t held = 0;
    std::optional<platform::PhysicalPoint> held_at;
    bool unreadable_reported = false;
    // The desktop's change mark for the window as the last pass began, where
    // it keeps one, the window it was asked for and the position that pass had.
    std::optional<uint64_t> mark;
    platform::WindowId marked = 0;
    std::optional<platform::PhysicalPoint> position;
    void new_episode() {
        last = PillStanding::Fine;
        off_screen = held = 0;
        held_at.reset();
        mark.reset();
        marked = 0;
        position.reset();
    }
};
// One checking pass of a shown pill (the hold rule, the facts, the action).
void topmost_pass(App& app, TopmostState& state);

}  // namespace zelmapp::pill
