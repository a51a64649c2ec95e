#include "pill/passthrough.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/state.h"
#include "base/guarded.h"
#include "platform/surroundings.h"
#include "shell/app.h"
#include "shell/guarded_state.h"

namespace zelmapp::passthrough {

std::optional<HitReport> make_report(const std::string& renderer_id, const std::vector<HitBox>& boxes) {
    for (const auto& b : boxes)
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
            return std::nullopt;
    std::vector<HitBox> kept;
    for (const auto& b : boxes)
        if (b.width > 0 && b.height > 0) kept.push_back(b);
    if (kept.empty()) return std::nullopt;
    HitReport report;
    report.renderer_id = renderer_id;
    if (kept.size() <= report.boxes.size()) {
        std::copy(kept.begin(), kept.end(), report.boxes.begin());
        report.count = kept.size();
        return report;
    }
    double left = kept[0].x, top = kept[0].y, right = kept[0].x + kept[0].width, bottom = kept[0].y + kept[0].height;
    for (const auto& b : kept) {
        left = std::min(left, b.x);
        top = std::min(top, b.y);
        right = std::max(right, b.x + b.width);
        bottom = std::max(bottom, b.y + b.height);
    }
    report.boxes[0] = {left, top, right - left, bottom - top};
    report.count = 1;
    return report;
}

bool store_report(PillHitRegion& region, HitReport report) {
    std::lock_guard lock(region.mu);
    // A report equal to the newest is its renderer's too: the same one sent again.
    const bool changed = region.reports.empty() || !(region.reports.back() == report);
    std::erase_if(region.reports, [&](const HitReport& r) { return r.renderer_id == report.renderer_id; });
    region.reports.push_back(std::move(report));
    while (region.reports.size() > 4) region.reports.erase(region.reports.begin());
    return changed;
}

void take_report(App& app, HitReport report) {
    if (store_report(app.get<PillHitRegion>(), std::move(report)))
        if (const auto* around = platform::surroundings_of(app.platform.desktop)) around->wake_rest();
}

namespace {
// The newest report of `renderer` among the region's, under the region's lock; none without one.
const HitReport* newest_of(const PillHitRegion& region, const std::optional<std::string>& renderer) {
    if (!renderer) return nullptr;
    for (auto it = region.reports.rbegin(); it != region.reports.rend(); ++it)
        if (*renderer == it->renderer_id) return &*it;
    return nullptr;
}
}  // namespace

std::optional<HitReport> find_report(App& app) {
    auto& region = app.get<PillHitRegion>();
    std::optional<std::string> current;
    current = Guarded(app.get<PillController>()).read(&PillController::renderer_id);
    std::lock_guard lock(region.mu);
    const HitReport* newest = newest_of(region, current);
    return newest ? std::optional{*newest} : std::nullopt;
}

namespace {
bool usable(const PassFacts& f) {
    return f.report && f.pointer && f.origin && f.scale && std::isfinite(*f.scale) && *f.scale > 0;
}
}  // namespace

bool over_boxes(const PassFacts& f, double pad) {
    const double s = *f.scale;
    const double ox = f.origin->first, oy = f.origin->second;
    const double cx = f.pointer->first, cy = f.pointer->second;
    for (std::size_t i = 0; i < f.report->count; ++i) {
        const HitBox& b = f.report->boxes[i];
        if (ox + b.x * s - pad * s <= cx && cx <= ox + (b.x + b.width) * s + pad * s && oy + b.y * s - pad * s <= cy &&
            cy <= oy + (b.y + b.height) * s + pad * s)
            return true;
    }
    return false;
}

HoverReading hover_reading(const PassFacts& f) {
    if (!usable(f)) return HoverReading::Unknown;
    return over_boxes(f, HOVER_PAD) ? HoverReading::Yes : HoverReading::No;
}

bool want_click_through(const PassFacts& f, bool click_through_now) {
    if (f.dragging || !usable(f)) return false;
    return !over_boxes(f, click_through_now ? NEAR_PAD : HOVER_PAD);
}

namespace {

using namespace std::chrono_literals;

int64_t to_i64(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp<double>(std::trunc(v), -9.2e18, 9.2e18));
}

void record_hover(App& app, const KeeperObjects& o, const PassFacts& f, HoverReading reading, std::size_t reports) {
    HoverSnapshot snap;
    snap.rect = f.report.has_value();
    snap.reported = reports > 0;
    snap.cursor = f.pointer.has_value();
    snap.origin = f.origin.has_value();
    snap.scale = f.scale && std::isfinite(*f.scale) && *f.scale > 0;
    snap.dragging = f.dragging;
    if (f.pointer) snap.at = std::pair{to_i64(f.pointer->first), to_i64(f.pointer->second)};
    if (f.report && f.origin && snap.scale) {
        const double s = *f.scale;
        double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
        for (std::size_t i = 0; i < f.report->count; ++i) {
            const HitBox& x = f.report->boxes[i];
            l = std::min(l, x.x), t = std::min(t, x.y);
            r = std::max(r, x.x + x.width), b = std::max(b, x.y + x.height);
        }
        snap.box = HoverSnapshot::Box{to_i64(f.origin->first + (l - HOVER_PAD) * s),
                                      to_i64(f.origin->second + (t - HOVER_PAD) * s),
                                      to_i64(f.origin->first + (r + HOVER_PAD) * s),
                                      to_i64(f.origin->second + (b + HOVER_PAD) * s)};
    }
    auto& watch = *o.hover;
    auto inc = [](uint64_t& c) {
        if (c != UINT64_MAX) ++c;
    };
    {
        std::lock_guard lock(watch.watch_mu);
        inc(watch.polls);
        inc(reading == HoverReading::Yes ? watch.yes : reading == HoverReading::No ? watch.no : watch.unknown);
        watch.last = snap;
    }
    if (reading == HoverReading::Yes) {
        std::lock_guard lock(watch.last_over_mu);
        watch.last_over = app.platform.clock.now();
    }
}

// Writes the two style bits for `click_through`, only when the word changes.
bool write_click_through(platform::Surroundings* around, platform::WindowId handle, bool click_through) {
    if (!around) return false;
    auto style = around->extended_style(handle);
    if (!style) return false;
    const uint32_t wanted = (*style & ~CLICK_THROUGH_MASK) | (click_through ? CLICK_THROUGH_MASK : 0);
    if (wanted == *style) return true;
    return around->set_extended_style(handle, wanted).has_value();
}

// What a pass reads of the program's own state, each lock taken once (the
// hit region's before the controller's): whether the pill is shown, the
// tray's peek, how many reports there are, and whether the page's newest
// report is the one the last full pass used (copied only when it is not).
struct OwnFacts {
    bool shown = false;
    std::optional<uint64_t> peek;
    std::size_t reports = 0;
    bool same_report = false;
    std::optional<HitReport> report;  // when not the same
};

OwnFacts read_own(const KeeperObjects& o, const std::optional<PassFacts>& last) {
    OwnFacts out;
    std::lock_guard region(o.region->mu);
    std::lock_guard controller(o.controller->mu);
    out.shown = o.controller->shown;
    out.peek = o.controller->peek;
    out.reports = o.region->reports.size();
    const HitReport* newest = newest_of(*o.region, o.controller->renderer_id);
    if (last && (newest ? last->report && *newest == *last->report : !last->report)) out.same_report = true;
    else if (newest) out.report = *newest;
    return out;
}

}  // namespace

bool pass(App& app, KeeperState& k) {
    auto& fw = app.platform.framework;
    if (!k.objects)
        k.objects = KeeperObjects{&app.get<PillController>(), &app.get<PillHitRegion>(), &app.get<HoverWatch>(),
                                  app.get<PillInteraction>().active.get(), platform::surroundings_of(app.platform.desktop)};
    const KeeperObjects& o = *k.objects;
    auto* around = o.around;
    OwnFacts own = read_own(o, k.last);
    k.still = false;  // until this pass finds nothing changed
    if (!own.shown) {
        if (k.previous_active && fw.has_window("overlay")) {
            const platform::WindowId handle = fw.native_handle("overlay");
            if (handle != 0 && write_click_through(around, handle, false)) k.written = false;
        }
        if (k.previous_active && around) around->stop_hearing();
        k.previous_active = false;
        k.last.reset();
        k.mark.reset();
        k.handle = 0;
        return false;
    }
    k.previous_active = true;
    const bool due = k.quiet_passes >= FULL_PASS_EVERY;
    // Where the desktop hears what moves, a pass that heard nothing since the
    // last full one is quiet: it asks X nothing, and the framework nothing
    // either (the end of the overlay's X window is heard too). Elsewhere the
    // pointer is the one fact asked on every pass. The report and the drag
    // are the program's own. Nor is the window's X window asked for again
    // (through GTK, dearer than the rest of such a pass): a window built
    // anew is a new X window, and the end of the old one is heard; every
    // second it is asked all the same.
    platform::WindowId handle = k.last && k.mark && !due ? k.handle : 0;
    std::optional<uint64_t> mark = around && handle != 0 ? around->change_mark(handle) : std::nullopt;
    const bool quiet = mark && mark == k.mark;
    if (!quiet) {
        if (!fw.has_window("overlay")) return true;
        const platform::WindowId asked = fw.native_handle("overlay");
        if (asked != handle) {
            handle = asked;
            mark = around && handle != 0 ? around->change_mark(handle) : std::nullopt;
        }
    }
    PassFacts f;
    const bool heard_nothing = mark && k.mark == mark && k.last;
    if (quiet) f.pointer = k.last->pointer;
    else if (around)
        if (auto p = around->cursor_position()) f.pointer = *p;
    f.dragging = o.dragging->load();
    const bool unchanged = k.last && k.written && (!due || heard_nothing) && (!mark || heard_nothing) &&
                           k.last->pointer == f.pointer && own.same_report && k.last->dragging == f.dragging &&
                           want_click_through(*k.last, *k.written) == *k.written;
    if (unchanged) {
        // Nothing moved: the window's position, scale and click-through
        // state are what the last full pass read or wrote (or, where the
        // desktop hears them, what it has heard nothing change since).
        k.quiet_passes = due ? 0 : k.quiet_passes + 1;
        const HoverReading reading = hover_reading(*k.last);
        k.still = heard_nothing && reading != HoverReading::Yes && !f.dragging && !own.peek;
        record_hover(app, o, *k.last, reading, own.reports);
        summon::watch(app, k.summon, own.peek, reading, handle != 0 ? std::optional{handle} : std::nullopt);
        return true;
    }
    f.report = own.same_report ? k.last->report : std::move(own.report);
    bool now_through = k.written.value_or(false);
    if (handle != 0 && around) {
        if (auto style = around->extended_style(handle)) now_through = (*style & WS_EX_TRANSPARENT) != 0;
    }
    if (auto p = fw.outer_position("overlay")) f.origin = std::pair{p->x, p->y};
    if (auto s = fw.scale_factor("overlay")) f.scale = *s;
    const HoverReading reading = hover_reading(f);
    record_hover(app, o, f, reading, own.reports);
    summon::watch(app, k.summon, own.peek, reading, handle != 0 ? std::optional{handle} : std::nullopt);
    const bool want = want_click_through(f, now_through);
    if (want != now_through && handle != 0 && write_click_through(around, handle, want)) k.written = want;
    else if (!k.written) k.written = now_through;
    k.last = f;
    k.quiet_passes = 0;
    k.mark = mark;
    k.handle = handle;
    return true;
}

uint32_t rest_slots(const KeeperState& k, bool active, bool hearing) {
    // The pass in the slot after the last of them is the full one.
    if (!active || !hearing || !k.still || k.quiet_passes >= FULL_PASS_EVERY) return 1;
    return FULL_PASS_EVERY + 1 - k.quiet_passes;
}

std::chrono::nanoseconds after_rest(KeeperState& k, uint32_t slots, std::chrono::nanoseconds slot,
                                    std::chrono::nanoseconds left) {
    const auto rest = slot * slots;
    const auto waited = std::clamp(rest - left, std::chrono::nanoseconds{0}, rest);
    // Whole slots gone by: the quiet passes they held were not run.
    const auto passed = static_cast<uint32_t>(std::min<int64_t>(waited / slot, slots - 1));
    if (slots > 1) k.quiet_passes = std::min(FULL_PASS_EVERY, k.quiet_passes + passed);
    if (left.count() <= 0) return std::chrono::nanoseconds{0};
    return slot * (passed + 1) - waited;
}

void hit_test_loop(App& app) {
    KeeperState k;
    auto& keepers = app.get<PillKeepers>();
    for (;;) {
        const bool active = pass(app, k);
        const std::chrono::nanoseconds slot = active ? 50ms : 150ms;
        // While the desktop hears the overlay, the rest is its wait on what
        // it hears: one wait where the pass after it would look again, or,
        // after a still pass, where the next full pass would. What came
        // before the end (motion, the pill's own change, or the wake of the
        // keepers' stop) leaves the rest of its slot to wait here.
        auto* around = k.mark && k.objects ? k.objects->around : nullptr;
        const uint32_t slots = rest_slots(k, active, around != nullptr);
        const auto left = around ? around->rest_hearing(slot * slots) : std::nullopt;
        if (keepers.stopped.load() != 0) return;
        const auto rest = left ? after_rest(k, slots, slot, *left) : slot;
        if (rest.count() > 0 && !pill::keeper_rest(app, keepers, rest)) return;
    }
}

}  // namespace zelmapp::passthrough
