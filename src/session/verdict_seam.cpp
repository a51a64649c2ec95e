/*
 * Keeps the verdict of the current session: a count of undecided deliveries, a severity that only
 * rises until the next reset, and a few flags, all guarded by DeliveryVerdict's lock. Opening a
 * session resets them; later calls mark, raise or count against a session id and change nothing
 * when it is no longer the current one. Two waits sleep on the verdict's condition variable until
 * the outcome is decided or a deadline passes. The row and result functions further down report
 * through optional hooks and do without them when none is installed.
 */
#include "session/verdict_seam.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "delivery/state.h"
#include "session/hooks_seam.h"
#include "session/machine.h"
#include "session/pill_seam.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::verdict {
namespace {

// The verdict's marks beyond the session id and the pending count, guarded
// by DeliveryVerdict's own lock.
struct Marks {
    SessionOutcome severity = SessionOutcome::Delivered;
    bool transcribed = false;
    bool settled = false;
    bool cleanup_emptied = false;
};

// One set of marks for the whole process, matching the single session id in DeliveryVerdict.
// Callers hold v.mu while they use the reference.
Marks& marks() {
    static Marks m;
    return m;
}

std::string_view debug_name(SessionOutcome o) {
    switch (o) {
        case SessionOutcome::NothingHeard: return "NothingHeard";
        case SessionOutcome::NoSound: return "NoSound";
        case SessionOutcome::Unconfirmed: return "Unconfirmed";
        case SessionOutcome::Problem: return "Problem";
        case SessionOutcome::Delivered: break;
    }
    return "Delivered";
}

// The enum runs from best to worst, so the maximum keeps the worse outcome: raising NoSound (2)
// over Unconfirmed (3) leaves Unconfirmed. The caller holds the lock.
void raise_locked(SessionOutcome outcome) { marks().severity = std::max(marks().severity, outcome); }

// Runs `change` under the verdict's lock when `session_id` is the current
// session, then wakes the waiters when asked.
template <class F>
void for_current(App& app, uint64_t session_id, bool notify, F change) {
    auto& v = app.get<DeliveryVerdict>();
    {
        std::lock_guard lock(v.mu);
        // The id is tested and the change made under one lock, so no session can open between the
        // two.
        if (v.session_id != session_id) return;
        change(v);
    }
    // Waiters are woken after the lock is released, so they need not block on it again.
    if (notify) v.changed.notify_all();
}

// Copies of the returned function share one flag, and the exchange lets only the first call
// through: with one delivery pending, two releases take the count from 1 to 0 and no further. The
// app is held by reference and must outlive every copy.
std::function<void()> release_once(App& app, uint64_t session_id, bool drain) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [&app, session_id, drain, done] {
        if (done->exchange(true)) return;
        for_current(app, session_id, true, [drain](DeliveryVerdict& v) {
            // Settling and counting down happen in one locked step, so a waiter can't see the
            // count reach zero while the session still looks unsettled.
            if (drain) marks().settled = true;
            if (v.pending > 0) --v.pending;
        });
    };
}

}  // namespace

std::string_view outcome_name(SessionOutcome outcome) {
    switch (outcome) {
        case SessionOutcome::NothingHeard: return "nothing-heard";
        case SessionOutcome::NoSound: return "no-sound";
        case SessionOutcome::Unconfirmed: return "unconfirmed";
        case SessionOutcome::Problem: return "problem";
        case SessionOutcome::Delivered: break;
    }
    return "delivered";
}

void open_session(App& app, uint64_t session_id) {
    auto& v = app.get<DeliveryVerdict>();
    {
        std::lock_guard lock(v.mu);
        v.session_id = session_id;
        v.pending = 0;
        marks() = Marks{};
    }
    // Both waits test the session id, so a waiter on the previous session gives up here instead of
    // sleeping to its deadline.
    v.changed.notify_all();
}

void mark_settled(App& app, uint64_t session_id) {
    for_current(app, session_id, true, [](DeliveryVerdict&) { marks().settled = true; });
}

void mark_transcribed(App& app, uint64_t session_id) {
    for_current(app, session_id, true, [](DeliveryVerdict&) { marks().transcribed = true; });
}

// Wakes nobody, because neither wait's condition reads this flag. It only picks the sentence once
// the session turns out to have left nothing.
void mark_cleanup_emptied(App& app, uint64_t session_id) {
    for_current(app, session_id, false, [](DeliveryVerdict&) { marks().cleanup_emptied = true; });
}

void raise(App& app, uint64_t session_id, SessionOutcome outcome) {
    for_current(app, session_id, false, [outcome](DeliveryVerdict&) { raise_locked(outcome); });
}

std::optional<std::function<void()>> touch_session(App& app, uint64_t session_id) {
    bool counted = false;
    for_current(app, session_id, true, [&](DeliveryVerdict& v) {
        ++v.pending;
        counted = true;
    });
    // The change was skipped because another session is current, so there is no count to give
    // back.
    if (!counted) return std::nullopt;
    return release_once(app, session_id, false);
}

audio::AudioChunk add_pending_delivery(App& app, uint64_t session_id) {
    audio::AudioChunk marker;
    marker.session_id = session_id;
    // The chunk record gains its end-marker and mode bytes with the listen
    // worker; until then the marker is the chunk without samples.
    bool counted = false;
    for_current(app, session_id, true, [&](DeliveryVerdict& v) {
        ++v.pending;
        counted = true;
    });
    // A marker for a session that is no longer current is still returned, but without a hold,
    // since nothing was counted for it.
    if (counted) marker.delivery_hold = release_once(app, session_id, true);
    return marker;
}

void queue_report_rows(App& app, uint64_t session_id, SessionOutcome outcome, std::vector<std::string> sentences) {
    if (sentences.empty()) return;
    // The verdict is raised before the hook is looked up, so the outcome stands even when no hook
    // takes the rows.
    raise(app, session_id, outcome);
    if (auto& hook = seam::hooks().report_rows) hook(app, session_id, outcome, sentences);
}

void drain_reports(App&) {}

void file_session_row(App& app, uint64_t session_id, Absence absence) {
    raise(app, session_id, SessionOutcome::NothingHeard);
    if (!absence.sentence) return;
    if (auto& hook = seam::hooks().notice_row) hook(app, session_id, *absence.sentence);
}

void await_what_was_left(App& app, uint64_t session_id, platform::MonoTime deadline) {
    auto& v = app.get<DeliveryVerdict>();
    bool nothing_left = false;
    bool cleanup = false;
    {
        std::unique_lock lock(v.mu);
        // Quiet means the session is still current, nothing was transcribed and the severity was
        // never raised. Losing any one of these ends the wait early.
        auto quiet = [&] {
            const Marks& m = marks();
            return v.session_id == session_id && !m.transcribed && m.severity == SessionOutcome::Delivered;
        };
        app.platform.clock.wait_until(lock, v.changed, deadline,
                                      [&] { return !quiet() || (marks().settled && v.pending == 0); });
        // Tested again because the deadline also ends the wait, and then the session may be quiet
        // but not settled, which files nothing.
        if (quiet() && marks().settled && v.pending == 0) {
            raise_locked(SessionOutcome::NothingHeard);
            nothing_left = true;
            cleanup = marks().cleanup_emptied;
        }
    }
    if (!nothing_left) return;
    // Filed after the lock is released, because file_session_row raises the verdict and takes the
    // same lock again.
    file_session_row(app, session_id, cleanup ? Absence{std::string(CLEANUP_EMPTIED)} : Absence{});
}

std::optional<SessionOutcome> settled_outcome(App& app, uint64_t session_id, platform::MonoTime deadline) {
    auto& v = app.get<DeliveryVerdict>();
    std::unique_lock lock(v.mu);
    app.platform.clock.wait_until(lock, v.changed, deadline,
                                  [&] { return v.session_id != session_id || v.pending == 0; });
    if (v.session_id != session_id) return std::nullopt;
    if (v.pending == 0) return marks().severity;
    ZLOG_WARN(TARGET,
              "verdict: session {} still has {} undecided delivery(ies) past the wait — reporting Unconfirmed "
              "(settled outcome so far was {})",
              session_id, v.pending, debug_name(marks().severity));
    // Past the deadline the undecided deliveries count as at least Unconfirmed: NothingHeard (1)
    // becomes Unconfirmed (3), while Problem (4) stays.
    return std::max(marks().severity, SessionOutcome::Unconfirmed);
}

}  // namespace zelmapp::verdict

namespace zelmapp::seam {
// Clears the marks only; the session id and pending count in DeliveryVerdict stay as they are.
void reset_verdict_marks() { verdict::marks() = verdict::Marks{}; }
}  // namespace zelmapp::seam

namespace zelmapp::failwin {

void present(App&, bool) {}

void present_on_main_thread(App& app, uint64_t session_id, StopReason reason, verdict::SessionOutcome outcome) {
    bool queued;
    {
        // StartGate is held only for this look at the queue, so the hook and the sound cue run
        // without it.
        std::lock_guard gate(app.get<StartGate>().mu);
        queued = machine::queued_behind(app, session_id);
    }
    // The pill shows the result only while no newer session owns it.
    const bool newest = app.get<SessionId>().value.load() == session_id;
    if (auto& hook = seam::hooks().present_result) hook(app, session_id, reason, outcome);
    if (newest && !queued) machine::emit_sound_cue(app, "done", session_id);
}

}  // namespace zelmapp::failwin

namespace zelmapp::inject {

void emit_inject_error(App& app, uint64_t session_id, const std::string& error) {
    nlohmann::json payload{{"session_id", session_id}, {"error", error}};
    (void)app.platform.framework.emit("zelmapp://inject-error", payload);
}

}  // namespace zelmapp::inject

namespace zelmapp::history {

void file_error_row_detail(App& app, uint64_t session_id, const std::string& sentence, const std::string& detail) {
    verdict::raise(app, session_id, verdict::SessionOutcome::Problem);
    if (auto& hook = seam::hooks().error_row) hook(app, session_id, sentence, detail);
}

}  // namespace zelmapp::history
