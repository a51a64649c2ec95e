// The pill's operations that the tray menu shares with the page commands,
// and the pieces of them the tests reach.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pill/pill.h"
#include "pill/placement.h"
#include "platform/framework.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

enum class SlotActivation : uint8_t { Performed, Stale, Empty };
// The slot's action, read from the controller, for a click on the pill that painted `expected_revision`.
SlotActivation activate_slot(App& app, uint64_t expected_revision);

// The always-on setter: the event, the tray's check mark, the save; answers the snapshot.
pill::PillSnapshot set_pill_pinned_inner(App& app, bool pinned);
// Forgets the saved position, moves the pill to its default spot and summons it.
void reset_pill_position_inner(App& app);

// Stores the saved position, each coordinate under its own lock.
void store_position(App& app, std::optional<int32_t> x, std::optional<int32_t> saved_y);
// Where a window at `at` (scale `s`) slides so that its capsule is on a screen;
// none when it is on one already, or no monitor can take it.
std::optional<platform::PhysicalPoint> slide_target(platform::PhysicalPoint at, double s,
                                                    const std::vector<lib::MonitorRect>& monitors);
// After a press or drag: slides the pill back when it left every screen.
void slide_back_onto_screen(App& app);

}  // namespace zelmapp::commands
