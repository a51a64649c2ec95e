/*
 * Turns the overlay's logical geometry into physical pixels, chooses the monitor whose scale
 * applies, and places or raises the window through the framework. The geometry functions are pure:
 * they work on a monitor list such as monitor_rects returns, and the first monitor that contains
 * the anchor point decides the scale. Sums are made in 64 bits and clamped to 32, so extreme
 * coordinates stick at the limit instead of wrapping.
 */
#include "pill/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pill/failure_window.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A logical length at `scale`, cut toward zero and kept in range; NaN counts as 0.
int64_t truncated(double logical, double scale) {
    double v = std::trunc(logical * scale);
    // NaN has to be caught before the clamp, which would let it through because its comparisons
    // with NaN are false.
    if (std::isnan(v)) return 0;
    return std::clamp<double>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

std::string text_of(const Error& e) { return e.message.empty() ? e.code : e.message; }

int32_t clamp_double(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(
        std::clamp<double>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t rounded_len(double logical, double scale) { return clamp_double(std::round(logical * scale)); }
int32_t cut_len(double logical, double scale) { return clamp_double(std::trunc(logical * scale)); }
int32_t sat_add(int64_t a, int64_t b) { return saturate(a + b); }

// Right and bottom edges are exclusive, so a point on the seam between two adjoining monitors
// belongs to just one. Widening x and y first keeps the edge sum from overflowing.
bool contains(const MonitorRect& m, int64_t px, int64_t py) {
    return m.x <= px && px < int64_t(m.x) + m.width && m.y <= py && py < int64_t(m.y) + m.height;
}

// Each monitor is tried with the anchor point computed at its own scale. At scale 1.5 a saved y of
// 100 gives 100 - 90 = 10.
int32_t window_y_for_saved(int32_t x, int32_t saved_y, const std::vector<MonitorRect>& monitors) {
    for (const auto& m : monitors) {
        const double s = m.scale;
        if (contains(m, sat_add(x, rounded_len(ANCHOR_X, s)), sat_add(saved_y, rounded_len(OLD_ANCHOR_Y, s))))
            return sat_add(saved_y, -int64_t(rounded_len(CAPTION_HEADROOM, s)));
    }
    // No monitor holds the point, so the headroom is taken off unscaled.
    return sat_add(saved_y, -CAPTION_HEADROOM);
}

int32_t saved_y_for_window(int32_t x, int32_t window_y, const std::vector<MonitorRect>& monitors) {
    for (const auto& m : monitors) {
        const double s = m.scale;
        // The same anchor point that window_y_for_saved tests, reached from the window's y; the
        // two must agree, or a saved position would drift on each round trip.
        const int32_t py = sat_add(sat_add(window_y, rounded_len(CAPTION_HEADROOM, s)), rounded_len(OLD_ANCHOR_Y, s));
        if (contains(m, sat_add(x, rounded_len(ANCHOR_X, s)), py))
            return sat_add(window_y, rounded_len(CAPTION_HEADROOM, s));
    }
    return sat_add(window_y, CAPTION_HEADROOM);
}

// Offset and size are cut separately: at scale 1.75 and x 0, left is 505 and right is 505 + 73 =
// 578, where cutting 331 × 1.75 at once would give 579.
Box anchor_box(int32_t x, int32_t y, double scale) {
    Box b;
    b.left = sat_add(x, cut_len(ANCHOR_X, scale));
    b.top = sat_add(y, cut_len(ANCHOR_Y, scale));
    b.right = sat_add(b.left, cut_len(ANCHOR_WIDTH, scale));
    b.bottom = sat_add(b.top, cut_len(ANCHOR_HEIGHT, scale));
    return b;
}

uint64_t squared_distance(const MonitorRect& m, int64_t px, int64_t py) {
    auto axis = [](int64_t p, int64_t start, int64_t size) -> uint64_t {
        if (p < start) return uint64_t(start - p);
        // The far edge is already outside, hence the extra 1: for a monitor from 0 to 1920, p =
        // 1920 is at distance 1.
        if (p >= start + size) return uint64_t(p - (start + size) + 1);
        return 0;
    };
    const uint64_t dx = axis(px, m.x, m.width), dy = axis(py, m.y, m.height);
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    // Dividing the limit tests for overflow before multiplying; the zero check avoids dividing by
    // zero.
    const uint64_t x2 = dx > 0 && dx > limit / dx ? limit : dx * dx;
    const uint64_t y2 = dy > 0 && dy > limit / dy ? limit : dy * dy;
    return x2 > limit - y2 ? limit : x2 + y2;
}

double anchor_scale(int32_t x, int32_t y, const std::vector<MonitorRect>& monitors) {
    auto point = [&](double s) {
        return std::pair<int64_t, int64_t>{
            sat_add(x, rounded_len(ANCHOR_X, s)),
            sat_add(sat_add(y, rounded_len(CAPTION_HEADROOM, s)), rounded_len(OLD_ANCHOR_Y, s))};
    };
    for (const auto& m : monitors) {
        auto [px, py] = point(m.scale);
        if (contains(m, px, py)) return m.scale;
    }
    if (monitors.size() == 1) return monitors.front().scale;
    const MonitorRect* best = nullptr;
    uint64_t best_d = 0;
    for (const auto& m : monitors) {
        auto [px, py] = point(m.scale);
        const uint64_t d = squared_distance(m, px, py);
        // The strict comparison keeps the earlier monitor on a tie.
        if (!best || d < best_d) best = &m, best_d = d;
    }
    return best ? best->scale : 1.0;
}

bool on_screen(const Box& box, const std::vector<MonitorRect>& monitors) {
    for (const auto& m : monitors) {
        const int64_t min = cut_len(VISIBLE_MINIMUM, m.scale);
        // Negative when box and monitor do not overlap. Overlaps are not added up across monitors:
        // at scale 1 a 42-pixel box split 21 and 21 reaches the minimum of 24 on neither.
        const int64_t w = std::min<int64_t>(box.right, int64_t(m.x) + m.width) - std::max<int64_t>(box.left, m.x);
        const int64_t h = std::min<int64_t>(box.bottom, int64_t(m.y) + m.height) - std::max<int64_t>(box.top, m.y);
        if (w >= min && h >= min) return true;
    }
    return false;
}

void pill_back_to_band(App& app, const std::string& label) {
    auto& fw = app.platform.framework;
    if (!fw.has_window(label)) {
        ZLOG_WARN(TARGET, "raise_overlay: no HWND for '{}'", label);
        return;
    }
    // A refusal here does not stop the raise or the final call below.
    if (auto above = fw.keep_above(label); !above)
        ZLOG_WARN(TARGET, "could not put the pill back in the {}: {}", "topmost band", text_of(above.error()));
    if (auto raised = fw.raise_window(label); !raised)
        ZLOG_WARN(TARGET, "could not put the pill back in the {}: {}", "top of the band", text_of(raised.error()));
    failwin::stay_above_pill(app);
}

// For a monitor at (0, 0), 1920 wide, at scale 1: half is (1920 - 42) / 2 = 939, so x is 939 - 289
// = 650 and y is 60 - 78 = -18. The window starts above the screen, while its anchor box begins at
// 60.
Spot default_pill_spot(int32_t x, int32_t y, uint32_t width, double scale) {
    int64_t half = (int64_t(width) - truncated(42, scale)) / 2;
    return {saturate(int64_t(x) + half - truncated(289, scale)),
            saturate(int64_t(y) + truncated(60, scale) - truncated(78, scale))};
}

Status place_pill_window(App& app, const std::string& label) {
    auto& fw = app.platform.framework;
    auto primary = ZELM_TRY(fw.primary_monitor());
    // Without a primary monitor the window stays where it is.
    if (!primary) return {};
    Spot spot = default_pill_spot(primary->position.x, primary->position.y, primary->size.width, primary->scale);
    return fw.set_outer_position(label, {spot.x, spot.y});
}

std::vector<MonitorRect> monitor_rects(App& app, const std::string&) {
    auto listed = app.platform.framework.monitors();
    // With an empty list, anchor_scale falls back to 1.0 and on_screen reports false.
    if (!listed) return {};
    std::vector<MonitorRect> out;
    out.reserve(listed->size());
    for (const auto& m : *listed) out.push_back({m.position.x, m.position.y, m.size.width, m.size.height, m.scale});
    return out;
}

}  // namespace zelmapp::lib
