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

// ---- the overlay's geometry, in logical pixels scaled to physical ones ----
inline constexpr int ANCHOR_X = 289;
inline constexpr int ANCHOR_Y = 78;
inline constexpr int ANCHOR_WIDTH = 42;
inline constexpr int ANCHOR_HEIGHT = 40;
inline constexpr int CAPTION_HEADROOM = 60;
inline constexpr int OLD_ANCHOR_Y = 18;
inline constexpr int VISIBLE_MINIMUM = 24;

// k·s rounded half away from zero, or cut toward zero; clamped to 32 bits, NaN as 0.
int32_t rounded_len(double logical, double scale);
int32_t cut_len(double logical, double scale);
int32_t sat_add(int64_t a, int64_t b);

bool contains(const MonitorRect& m, int64_t px, int64_t py);

// The saved y is recorded against the old anchor y: window y plus the caption headroom.
int32_t window_y_for_saved(int32_t x, int32_t saved_y, const std::vector<MonitorRect>& monitors);
int32_t saved_y_for_window(int32_t x, int32_t window_y, const std::vector<MonitorRect>& monitors);

// The collapsed capsule's box in physical pixels for a window at (x, y) at `scale`.
struct Box {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Box&) const = default;
};
Box anchor_box(int32_t x, int32_t y, double scale);
// The scale for the anchor box of a window at (x, y): the monitor holding its
// anchor point, the only one, or the nearest (earliest on ties).
double anchor_scale(int32_t x, int32_t y, const std::vector<MonitorRect>& monitors);
// Whether `box` overlaps some monitor by the visible minimum in both directions.
bool on_screen(const Box& box, const std::vector<MonitorRect>& monitors);
// Squared distance from a point to a monitor's rectangle, zero inside, saturating.
uint64_t squared_distance(const MonitorRect& m, int64_t px, int64_t py);

}  // namespace zelmapp::lib
