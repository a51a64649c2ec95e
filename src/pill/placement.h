// The pill window's place: back in the top-most band, its default spot on
// the primary monitor, and the monitors' rectangles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::lib {

struct MonitorRect {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    double scale = 1.0;
    bool operator==(const MonitorRect&) const = default;
};

// Any thread. Joins the top-most band, then the top of it; each refusal is a warning.
void pill_back_to_band(App& app, const std::string& label = "overlay");

// Moves the window to the default spot: the pill's anchor box centred on the
// primary monitor, its top 60 logical pixels below the monitor's top.
Status place_pill_window(App& app, const std::string& label = "overlay");

// The default spot for a primary monitor at (x, y), `width` wide, at `scale`.
struct Spot {
    int32_t x = 0, y = 0;
    bool operator==(const Spot&) const = default;
};
Spot default_pill_spot(int32_t x, int32_t y, uint32_t width, double scale);

// Every monitor in the framework's order; empty when they cannot be listed.
std::vector<MonitorRect> monitor_rects(App& app, const std::string& label = "overlay");

}  // namespace zelmapp::lib
