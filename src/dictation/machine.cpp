// The state value, the guarded and the unconditional change, the entry
// actions common to every change and the thinking entry.
#include "base/guarded.h"
#include "dictation/machine.h"
#include "history/new_entry.h"
#include "shell/guarded_state.h"

#include <nlohmann/json.hpp>

#include "audio/convert16k.h"
#include "audio/state.h"
#include "recognition/transcribe.h"
#include "delivery/verdict.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "dictation/polished.h"
#include "pill/pill.h"
#include "pill/failure_window.h"
#include "dictation/links.h"

namespace zelmapp::machine {
namespace {

// Goes into the error row of the session whose thread could not be started.
constexpr const char* STT_REFUSED = "The system refused a new thread, so that recording couldn't be transcribed.";

// Takes the running listen session (holding AudioSession while it joins the
// worker) and answers its whole recording, with the scores the worker kept.
worker::Recorded take_recording(App& app, bool expect_session) {
    auto& audio_session = app.get<AudioSession>();
    std::lock_guard lock(audio_session.mu);
    auto session = std::move(audio_session.session);
    if (!session) {
        // Only a change out of listening promises a session, so only then is its absence logged.
        // The empty recording returned here ends up in run_transcription, which settles it as a
        // recording without samples.
        if (expect_session) ZLOG_WARN(TARGET, "on_enter_thinking: expected an active ListenSession");
        return {};
    }
    // Take the scores handle before the session is moved into stop_listen_session. The scores
    // behind it are read only after that call, when the worker has been joined and can no longer
    // add to them.
    const auto scores = session->recording_scores;
    worker::Recorded recorded(audio::stop_listen_session(std::move(*session)));
    if (scores) recorded.scores = audio::take_scores(*scores);
    return recorded;
}

// Moves the machine to idle after a refused worker thread, when it is not
// idle already. Runs under whatever the caller of the thinking entry holds.
void fall_back_to_idle(App& app) {
    AppState previous;
    {
        auto& holder = app.get<StateHolder>();
        std::lock_guard lock(holder.mu);
        previous = holder.state;
        // Whoever stored idle also runs its entry actions; going on from here would run them a
        // second time.
        if (previous == AppState::Idle) return;
        holder.state = AppState::Idle;
    }
    // Called with the state lock released. This is a nested enter_state, inside the one that was
    // entering thinking, and it does the whole idle entry, announcement and queued start included.
    enter_state(app, previous, AppState::Idle, app.get<SessionId>().value.load());
}

// The thinking entry. False when it ended the session instead (no worker
// thread): the announcements of thinking are then skipped.
bool on_enter_thinking(App& app, AppState old_state, uint64_t machine_session) {
    // The closure holds a pointer to the recording, so copying the closure never copies the
    // samples. The worker moves them out when it runs.
    auto recording = std::make_shared<worker::Recorded>(take_recording(app, old_state == AppState::Listening));
    ZLOG_INFO(TARGET, "thinking: transcribing {} samples ({:.2f}s)", recording->samples.size(),
              static_cast<double>(recording->samples.size()) / audio::TARGET_RATE);

    const auto routed = read_state(app, &SessionRoutingState::session_id);
    if (!routed)
        ZLOG_WARN(TARGET,
                  "on_enter_thinking: no session routing snapshot — falling back to the machine's current session id");
    // The routed id wins over the machine's: with 7 in the routing state and 8 from the caller,
    // the transcription, its rows and its verdict all go to 7.
    const uint64_t session_id = routed.value_or(machine_session);

    std::optional<transcribe::LoadedModel> model;
    // The model is picked now and travels with the recording. Without a Transcriber it stays
    // empty, and the worker then files the error row for a missing model.
    if (app.state.contains<transcribe::Transcriber>()) model = transcribe::loaded_model(app.get<transcribe::Transcriber>());

    // The worker may run before spawn returns, and may even reach typing before this thread
    // announces thinking; announce_state copes with that. Session id and model are captured by
    // value because this call returns long before the worker is done.
    auto spawned = app.platform.threads.spawn(worker::STT_THREAD, 0, [&app, recording, model, session_id] {
        app.get<DictationLinks>().transcription(app, std::move(*recording), model, session_id);
    });
    if (spawned) return true;

    ZLOG_ERROR(TARGET, "could not spawn the STT worker ({})", spawned.error().code);
    // No worker will settle this session, so it is done here: the row, then the verdict, then
    // idle. False tells enter_state to stop, since any change to idle has been announced by the
    // nested call.
    verdict::file_error_row_detail(app, session_id, STT_REFUSED);
    verdict::mark_settled(app.get<DeliveryVerdict>(), session_id);
    fall_back_to_idle(app);
    return false;
}

// Everything but thinking and typing maps to Finalizing. Listening never asks for a phase, as its
// entry turns the pill's announcement off, so in practice that means idle.
pill::SessionPhase phase_of(AppState state) {
    switch (state) {
        case AppState::Thinking: return pill::SessionPhase::Transcribing;
        case AppState::Typing: return pill::SessionPhase::Typing;
        default: break;
    }
    return pill::SessionPhase::Finalizing;
}

// The new state told to the pill, the pages and the tray, one change at a
// time. The worker started by the thinking entry may already have moved on to
// typing, and said so; thinking told after that would leave the pages showing
// "Transcribing…" while the text is typed.
void announce_state(App& app, AppState new_state, uint64_t session_id, bool tell_pill) {
    auto& holder = app.get<StateHolder>();
    std::lock_guard announcing(holder.announce_mu);
    // The state is read after announce_mu is taken. Read before it, the test could pass, then wait
    // while the worker announces typing, and thinking would still be told last.
    if (new_state == AppState::Thinking && Guarded(holder).read(&StateHolder::state) != AppState::Thinking) return;
    if (tell_pill)
        app.get<DictationLinks>().pill_apply(app, pill::PillEvent::session_closing(session_id, phase_of(new_state)));

    nlohmann::json payload{{"state", app_state_name(new_state)}, {"session_id", session_id}};
    // A failed emit is only logged, so the tray tooltip still follows the state.
    if (auto sent = app.platform.framework.emit("zelmapp://state", payload); !sent)
        ZLOG_WARN(TARGET, "failed to emit state event: {}", sent.error().code);

    app.get<DictationLinks>().tray_tooltip(app, tray_tooltip(new_state));
}

}  // namespace

std::string_view tray_tooltip(AppState state) {
    switch (state) {
        case AppState::Listening: return "ZelmApp — Listening…";
        case AppState::Thinking: return "ZelmApp — Transcribing…";
        case AppState::Typing: return "ZelmApp — Typing…";
        case AppState::Idle: break;
    }
    return "ZelmApp — Ready";
}

AppState current_state(App& app) {
    // A snapshot that another thread may outdate at once. To act on a state, use try_transition,
    // which tests and stores under one lock.
    return read_state(app, &StateHolder::state);
}

bool model_loaded(App& app) {
    if (!app.state.contains<transcribe::Transcriber>()) return false;
    return transcribe::loaded_model(app.get<transcribe::Transcriber>()).has_value();
}

void log_without_model(App& app, std::string_view refused) {
    // Starts as "loading", which is what gets logged when no Transcriber is registered yet. An
    // empty answer from model_absence takes the same branch.
    std::optional<transcribe::ModelAbsence> absence = transcribe::ModelAbsence{true, {}};
    if (app.state.contains<transcribe::Transcriber>()) absence = transcribe::model_absence(app.get<transcribe::Transcriber>());
    if (!absence || absence->loading)
        ZLOG_INFO(TARGET, "{} — Whisper model still loading", refused);
    else
        ZLOG_INFO(TARGET, "{} — no speech model is loaded: {}", refused, absence->reason);
}

void log_refusal(AppState from, AppState to) {
    ZLOG_DEBUG(TARGET, "state: {} → {} skipped — no longer in {}", app_state_name(from), app_state_name(to),
               app_state_name(from));
}

std::optional<AppState> try_transition(App& app, AppState from, AppState to, StopReason reason,
                                       uint32_t trailing_silence_ms) {
    {
        auto& holder = app.get<StateHolder>();
        std::lock_guard lock(holder.mu);
        // Test and store share one lock hold, so of two racing stops from listening to thinking
        // the first stores thinking and the second finds the state changed and gets none. Entry
        // actions therefore run once per change.
        if (holder.state != from || holder.state == to) return std::nullopt;
        holder.state = to;
    }
    const uint64_t session_id = app.get<SessionId>().value.load();
    // Reason and silence must be stored before enter_state: the thinking entry starts a thread
    // that reads the silence. Keep leaves the last reason as it was, while the silence is
    // overwritten each time, so 0 clears an earlier session's value.
    if (reason != StopReason::Keep) with_state<LastStopReason>(app, [&](auto& last) { last.reason = reason; });
    with_state<SessionTrailingSilenceMs>(app, [&](auto& trailing) { trailing.ms = trailing_silence_ms; });
    enter_state(app, from, to, session_id);
    return from;
}

std::optional<AppState> stop_and_log(App& app, AppState from, AppState to, StopReason reason) {
    auto applied = try_transition(app, from, to, reason, 0);
    if (!applied) log_refusal(from, to);
    return applied;
}

void set_state(App& app, AppState to) {
    AppState previous;
    {
        auto& holder = app.get<StateHolder>();
        std::lock_guard lock(holder.mu);
        // Setting the current state again does nothing, so a late finish of the worker is harmless
        // once the machine is idle. From any other state the change is made without asking which
        // one it was, and the entry actions run on the calling thread.
        if (holder.state == to) return;
        previous = holder.state;
        holder.state = to;
    }
    enter_state(app, previous, to, app.get<SessionId>().value.load());
}

// The caller has already stored the new state and released the state lock; this only runs what
// follows from the change.
void enter_state(App& app, AppState old_state, AppState new_state, uint64_t session_id) {
    ZLOG_INFO(TARGET, "state: {} → {}", app_state_name(old_state), app_state_name(new_state));

    if (old_state == AppState::Listening)
        with_state<SessionEnd>(app, [&](auto& end) {
            // The first end time noted is kept.
            if (!end.at) end.at = app.platform.clock.now();
        });
    if (new_state != AppState::Idle) failwin::present(app, true);

    bool tell_pill = true;
    switch (new_state) {
        case AppState::Listening:
            on_enter_listening(app);
            // The id passed in was read before the session was opened. Reading it again makes the
            // announcement carry the id that holds after on_enter_listening.
            session_id = app.get<SessionId>().value.load();
            tell_pill = false;  // the opening told the pill itself
            break;
        case AppState::Thinking:
            if (!on_enter_thinking(app, old_state, session_id)) return;
            break;
        case AppState::Typing: break;
        case AppState::Idle: on_enter_idle(app, session_id); break;
    }

    announce_state(app, new_state, session_id, tell_pill);

    if (new_state != AppState::Idle) return;
    with_state<TypingLinger>(app, [](auto& linger) { linger.active = false; });
    // From here on only idle is handled. A dictation queued behind the session that just ended is
    // started after idle has been announced, so the pages hear of the end before the next start.
    if (!queued_behind(app, session_id)) return;
    auto spawned = app.platform.threads.spawn(QUEUED_START_THREAD, 0,
                                              [&app, session_id] { post_queued_start(app, session_id); });
    if (!spawned) {
        // Nothing else in this entry would start the queued dictation, so it is cancelled rather
        // than left waiting.
        ZLOG_ERROR(TARGET, "could not spawn the queued-start thread — cancelling the queued dictation");
        cancel_queued_dictation(app, session_id);
    }
}

AppState stop_target_state(App& app) {
    std::optional<DictationMode> mode;
    // The mode fixed for the session counts; the general setting is used only when the session has
    // none.
    mode = read_state(app, &SessionDictationMode::mode);
    if (!mode) {
        mode = read_state(app, &DictationModeState::mode);
    }
    bool segment_sent = false;
    {
        auto& handoff = app.get<SegmentHandoff>();
        std::lock_guard lock(handoff.mu);
        // A hand-off left from another session is ignored. For the current one, asking has an
        // effect: it marks the stop as decided, under the same lock hold that reads segment_sent.
        // Call this only when really stopping.
        if (handoff.session_id == app.get<SessionId>().value.load()) {
            handoff.stop_decided = true;
            segment_sent = handoff.segment_sent;
        }
    }
    // Instant leads to idle, and so does any mode once a segment was sent. Flow with no segment
    // sent leads to thinking, where the whole recording is transcribed.
    return (segment_sent || *mode == DictationMode::Instant) ? AppState::Idle : AppState::Thinking;
}

void emit_sound_cue(App& app, std::string_view cue, uint64_t session_id) {
    if (!app.get<SoundsEnabled>().enabled.load()) return;
    nlohmann::json payload{{"cue", cue}, {"session_id", session_id}};
    if (auto sent = app.platform.framework.emit("zelmapp://sound-cue", payload); !sent)
        ZLOG_WARN(TARGET, "failed to emit sound cue: {}", sent.error().code);
}

}  // namespace zelmapp::machine
