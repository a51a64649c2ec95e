// The session state machine: idle, listening, thinking, typing. Every start,
// stop and cancel goes through the one guarded transition; each change runs
// its entry actions in a fixed order and is announced to the pages
// (zelmapp://state), the pill and the tray tooltip.
//
// Threads: the shortcut, the commands, the tray and posted closures run on
// the main thread; the Polished worker calls set_state and
// announce_and_finish on its own thread. Lock order: StartGate, then
// SessionGate or QueuedDictation, then the small locks one at a time.
// StateHolder's lock is held only for its compare-and-store.
//
// The main thread never waits on SessionGate: a delivery holds it for its
// whole run, so a session opened on the main thread while a delivery runs
// publishes its capture without the gate, in an order that keeps the
// delivering session's capture findable (session_open.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/threads.h"
#include "dictation/listen.h"
#include "dictation/state.h"
#include "delivery/verdict.h"
#include "transforms/powermode.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::machine {

inline constexpr const char* TARGET = "zelmapp_lib::machine";
inline constexpr const char* QUEUED_START_THREAD = "zelmapp-queued-start";
inline constexpr const char* LINGER_THREAD = "zelmapp-inject-error-delay";
inline constexpr const char* FINISH_THREAD = "zelmapp-overlay-finish";
inline constexpr std::chrono::seconds TYPING_LINGER{4};

// "ZelmApp — Ready", "ZelmApp — Listening…", …
std::string_view tray_tooltip(AppState state);

// ---- the machine (machine.cpp) ----

// The guarded change: applied only when the machine is in `from` and `to`
// differs; answers `from` when applied, none when refused.
std::optional<AppState> try_transition(App& app, AppState from, AppState to, StopReason reason,
                                       uint32_t trailing_silence_ms);
// The unconditional change of the Polished worker and the linger.
void set_state(App& app, AppState to);
void enter_state(App& app, AppState old_state, AppState new_state, uint64_t session_id);
// Where a stop of the current session leads: thinking or idle.
AppState stop_target_state(App& app);
void emit_sound_cue(App& app, std::string_view cue, uint64_t session_id);
// try_transition with no trailing silence, logging a refusal.
std::optional<AppState> stop_and_log(App& app, AppState from, AppState to, StopReason reason);
void log_refusal(AppState from, AppState to);
AppState current_state(App& app);
bool model_loaded(App& app);
// The line for a start refused because no model is loaded: still loading, or
// none could be (with the status's reason). `refused` names the request.
void log_without_model(App& app, std::string_view refused);

// ---- opening a session (session_open.cpp) ----

// The target found for a dictation: the classification, the window facts of
// the foreground when it is the target, and where the target came from.
struct FoundTarget {
    powermode::WindowClassification foreground;  // what was in front
    powermode::TargetKind target;
    Aim aim = Aim::Observed;
    std::optional<platform::WindowId> root;
    std::optional<platform::WindowId> focus;
    std::optional<uint32_t> process_id;
    uint64_t generation = 0;  // the last-foreground memory's, at the snapshot
};

// Refreshes the last-foreground memory with the current foreground and
// chooses between the two: the memory only when the pill or the taskbar is in front.
FoundTarget last_foreground(App& app, const powermode::WindowClassification& current,
                            std::optional<platform::WindowId> root, powermode::WindowRelation relation);
// A snapshot of the foreground and the target it gives.
FoundTarget find_target(App& app);
// Whether a lower-cased program file name is one of the terminal programs.
bool is_terminal(std::string_view exe);
// The capture of a session with this target under the current settings.
SessionCapture build_capture(App& app, uint64_t session_id, const FoundTarget& found);
void on_enter_listening(App& app);
// The capture of `session_id`: CaptureApp's when it is that session's, else
// the one SessionHandover kept from the session before; none otherwise.
std::optional<SessionCapture> capture_for_session(App& app, uint64_t session_id);

// ---- triggers, the queue and the linger (triggers.cpp) ----


// Which session a stop or cancel request is for.
struct SessionFilter {
    enum class Kind : uint8_t { Any, Session, None };
    Kind kind = Kind::None;
    uint64_t session_id = 0;

    static SessionFilter any() { return {Kind::Any, 0}; }
    static SessionFilter none() { return {Kind::None, 0}; }
    static SessionFilter session(uint64_t id) { return {Kind::Session, id}; }
    bool matches(uint64_t current) const { return kind == Kind::Any || (kind == Kind::Session && session_id == current); }
};

inline constexpr std::string_view ORIGIN_PILL = "overlay pill";
inline constexpr std::string_view ORIGIN_TRAY = "tray menu";

void handle_trigger(App& app);
// Caller holds StartGate.
bool start_from_idle(App& app);
void cancel_queued_dictation(App& app, uint64_t after);
void request_stop(App& app, std::string_view origin, SessionFilter filter);
void request_cancel(App& app, std::string_view origin, SessionFilter filter);
void announce_and_finish(App& app, uint64_t session_id, const std::string& sentence);
void post_queued_start(App& app, uint64_t ended_session);
void run_queued_start(App& app, uint64_t ended_session);
void end_typing_linger(App& app, uint64_t session_id);
void finish_typing_linger(App& app, uint64_t session_id);
// Whether a dictation is queued behind `session_id` (QueuedDictation's lock only).
bool queued_behind(App& app, uint64_t session_id);

// ---- ending a session (session_end.cpp) ----

// The idle entry's own work, before the common announcements.
void on_enter_idle(App& app, uint64_t session_id);
void overlay_finish(App& app, uint64_t session_id, StopReason reason);
void remember_cancelled(App& app, uint64_t session_id);
bool is_cancelled(App& app, uint64_t session_id);

}  // namespace zelmapp::machine

namespace zelmapp {
// The queued dictation's record, held by QueuedDictation. Dropping it closes
// the hand-over and lets the recording thread go unwatched; the thread then
// ends and discards what it recorded.
struct QueuedStart {
    machine::FoundTarget target;
    // The queued recorder's arguments channel, and the listen session whose
    // thread records until the session opens and then runs its listen worker.
    std::optional<audio::QueuedArgsSender> handover;
    std::shared_ptr<audio::ListenSession> listen;
    platform::MonoTime queued_at{};
    uint64_t after = 0;
};
}  // namespace zelmapp

namespace zelmapp::commands {
// Stores the mode for the next dictation, as the command and the tray's mode
// items do: the tray menu, the settings file and the pages follow.
void set_dictation_mode_inner(App& app, DictationMode mode);
}  // namespace zelmapp::commands
