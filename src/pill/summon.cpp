/*
 * Brings the main window forward, tells single tray clicks from double ones, and ends a summoned
 * peek. A left release takes a number from a shared counter and starts a sleeping thread, which
 * summons the pill only if the counter still holds that number. The watch is a state machine that
 * its caller advances pass by pass: it arms on a new peek token, waits for a sign that the user
 * has turned elsewhere, and sends summon_ended after a delay.
 */
#include "pill/summon.h"

#include <chrono>
#include <mutex>

#include "pill/links.h"
#include "pill/passthrough.h"
#include "pill/pill.h"
#include "pill/state.h"
#include "pill/tray.h"
#include "platform/surroundings.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::summon {
namespace {

using namespace std::chrono_literals;
using pill::PillEvent;

constexpr std::string_view TRAY_LOG = "zelmapp_lib::tray";

std::string_view reason_text(WatchState::Reason r) {
    return r == WatchState::Reason::AnotherWindowInFront ? "another window came to the front"
                                                          : "a click landed outside it";
}

}  // namespace

Status show_main_window(App& app) {
    auto& fw = app.platform.framework;
    if (!fw.has_window("main")) {
        ZLOG_WARN(TRAY_LOG, "show_main_window: no window labelled '{}'", "main");
        return std::unexpected(Error{"no_window", "there is no main window"});
    }
    Status first;
    // All three calls have run, in this order, before the loop looks at a result, so a failed
    // unminimize does not prevent the show or the focus. Each failure is logged, and the caller
    // gets the first.
    const std::pair<const char*, Status> steps[] = {{"unminimize", fw.unminimize_window("main")},
                                                    {"show", fw.show_window("main")},
                                                    {"set_focus", fw.focus_window("main")}};
    for (const auto& [step, done] : steps) {
        if (done) continue;
        ZLOG_WARN(TRAY_LOG, "show_main_window: {} failed: {}", step, done.error().code);
        if (first) first = done;
    }
    return first;
}

void on_tray_icon_event(App& app, const TrayIconEvent& e) {
    using K = TrayIconEvent::Kind;
    const bool left = e.button == TrayIconEvent::Button::Left;
    if (e.kind == K::Click && left && e.up) {
        const auto now = app.platform.clock.now();
        uint64_t count;
        {
            auto& state = app.get<TrayClickState>();
            std::lock_guard lock(state.mu);
            // A release that follows a double click within 500 ms is taken as its tail and
            // ignored. The exchange clears the stamp in any case, so one double click swallows at
            // most one release.
            auto last = std::exchange(state.last_double_click, std::nullopt);
            if (last && now - *last <= 500ms) return;
            count = ++state.count;
        }
        auto spawned = app.platform.threads.spawn("zelmapp-tray-click", 0, [&app, count] { tray_click_timer(app, count); });
        if (spawned) return (*spawned)->detach();
        ZLOG_WARN(LOG, "could not spawn the tray click timer ({}) — showing the pill now", spawned.error().code);
        pill::apply(app, PillEvent::of(PillEvent::Kind::Summon));
    } else if (e.kind == K::DoubleClick && left) {
        {
            auto& state = app.get<TrayClickState>();
            std::lock_guard lock(state.mu);
            // Makes the pending single click stale: if the click took number 5, the counter is now
            // 6 and its timer does nothing.
            ++state.count;
            state.last_double_click = app.platform.clock.now();
        }
        (void)show_main_window(app);
    } else if (e.kind == K::Enter) {
        tray::refresh_microphones(app);
    }
}

void tray_click_timer(App& app, uint64_t count) {
    app.platform.clock.sleep_for(500ms);
    bool current;
    current = read_state(app, &TrayClickState::count) == count;
    if (current) pill::apply(app, PillEvent::of(PillEvent::Kind::Summon));
}

void watch(App& app, WatchState& w, std::optional<uint64_t> peek, passthrough::HoverReading reading,
           std::optional<platform::WindowId> overlay) {
    if (!peek) {
        w.phase = WatchState::Phase::Disarmed;
        return;
    }
    const auto now = app.platform.clock.now();
    // A token other than the stored one starts afresh, dropping the busy mark, the reference
    // window and any pending reason of the previous peek.
    if (w.phase == WatchState::Phase::Disarmed || w.token != *peek)
        w = WatchState{WatchState::Phase::Armed, *peek, now, 0, true, false, std::nullopt};
    const platform::WindowId front = app.platform.desktop.foreground_window();
    const bool another = front != 0 && (!overlay || front != *overlay);
    const auto* around = platform::surroundings_of(app.platform.desktop);
    const bool button = around && around->left_button_down();
    // Busy sticks for the rest of this peek: once dictation has been seen, the watch no longer
    // ends it.
    if (app.get<PillLinks>().dictation_busy(app)) w.busy = true;
    if (w.busy) return;
    // For the first 300 ms only the button is tracked, so a press begun in that time and still
    // held does not count as new afterwards.
    if (now - w.armed_at < 300ms) {
        w.previous_button = button;
        return;
    }
    const bool new_press = button && !w.previous_button;
    std::optional<WatchState::Reason> candidate;
    // The first other window seen after those 300 ms becomes the reference, so it cannot count as
    // a change in this same pass.
    if (another && w.phase == WatchState::Phase::Armed) {
        w.foreground = front;
        w.phase = WatchState::Phase::Watching;
    }
    // The overlay never takes the focus, so some other window is nearly
    // always in front: only a change of it ends the peek, and a pass that
    // sees one skips the click test.
    if (another && w.phase == WatchState::Phase::Watching && front != w.foreground)
        candidate = WatchState::Reason::AnotherWindowInFront;
    else if (new_press && reading == passthrough::HoverReading::No)
        candidate = WatchState::Reason::ClickOutside;
    // The first reason and its time are kept, and later ones do not restart the 3 s. A pointer on
    // the pill only holds the end back: with a click outside at 10 s, the peek ends at 13 s, or,
    // if the pointer rests on the pill until 15 s, on the first pass after that.
    if (!w.pending && candidate) w.pending = std::pair{*candidate, now};
    if (w.pending && reading != passthrough::HoverReading::Yes && now - w.pending->second >= 3s) {
        ZLOG_INFO(LOG, "tray summon: the pill goes away ({})", reason_text(w.pending->first));
        // Copied first, because the reset on the next line clears the token that the event must
        // name.
        const uint64_t token = w.token;
        w = WatchState{};
        pill::apply(app, PillEvent::summon_ended(token));
        return;
    }
    w.previous_button = button;
}

}  // namespace zelmapp::summon
