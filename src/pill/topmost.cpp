/*
 * Checks every two seconds whether the shown overlay window can really be seen, and acts when it
 * cannot. Each pass gathers facts that may be unreadable, has classify reduce them to one
 * standing, and compares it with the last one, so that lasting trouble does not fill the log. A
 * lost place in the window order is repaired directly, while a hidden or off-screen window goes to
 * the reducer as an event. The waits at the end pace the pill's background threads, and
 * stop_keepers cuts them short.
 */
#include "pill/topmost.h"

#include <chrono>
#include <mutex>

#include "audio/state.h"
#include "pill/pill.h"
#include "pill/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::pill {
namespace {

using namespace std::chrono_literals;
constexpr const char* OVERLAY = "overlay";
using platform::WS_EX_TOPMOST;

// A failed read is kept apart from a plain no, because classify treats No as a finding and
// Unreadable as the lack of one.
Tri tri(const Result<bool>& r) {
    if (!r) return Tri::Unreadable;
    return *r ? Tri::Yes : Tri::No;
}

// Strict comparisons: two boxes that merely share an edge, one ending at 100 and the other
// starting there, do not overlap.
bool overlaps(const platform::Surroundings::ScreenRect& r, const lib::Box& b) {
    return r.right > b.left && r.left < b.right && r.bottom > b.top && r.top < b.bottom;
}

std::string_view reason(PillStanding s) {
    switch (s) {
        case PillStanding::NotTopmost: return "the pill had lost its always-on-top position and was put back";
        case PillStanding::Covered:
            return "another always-on-top window had been put over the pill and the pill was put back on top";
        case PillStanding::Hidden:
            return "the pill window had been hidden by something outside ZelmApp and was shown again";
        case PillStanding::OffScreen: return "the pill window was on no display and was brought back";
        case PillStanding::Minimized: return "the pill window has been minimized and is being left alone";
        case PillStanding::Unreadable:
            return "cannot read the pill window's standing on screen — it will not be put back if it is lost";
        case PillStanding::Fine: break;
    }
    return "";
}

}  // namespace

// The first match wins, so a hidden window is not also judged by its place or order. Unreadable
// comes out only when nothing could be learned: no usable position or display list, and no answer
// on visibility, minimizing, topmost or cover.
PillStanding classify(const StandingFacts& f) {
    if (f.visible == Tri::No) return PillStanding::Hidden;
    if (f.minimized == Tri::Yes) return PillStanding::Minimized;
    const bool informed = f.visible == Tri::Yes || f.minimized == Tri::No;
    // An empty display list says nothing about where the window is, so it skips the off-screen
    // test just as a missing position does.
    if (f.anchor && f.monitors && !f.monitors->empty()) {
        if (!lib::on_screen(*f.anchor, *f.monitors)) return PillStanding::OffScreen;
        if (f.topmost == Tri::No) return PillStanding::NotTopmost;
        return f.covered == Tri::Yes ? PillStanding::Covered : PillStanding::Fine;
    }
    if (f.topmost == Tri::No) return PillStanding::NotTopmost;
    if (f.topmost == Tri::Yes) return f.covered == Tri::Yes ? PillStanding::Covered : PillStanding::Fine;
    if (f.covered == Tri::No) return PillStanding::Fine;
    if (f.covered == Tri::Yes) return PillStanding::Covered;
    return informed ? PillStanding::Fine : PillStanding::Unreadable;
}

// Climbs the window order from the overlay and looks for another process's window that overlaps
// the box and also owns the point at its middle. A box from 100 to 300 across and 40 to 80 down is
// probed at (200, 60), so a window over one corner does not count as cover.
Tri covered_walk(const platform::Desktop& desktop, const platform::Surroundings& around, platform::WindowId overlay,
                 const lib::Box& b) {
    const int32_t cx = b.left + (b.right - b.left) / 2, cy = b.top + (b.bottom - b.top) / 2;
    const uint32_t own = desktop.own_process_id();
    platform::WindowId at = overlay;
    // The order can change during the climb, so the steps are bounded; running out of them proves
    // neither answer.
    for (int looked = 0; looked < 4096; ++looked) {
        auto above = around.window_above(at);
        if (!above || !*above) return Tri::No;
        at = **above;
        // A window whose cloaking, process or rectangle cannot be read is passed over: only one
        // with all of these known can count as cover.
        auto cloaked = around.cloaked(at);
        if (!cloaked || *cloaked || !desktop.window_visible(at)) continue;
        auto pid = desktop.process_id(at);
        if (!pid || *pid == 0 || *pid == own) continue;
        auto rect = around.window_rect(at);
        if (!rect || rect->right <= rect->left || rect->bottom <= rect->top || !overlaps(*rect, b)) continue;
        if (desktop.root_ancestor(around.window_at_point(cx, cy)) == at) return Tri::Yes;
    }
    return Tri::Unreadable;
}

void topmost_pass(App& app, TopmostState& k) {
    auto& fw = app.platform.framework;
    // A held pill is left alone while it moves: a new position sets the count back to 1. From the
    // 31st pass without movement, about a minute at one pass every 2 s, the check runs anyway, and
    // the warning comes at exactly 31. An unreadable position counts as no movement.
    if (app.get<PillInteraction>().active->load()) {
        auto at = fw.outer_position(OVERLAY);
        if (at && k.held_at && *at != *k.held_at) {
            k.held_at = *at;
            k.held = 1;
        } else {
            if (at && !k.held_at) k.held_at = *at;
            // Stops at the maximum, since wrapping to 0 would suspend the checks and repeat the
            // warning.
            if (k.held != UINT32_MAX) ++k.held;
        }
        if (k.held < 31) return;
        if (k.held == 31)
            ZLOG_WARN(LOG, "the pill has been marked as held without moving for over a minute and is being checked anyway");
    } else {
        k.held = 0;
        k.held_at.reset();
    }

    StandingFacts f;
    double s = 1.0;
    if (auto read = fw.scale_factor(OVERLAY); read && std::isfinite(*read) && *read > 0) s = *read;
    const platform::WindowId handle = fw.native_handle(OVERLAY);
    auto* around = platform::surroundings_of(app.platform.desktop);
    // Where the desktop hears the window's moves, a pass that heard none
    // since the last one finds the window where that pass read it: asking
    // X again costs two round trips for the same answer. The mark is read
    // before the position, so a move between the two is heard next time.
    const std::optional<uint64_t> mark = around && handle != 0 ? around->change_mark(handle) : std::nullopt;
    std::optional<platform::PhysicalPoint> at;
    // Two absent marks would compare equal, so a mark must be present; and the handle must match,
    // so that a recreated window is read afresh.
    if (mark && k.mark == mark && k.marked == handle && k.position) {
        at = k.position;
    } else if (auto read = fw.outer_position(OVERLAY)) {
        at = *read;
    }
    k.mark = mark;
    k.marked = handle;
    // Stored even when the read failed, so that the next pass asks again instead of reusing an
    // older place.
    k.position = at;
    if (at) f.anchor = lib::anchor_box(at->x, at->y, s);
    f.visible = tri(fw.window_visible(OVERLAY));
    f.minimized = tri(fw.window_minimized(OVERLAY));
    if (auto listed = fw.monitors()) {
        std::vector<lib::MonitorRect> m;
        for (const auto& x : *listed) m.push_back({x.position.x, x.position.y, x.size.width, x.size.height, x.scale});
        f.monitors = std::move(m);
    }
    if (handle != 0 && around) {
        if (auto style = around->extended_style(handle))
            f.topmost = (*style & WS_EX_TOPMOST) ? Tri::Yes : Tri::No;
        if (f.anchor) f.covered = covered_walk(app.platform.desktop, *around, handle, *f.anchor);
    }
    const PillStanding now = classify(f);
    const PillStanding last = std::exchange(k.last, now);
    if (now != PillStanding::OffScreen) k.off_screen = 0;
    switch (now) {
        case PillStanding::Hidden:
            // One event for each unbroken run of Hidden passes; the window must reach another
            // standing before a new one is sent.
            if (last == now) break;
            ZLOG_WARN(LOG, "{}", reason(now));
            apply(app, PillEvent::of(PillEvent::Kind::WindowLostExternally));
            break;
        case PillStanding::Minimized:
            if (last != now) ZLOG_WARN(LOG, "{}", reason(now));
            break;
        case PillStanding::OffScreen:
            if (k.off_screen != UINT32_MAX) ++k.off_screen;
            // Acts on the second off-screen pass in a row, so a single one, as may occur while
            // displays are rearranged, changes nothing. The test for exactly 2 and the capped
            // count make it once per run.
            if (k.off_screen == 2) {
                ZLOG_WARN(LOG, "{}", reason(now));
                apply(app, PillEvent::of(PillEvent::Kind::WindowLostExternally));
            }
            break;
        // Put back on every pass while the trouble lasts, but logged only on the first.
        case PillStanding::NotTopmost:
            if (last != now) ZLOG_WARN(LOG, "{}", reason(now));
            lib::pill_back_to_band(app, OVERLAY);
            break;
        case PillStanding::Covered:
            // Raised once only: if the other window is still on top at the next pass, the pill is
            // not raised again until its standing has changed in between.
            if (last == now) break;
            ZLOG_WARN(LOG, "{}", reason(now));
            lib::pill_back_to_band(app, OVERLAY);
            break;
        case PillStanding::Unreadable:
            if (k.unreadable_reported) break;
            k.unreadable_reported = true;
            ZLOG_WARN(LOG, "{}", reason(now));
            break;
        case PillStanding::Fine: break;
    }
}

// An episode lasts from the first pass that finds the pill shown to the next that finds it not
// shown. A hide and show between two passes goes unnoticed and continues the same episode.
void keep_topmost(App& app) {
    TopmostState k;
    bool episode = false;
    auto& keepers = app.get<PillKeepers>();
    if (!keeper_rest(app, keepers, 2s)) return;
    for (;;) {
        bool shown;
        shown = read_state<PillController>(app, &PillController::shown);
        if (!shown) {
            episode = false;
        } else {
            if (!episode) k.new_episode();
            episode = true;
            if (app.platform.framework.has_window(OVERLAY)) topmost_pass(app, k);
        }
        if (!keeper_rest(app, keepers, 2s)) return;
    }
}

bool keeper_pause(App& app, std::chrono::nanoseconds d) { return keeper_pause(app, app.get<PillKeepers>(), d); }

// True when the time ran out, false once stopping, even if the stop came right at the deadline.
// Callers must leave on false, as each further pause would return at once.
bool keeper_pause(App& app, PillKeepers& keepers, std::chrono::nanoseconds d) {
    std::unique_lock lock(keepers.mu);
    auto& clock = app.platform.clock;
    clock.wait_until(lock, keepers.cv, clock.now() + d, [&] { return keepers.stopped.load() != 0; });
    return keepers.stopped.load() == 0;
}

// Gives the same answer as keeper_pause but takes no lock and does not hear the condition
// variable, so stop_keepers has to wake the word itself.
bool keeper_rest(App& app, PillKeepers& keepers, std::chrono::nanoseconds d) {
    auto& clock = app.platform.clock;
    clock.wait_word_until(keepers.stopped, 0, clock.now() + d);
    return keepers.stopped.load() == 0;
}

// The flag is set before any wake-up; a thread woken earlier would still read 0 and go back to
// rest. Each of the three wake-ups reaches a different kind of wait.
void stop_keepers(App& app) {
    auto& keepers = app.get<PillKeepers>();
    {
        std::lock_guard lock(keepers.mu);
        keepers.stopped.store(1);
    }
    app.platform.clock.wake_word(keepers.stopped);
    if (const auto* around = platform::surroundings_of(app.platform.desktop)) around->wake_rest();
    keepers.cv.notify_all();
}

}  // namespace zelmapp::pill
