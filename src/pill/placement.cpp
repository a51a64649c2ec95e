#include "pill/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    if (std::isnan(v)) return 0;
    return std::clamp<double>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

std::string text_of(const Error& e) { return e.message.empty() ? e.code : e.message; }

}  // namespace

void pill_back_to_band(App& app, const std::string& label) {
    auto& fw = app.platform.framework;
    if (!fw.has_window(label)) {
        ZLOG_WARN(TARGET, "raise_overlay: no HWND for '{}'", label);
        return;
    }
    if (auto above = fw.keep_above(label); !above)
        ZLOG_WARN(TARGET, "could not put the pill back in the {}: {}", "topmost band", text_of(above.error()));
    if (auto raised = fw.raise_window(label); !raised)
        ZLOG_WARN(TARGET, "could not put the pill back in the {}: {}", "top of the band", text_of(raised.error()));
}

Spot default_pill_spot(int32_t x, int32_t y, uint32_t width, double scale) {
    int64_t half = (int64_t(width) - truncated(42, scale)) / 2;
    return {saturate(int64_t(x) + half - truncated(289, scale)),
            saturate(int64_t(y) + truncated(60, scale) - truncated(78, scale))};
}

Status place_pill_window(App& app, const std::string& label) {
    auto& fw = app.platform.framework;
    auto primary = ZELM_TRY(fw.primary_monitor());
    if (!primary) return {};
    Spot spot = default_pill_spot(primary->position.x, primary->position.y, primary->size.width, primary->scale);
    return fw.set_outer_position(label, {spot.x, spot.y});
}

std::vector<MonitorRect> monitor_rects(App& app, const std::string&) {
    auto listed = app.platform.framework.monitors();
    if (!listed) return {};
    std::vector<MonitorRect> out;
    out.reserve(listed->size());
    for (const auto& m : *listed) out.push_back({m.position.x, m.position.y, m.size.width, m.size.height, m.scale});
    return out;
}

}  // namespace zelmapp::lib
