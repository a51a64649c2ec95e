// What a press of the dictation shortcut means at each moment, the Stop and
// Cancel requests, the queued dictation and the "Not typed" linger.
#include "audio/mic_test.h"
#include "audio/state.h"
#include "delivery/inject.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "pill/pill.h"
#include "recognition/transcribe.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/guarded_state.h"
#include "updater/state.h"

namespace zelmapp::machine {
namespace {

using pill::PillEvent;

// `after` is the session the queued dictation waits behind; it has no id of its own until it
// opens.
void tell_queued(App& app, uint64_t after, bool queued) {
    app.get<DictationLinks>().pill_apply(app, PillEvent::queued_next(after, queued));
}

// Drops a queued dictation taken out of the queue: its recording is discarded.
void drop_queued(App& app, std::shared_ptr<QueuedStart> queued, const char* line) {
    ZLOG_INFO(TARGET, "{}", line);
    // Reads queued, so it has to come before the reset. Callers have already moved the pointer out
    // of the queue and released its lock, so the pill is told outside that lock.
    tell_queued(app, queued->after, false);
    queued.reset();
}

constexpr const char* SECOND_PRESS = "second press while queued — the queued dictation is cancelled";
constexpr const char* QUEUED_CANCELLED = "queued dictation cancelled — its audio is discarded";

bool lease_held(App& app) { return app.get<InstallLease>().held.load(); }

// A press that cannot start for want of a model: logged, and the pill's face
// (which the press has just expanded) says why: still loading, or the reason
// no model is there. The pill is summoned, as a tray click does, so that the
// reason is on the screen also when the pill rests hidden.
void refuse_without_model(App& app) {
    log_without_model(app, "trigger ignored");
    // Starts as still loading, which stands while no Transcriber is registered. If model_absence
    // returns nothing, no reason is sent, but the pill is still summoned.
    std::optional<transcribe::ModelAbsence> absence = transcribe::ModelAbsence{true, {}};
    if (app.state.contains<transcribe::Transcriber>()) absence = transcribe::model_absence(app.get<transcribe::Transcriber>());
    auto& links = app.get<DictationLinks>();
    if (absence && !absence->loading)
        links.pill_apply(app, PillEvent::start_changed(pill::StartAvailability::Unavailable, absence->reason));
    else if (absence)
        links.pill_apply(app, PillEvent::start_changed(pill::StartAvailability::ModelLoading));
    links.pill_apply(app, PillEvent::of(PillEvent::Kind::Summon));
}

// Opens the next dictation's microphone now and queues it behind the current
// session. Caller holds StartGate and QueuedDictation.
void queue_next(App& app, std::shared_ptr<QueuedStart>& slot, AppState state, uint64_t current) {
    audio::stop_mic_test(app);
    std::optional<std::string> device;
    device = read_state(app, &SelectedMic::name);
    const platform::MonoTime queued_at = app.platform.clock.now();
    auto ends = audio::make_queued_args_channel();
    auto listen = std::make_shared<audio::ListenSession>();
    auto receiver = ends.receiver;
    auto spawned = audio::spawn_listen_thread(app, *listen, [&app, receiver, device, queued_at] {
        return audio::run_queued_dictation(app, receiver, device, queued_at);
    });
    // The slot stays empty and no queued dictation is announced; the running session goes on.
    if (!spawned) {
        ZLOG_ERROR("zelmapp_lib::audio", "audio: could not spawn the queued-dictation thread ({})", spawned.error().code);
        return;
    }
    auto queued = std::make_shared<QueuedStart>();
    queued->target = find_target(app);
    queued->handover.emplace(std::move(ends.sender));
    queued->listen = std::move(listen);
    queued->queued_at = queued_at;
    queued->after = current;
    slot = std::move(queued);
    ZLOG_INFO(TARGET, "press while session {} is {} — next dictation queued, its microphone is open", current,
              app_state_name(state));
    tell_queued(app, current, true);
}

// Why a stop or cancel request ended nothing.
std::string_view ignored_because(AppState state) {
    // Callers ask only after their test failed, so Listening here means that the filter didn't
    // match the session id.
    if (state == AppState::Listening) return "the session it named is no longer the one recording";
    return app_state_name(state);
}

}  // namespace

bool queued_behind(App& app, uint64_t session_id) {
    return with_state<QueuedDictation>(
        app, [&](auto& queue) { return queue.queued && queue.queued->after == session_id; });
}

// Called with StartGate held, which also keeps an update install from beginning between the lease
// check and the transition. True means that the session was opened; on false, run_queued_start
// discards the queued dictation.
bool start_from_idle(App& app) {
    if (!model_loaded(app)) {
        refuse_without_model(app);
        return false;
    }
    if (lease_held(app)) {
        ZLOG_INFO(TARGET, "trigger ignored — an update is being installed");
        return false;
    }
    return try_transition(app, AppState::Idle, AppState::Listening, StopReason::Explicit, 0).has_value();
}

// A waiting dictation is dropped by the press whatever the state. Otherwise Listening stops, Idle
// starts, and Thinking or Typing queues the next dictation, except during the linger, which is cut
// short. The first state read is made without StartGate, so the busy branch reads it again under
// the gate.
void handle_trigger(App& app) {
    app.get<DictationLinks>().pill_apply(app, PillEvent::of(PillEvent::Kind::ShortcutPressed));
    auto& start_gate = app.get<StartGate>();
    {
        std::shared_ptr<QueuedStart> queued;
        {
            std::lock_guard gate(start_gate.mu);
            auto& queue = app.get<QueuedDictation>();
            std::lock_guard lock(queue.mu);
            // Moved out under both locks; they are released at the end of this block, before
            // drop_queued tells the pill.
            queued = std::move(queue.queued);
        }
        if (queued) return drop_queued(app, std::move(queued), SECOND_PRESS);
    }

    const AppState state = current_state(app);
    if (state == AppState::Listening) {
        stop_and_log(app, AppState::Listening, stop_target_state(app), StopReason::Explicit);
        return;
    }
    if (state == AppState::Idle) {
        if (!model_loaded(app)) {
            refuse_without_model(app);
            return;
        }
        std::lock_guard gate(start_gate.mu);
        if (lease_held(app)) {
            ZLOG_INFO(TARGET, "trigger ignored — an update is being installed");
            return;
        }
        if (!try_transition(app, AppState::Idle, AppState::Listening, StopReason::Explicit, 0))
            log_refusal(AppState::Idle, AppState::Listening);
        return;
    }

    // Thinking or typing.
    std::lock_guard gate(start_gate.mu);
    // Declared outside the block so that the pointer outlives the queue's lock and is dropped
    // after its release.
    std::shared_ptr<QueuedStart> dropped;
    {
        auto& queue = app.get<QueuedDictation>();
        std::unique_lock lock(queue.mu);
        const AppState now = current_state(app);
        const uint64_t current = app.get<SessionId>().value.load();
        bool lingering;
        // The id must be the current session's, or a linger record left by an earlier session
        // would be taken for this one.
        lingering = with_state<TypingLinger>(
            app, [&](auto& linger) { return linger.active && linger.session_id == current; });
        if (now == AppState::Idle) {
            // Opening a session may take SessionGate, which the lock order puts beside
            // QueuedDictation, not inside it, so the queue's lock is released first.
            lock.unlock();
            start_from_idle(app);
            return;
        }
        // A session began since the first read; a stop now would cut it off at its start, so the
        // press does nothing.
        if (now == AppState::Listening) return;
        if (now == AppState::Typing && lingering) {
            lock.unlock();
            ZLOG_INFO(TARGET, "press during the \"Not typed\" sentence — ending it and starting a new dictation");
            if (try_transition(app, AppState::Typing, AppState::Idle, StopReason::Keep, 0)) start_from_idle(app);
            return;
        }
        if (queue.queued) {
            dropped = std::move(queue.queued);
        } else {
            // The queue's lock stays held from the test to the filling of the slot, so two presses
            // can't both open a microphone.
            queue_next(app, queue.queued, now, current);
            return;
        }
    }
    drop_queued(app, std::move(dropped), SECOND_PRESS);
}

// Removes the dictation only if it waits behind the given session: with one queued behind 7, a
// call for 6 does nothing. It doesn't take StartGate, since run_queued_start calls it with that
// gate held.
void cancel_queued_dictation(App& app, uint64_t after) {
    std::shared_ptr<QueuedStart> queued;
    {
        auto& queue = app.get<QueuedDictation>();
        std::lock_guard lock(queue.mu);
        if (!queue.queued || queue.queued->after != after) return;
        queued = std::move(queue.queued);
    }
    drop_queued(app, std::move(queued), QUEUED_CANCELLED);
}

// The gate covers both the test and the stop, so no new dictation starts in between. A request
// naming session 4 while 5 records is ignored.
void request_stop(App& app, std::string_view origin, SessionFilter filter) {
    std::lock_guard gate(app.get<StartGate>().mu);
    const AppState state = current_state(app);
    if (state == AppState::Listening && filter.matches(app.get<SessionId>().value.load())) {
        ZLOG_INFO(TARGET, "explicit stop requested from {}", origin);
        stop_and_log(app, AppState::Listening, stop_target_state(app), StopReason::Explicit);
        return;
    }
    ZLOG_DEBUG(TARGET, "stop_listening ignored — {}", ignored_because(state));
}

void request_cancel(App& app, std::string_view origin, SessionFilter filter) {
    // A cancel that names a session leaves the queue alone; an unfiltered one clears it in every
    // state, even if the request is then ignored below.
    if (filter.kind == SessionFilter::Kind::Any) {
        std::shared_ptr<QueuedStart> queued;
        queued = with_state<QueuedDictation>(app, [](auto& queue) { return std::move(queue.queued); });
        if (queued) drop_queued(app, std::move(queued), QUEUED_CANCELLED);
    }
    std::lock_guard gate(app.get<StartGate>().mu);
    const AppState state = current_state(app);
    if (state == AppState::Listening && filter.matches(app.get<SessionId>().value.load())) {
        ZLOG_INFO(TARGET, "cancel requested from {} — discarding unsent audio", origin);
        stop_and_log(app, AppState::Listening, AppState::Idle, StopReason::Cancel);
        return;
    }
    ZLOG_DEBUG(TARGET, "cancel_listening ignored — {}", ignored_because(state));
}

// Shows why a text wasn't typed, then ends the session or keeps it in Typing for the linger. A
// waiting dictation skips the linger so that it can start at once.
void announce_and_finish(App& app, uint64_t session_id, const std::string& sentence) {
    app.get<DictationLinks>().pill_apply(app, PillEvent::issue_raised(sentence, session_id));
    inject::emit_inject_error(app, session_id, sentence);

    bool queued;
    queued = read_state(app, &QueuedDictation::queued) != nullptr;
    if (queued) {
        verdict::mark_settled(app.get<DeliveryVerdict>(), session_id);
        stop_and_log(app, AppState::Typing, AppState::Idle, StopReason::Keep);
        return;
    }
    {
        // Recorded before the thread starts, so a press that comes at once already finds the
        // linger in handle_trigger.
        auto& linger = app.get<TypingLinger>();
        std::lock_guard lock(linger.mu);
        linger.active = true;
        linger.session_id = session_id;
    }
    auto spawned = app.platform.threads.spawn(LINGER_THREAD, 0, [&app, session_id] { end_typing_linger(app, session_id); });
    if (!spawned) {
        ZLOG_ERROR(TARGET, "could not spawn the inject-error linger thread");
        verdict::mark_settled(app.get<DeliveryVerdict>(), session_id);
        set_state(app, AppState::Idle);
    }
    verdict::mark_settled(app.get<DeliveryVerdict>(), session_id);
}

void post_queued_start(App& app, uint64_t ended_session) {
    auto posted = app.platform.framework.post_to_main([&app, ended_session] { run_queued_start(app, ended_session); });
    if (posted) return;
    ZLOG_ERROR(TARGET, "could not post the queued start ({}) — cancelling the queued dictation", posted.error().code);
    // Left in the queue, it would wait for a start that isn't coming, so it is discarded.
    cancel_queued_dictation(app, ended_session);
}

void run_queued_start(App& app, uint64_t ended_session) {
    std::unique_lock gate(app.get<StartGate>().mu);
    // A press or a cancel may have emptied the queue after this call was posted.
    if (!queued_behind(app, ended_session)) return;
    // The entry stays queued; the next press of the shortcut finds it first and drops it.
    if (current_state(app) != AppState::Idle) {
        ZLOG_ERROR(TARGET, "queued start found the machine busy with its queue still waiting — left for the user");
        return;
    }
    ZLOG_INFO(TARGET, "starting the queued dictation");
    if (!start_from_idle(app)) cancel_queued_dictation(app, ended_session);
}

void end_typing_linger(App& app, uint64_t session_id) {
    // The program's end settles the session itself.
    if (!end_pause(app, TYPING_LINGER)) return;
    auto posted = app.platform.framework.post_to_main([&app, session_id] { finish_typing_linger(app, session_id); });
    if (posted) return;
    ZLOG_ERROR(TARGET, "could not post the end of the \"Not typed\" linger; ending it here");
    if (app.get<SessionId>().value.load() == session_id)
        stop_and_log(app, AppState::Typing, AppState::Idle, StopReason::Keep);
}

void finish_typing_linger(App& app, uint64_t session_id) {
    std::lock_guard gate(app.get<StartGate>().mu);
    // Between the pause and this call a press may have ended the linger and opened a new session:
    // with 5 lingering and 6 now current, 6 must not be touched.
    if (app.get<SessionId>().value.load() != session_id) return;
    stop_and_log(app, AppState::Typing, AppState::Idle, StopReason::Keep);
}

}  // namespace zelmapp::machine
