// The idle entry's own work and the finishing thread: the machine is idle at
// once, while the ended dictation's words may still be on their way.
#include <algorithm>

#include "audio/state.h"
#include "dictation/filing.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "pill/failure_window.h"
#include "pill/pill.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::machine {

namespace {

// Main thread: the session's result on the pill, then the done cue.
void present_result_on_main_thread(App& app, uint64_t session_id, StopReason reason, SessionOutcome outcome) {
    bool queued;
    {
        std::lock_guard gate(app.get<StartGate>().mu);
        queued = queued_behind(app, session_id);
    }
    // The pill shows the result only while no newer session owns it.
    const bool newest = app.get<SessionId>().value.load() == session_id;
    app.get<DictationLinks>().present_result(app, session_id, reason, outcome);
    if (newest && !queued) emit_sound_cue(app, "done", session_id);
    if (!newest || queued) return;
    // The card comes up one loop turn after the pill shows the result, and
    // never while a dictation could start between the decision and the show.
    auto posted = app.platform.framework.post_to_main([&app] {
        std::lock_guard gate(app.get<StartGate>().mu);
        failwin::show_after_result(app);
    });
    if (!posted)
        ZLOG_WARN("zelmapp_lib::failwin", "failwin: could not reach the main thread to show the recovery window ({})",
                  posted.error().code);
}

}  // namespace

void remember_cancelled(App& app, uint64_t session_id) {
    auto& cancelled = app.get<CancelledSessions>();
    std::lock_guard lock(cancelled.mu);
    if (cancelled.ids.size() < CancelledSessions::CAPACITY) {
        cancelled.ids.push_back(session_id);
        cancelled.write_pos = cancelled.ids.size() % CancelledSessions::CAPACITY;
        return;
    }
    cancelled.ids[cancelled.write_pos] = session_id;
    cancelled.write_pos = (cancelled.write_pos + 1) % CancelledSessions::CAPACITY;
}

bool is_cancelled(App& app, uint64_t session_id) {
    return with_state<CancelledSessions>(app, [&](auto& cancelled) {
        return std::find(cancelled.ids.begin(), cancelled.ids.end(), session_id) != cancelled.ids.end();
    });
}

void on_enter_idle(App& app, uint64_t session_id) {
    StopReason reason;
    reason = read_state(app, &LastStopReason::reason);
    {
        // AudioSession stays locked while the worker is joined; the worker never waits for it.
        auto& audio_session = app.get<AudioSession>();
        std::lock_guard lock(audio_session.mu);
        if (auto session = std::move(audio_session.session)) {
            // The drain flag outlives the session, which the stop below consumes.
            const auto drain = session->drain;
            if (reason == StopReason::Cancel) {
                ZLOG_DEBUG(TARGET, "on_enter_idle: cancelling ListenSession (discard unsent)");
                remember_cancelled(app, session_id);
                (void)audio::cancel_listen_session(std::move(*session));
            } else {
                ZLOG_DEBUG(TARGET, "on_enter_idle: stopping ListenSession (flush final chunk)");
                (void)audio::stop_listen_session(std::move(*session));
            }
            if (!drain || !drain->load()) {
                // A closed channel gives the marker back; dropping it releases its hold.
                auto sender = app.get<DictationLinks>().chunk_sender(app);
                auto marker = verdict::add_pending_delivery(app, session_id);
                (void)sender.send(marker);
            }
        }
    }
    auto spawned = app.platform.threads.spawn(FINISH_THREAD, 0,
                                              [&app, session_id, reason] { overlay_finish(app, session_id, reason); });
    if (!spawned) {
        ZLOG_ERROR(TARGET, "could not spawn the overlay-finish thread ({}) — releasing the pill immediately",
                   spawned.error().code);
        app.get<DictationLinks>().pill_apply(app, pill::PillEvent::session_released(session_id));
    }
}

void overlay_finish(App& app, uint64_t session_id, StopReason reason) {
    verdict::drain_reports(app);
    auto outcome = verdict::finish_waits(app, session_id, app.platform.clock.now());
    if (outcome == SessionOutcome::Delivered) worker::count_delivered_session(app, session_id);
    // The session's decodes are over and their buffers freed: give the memory back.
    app.platform.system.release_free_memory();
    if (!outcome) {
        ZLOG_DEBUG(TARGET, "overlay-finish: session {} is no longer the one the pill describes, skip finishing emit",
                   session_id);
        return;
    }
    if (current_state(app) != AppState::Idle || app.get<SessionId>().value.load() != session_id) {
        ZLOG_DEBUG(TARGET, "overlay-finish: session {} no longer owns the pill, skip finishing emit", session_id);
        return;
    }
    const SessionOutcome result = *outcome;
    auto posted = app.platform.framework.post_to_main(
        [&app, session_id, reason, result] { present_result_on_main_thread(app, session_id, reason, result); });
    if (!posted) {
        ZLOG_ERROR(TARGET, "overlay-finish: could not reach the main thread ({}) — releasing the pill",
                   posted.error().code);
        app.get<DictationLinks>().pill_apply(app, pill::PillEvent::session_released(session_id));
    }
}

}  // namespace zelmapp::machine
