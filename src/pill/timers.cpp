// The pill's delayed changes: short-lived named threads that sleep and then
// send an expiry event naming the revision they were started for, so that a
// timer whose snapshot was replaced meanwhile changes nothing. No timer is
// ever cancelled.
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/guarded.h"
#include "pill/pill.h"
#include "pill/state.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::pill {
namespace {

using namespace std::chrono_literals;

// Starts `body` detached on a thread named `name`; false when it could not be made.
// Counted in PillKeepers while it runs, so the state waits for it at its end.
// The bodies hold their own copy of the App handle: the handle a caller
// passes may go before the state and the platform it names, a timer woken
// by the end still reads it.
template <class F>
Result<void> spawn_detached(App& app, const char* name, F body) {
    // The thread may keep a reference to the keepers because their destructor waits until the
    // count is back at zero.
    auto& keepers = app.get<PillKeepers>();
    {
        std::lock_guard lock(keepers.mu);
        // Counted before the thread exists. If the thread counted itself, the keepers could be
        // destroyed between the spawn and the count.
        ++keepers.timers;
    }
    auto spawned = app.platform.threads.spawn(name, 0, [&keepers, body = std::move(body)]() mutable {
        body();
        // Notified with the lock still held: after an early unlock the destructor could see zero
        // and finish, and the notify would then touch a destroyed condition variable.
        std::lock_guard lock(keepers.mu);
        --keepers.timers;
        keepers.cv.notify_all();
    });
    if (!spawned) {
        // No thread will take this count back, so it is undone here; otherwise the destructor
        // would wait forever.
        std::lock_guard lock(keepers.mu);
        --keepers.timers;
        keepers.cv.notify_all();
        return std::unexpected(spawned.error());
    }
    (*spawned)->detach();
    return {};
}

// False too when no time over the pill has been recorded. The limit is exclusive: an age of
// exactly HOVER_WINDOW is no longer recent.
bool pointer_recent(App& app) {
    auto& watch = app.get<HoverWatch>();
    std::optional<platform::MonoTime> last;
    last = Guarded(watch, watch.last_over_mu).read(&HoverWatch::last_over);
    return last && app.platform.clock.now() - *last < HOVER_WINDOW;
}

std::string flag(bool b) { return b ? "true" : "false"; }

// The two arguments are the counters as they stood when the timer started, so the differences
// cover the linger alone: 40 polls then and 55 now give 15. A counter below its earlier value
// gives 0, since the unsigned subtraction would wrap around.
std::string hover_summary(App& app, uint64_t polls_before, uint64_t yes_before) {
    auto& watch = app.get<HoverWatch>();
    std::lock_guard lock(watch.watch_mu);
    std::string line = fmt::format("pill hover: polls {} yes {} no {} unknown {} in-linger polls {} yes {}", watch.polls,
                                   watch.yes, watch.no, watch.unknown,
                                   watch.polls >= polls_before ? watch.polls - polls_before : 0,
                                   watch.yes >= yes_before ? watch.yes - yes_before : 0);
    if (!watch.last) return line + " last none";
    const auto& l = *watch.last;
    line += fmt::format(" last rect {} reported {} cursor {} origin {} scale {} dragging {}", flag(l.rect),
                        flag(l.reported), flag(l.cursor), flag(l.origin), flag(l.scale), flag(l.dragging));
    if (l.at && l.box)
        line += fmt::format(" at {} {} box {} {} {} {}", l.at->first, l.at->second, l.box->left, l.box->top,
                            l.box->right, l.box->bottom);
    return line;
}

// Waits out the linger for the outcome plus RESULT_GRACE, then holds the result while the pointer
// was recently over the pill. The expiry event is sent even if the revision has moved on; it
// carries the session and the revision it was meant for.
void result_timer(App& app, PillKeepers& keepers, uint64_t session_id, SessionOutcome outcome, uint64_t revision) {
    uint64_t polls_before, yes_before;
    {
        auto& watch = app.get<HoverWatch>();
        Guarded(watch, watch.watch_mu).with([&](auto& w) { polls_before = w.polls; yes_before = w.yes; });
    }
    // Each wait ends early when the program stops: the timer then changes nothing.
    if (!keeper_pause(app, keepers, result_linger_for(outcome)) || !keeper_pause(app, keepers, RESULT_GRACE)) return;
    const bool rev_ok = snapshot_revision(app) == revision;
    bool held = false;
    if (rev_ok) {
        // After the pointer leaves, this stays true for HOVER_WINDOW, so the result goes that much
        // later, plus up to one HOVER_POLL. A replaced snapshot ends the hold at once, as there is
        // nothing left to keep on screen.
        while (pointer_recent(app)) {
            if (!keeper_pause(app, keepers, HOVER_POLL)) return;
            held = true;
            if (snapshot_revision(app) != revision) break;
        }
    }
    if (diag::enabled(diag::Level::Info, LOG))
        ZLOG_INFO(LOG, "{} rev ok {} held {}", hover_summary(app, polls_before, yes_before), flag(rev_ok), flag(held));
    apply(app, PillEvent::result_expired(session_id, revision));
}

// The delays add up: attempts come about 250 ms, 1.25 s and 4.25 s after the start. Any outcome
// but Failed ends the series, including Deferred, which means the change was left to the main
// thread and not that the window has moved.
void retry_body(App& app, PillKeepers& keepers) {
    static constexpr std::chrono::milliseconds DELAYS[] = {250ms, 1000ms, 3000ms};
    for (auto delay : DELAYS) {
        if (!keeper_pause(app, keepers, delay)) return;
        auto out = reduce(app, app.get<PillController>(), PillEvent::of(PillEvent::Kind::RetryPlacement));
        if (out.window != WindowOutcome::Failed) return;
    }
    ZLOG_WARN(LOG, "the overlay window refused every attempt — the pill is not where the app thinks it is until "
                   "something else moves it");
}

}  // namespace

// Without a default case, a compiler that warns about unhandled enumerators points here when an
// outcome is added; until it gets a case, it lingers like the actionable ones.
std::chrono::milliseconds result_linger_for(SessionOutcome outcome) {
    switch (outcome) {
        case SessionOutcome::Delivered: return RESULT_LINGER;
        case SessionOutcome::NoSound: return RESULT_LINGER_NO_SOUND;
        case SessionOutcome::NothingHeard:
        case SessionOutcome::Unconfirmed:
        case SessionOutcome::Problem: break;
    }
    return RESULT_LINGER_ACTIONABLE;
}

// A result face gets one timer, a resting face up to two, any other face none. Where a thread
// cannot be made, the expiry is applied on the spot, as nothing else started here would retire
// that face. This runs the reducer on the caller's thread, so the caller must not hold the
// controller's lock.
void start_timers(App& app, const PillSnapshot& snapshot) {
    auto& keepers = app.get<PillKeepers>();
    const PillFace& face = snapshot.face;
    const uint64_t revision = snapshot.revision;
    if (face.kind == PillFaceKind::Result) {
        const uint64_t id = face.session_id;
        const SessionOutcome outcome = face.outcome;
        if (auto s = spawn_detached(app, "zelmapp-pill-result",
                                    [app, &keepers, id, outcome, revision]() mutable { result_timer(app, keepers, id, outcome, revision); });
            !s) {
            ZLOG_ERROR(LOG, "could not spawn the pill result timer ({}) — retiring the result now", s.error().code);
            apply(app, PillEvent::result_expired(id, revision));
        }
        return;
    }
    if (face.kind != PillFaceKind::Rest) return;
    if (face.extent == RestExtent::Expanded) {
        if (auto s = spawn_detached(app, "zelmapp-pill-collapse",
                                    [app, &keepers, revision]() mutable {
                                        if (keeper_pause(app, keepers, COLLAPSE_DELAY))
                                            apply(app, PillEvent::collapse_due(revision));
                                    });
            !s) {
            ZLOG_WARN(LOG, "could not spawn the pill collapse timer ({}) — collapsing now", s.error().code);
            apply(app, PillEvent::collapse_due(revision));
        }
    }
    // Not an alternative to the collapse: an expanded face with attention gets both timers, and
    // both name the same revision.
    if (face.attention) {
        if (auto s = spawn_detached(app, "zelmapp-pill-attention",
                                    [app, &keepers, revision]() mutable {
                                        if (keeper_pause(app, keepers, ATTENTION_HOLD))
                                            apply(app, PillEvent::attention_expired(revision));
                                    });
            !s) {
            ZLOG_WARN(LOG, "could not spawn the pill highlight timer ({}) — clearing it now", s.error().code);
            apply(app, PillEvent::attention_expired(revision));
        }
    }
}

// Each call runs its own series of up to three attempts. Unlike the expiry timers, a failed spawn
// is not followed by an attempt on the spot.
void start_retry(App& app) {
    auto& keepers = app.get<PillKeepers>();
    if (auto s = spawn_detached(app, "zelmapp-pill-retry", [app, &keepers]() mutable { retry_body(app, keepers); }); !s)
        ZLOG_WARN(LOG, "could not spawn the pill retry thread ({}) — the failed window change stays outstanding",
                  s.error().code);
}

}  // namespace zelmapp::pill
