// The pill: one controller in the core decides everything the floating
// capsule shows; the overlay page only draws the latest snapshot. Every part
// of the program that wants the pill to change builds one PillEvent and hands
// it to pill::apply, which reduces it, sends the whole snapshot to every page
// as zelmapp://pill, starts the expiry timers and shows or hides the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/meter.h"
#include "delivery/state.h"
#include "pill/stop_reason.h"
#include "settings/values.h"

namespace zelmapp {
struct PillKeepers;
struct App;
struct PillController;
struct PillFields;
}  // namespace zelmapp

namespace zelmapp::pill {

inline constexpr std::string_view LOG = "zelmapp_lib::pill";
inline constexpr std::string_view PILL_EVENT = "zelmapp://pill";

// The enumerations of the wire, in declaration order (phases are compared by it).
// Unavailable: no model is loading and none is loaded (the load failed, or
// none could be found); the face carries the reason.
enum class StartAvailability : uint8_t { Ready, ModelLoading, Unavailable };
enum class RestExtent : uint8_t { Collapsed, Expanded };
enum class SessionPhase : uint8_t {
    Starting,
    Awaiting,
    NoSignal,
    Listening,
    Holding,
    Disconnected,
    DisconnectedTyping,
    Transcribing,
    Typing,
    Finalizing,
};
enum class SessionCutoff : uint8_t { Silence, ExplicitStop };
enum class MicSignalKind : uint8_t { Disconnected, DisconnectedWithSpeech, Awaiting, Silent, Speech, Holding };

// The microphone is still open in these; the closing phases follow them.
constexpr bool mic_open(SessionPhase p) { return p <= SessionPhase::Holding; }
constexpr bool closing(SessionPhase p) { return p >= SessionPhase::Transcribing; }
SessionPhase phase_for(MicSignalKind signal);

// The dictation chord as the pill draws it: registered with its keys, or unavailable.
struct ShortcutStatus {
    bool registered = false;
    std::vector<std::string> keys;

    static ShortcutStatus available(std::vector<std::string> keys) { return {true, std::move(keys)}; }
    static ShortcutStatus unavailable() { return {}; }
    bool operator==(const ShortcutStatus&) const = default;
};

// The microphone the user chose and the one that opened instead (none when
// the device would not describe itself).
struct MicFallback {
    std::string chosen;
    std::optional<std::string> using_name;
    bool operator==(const MicFallback&) const = default;
};

// The controller's face, with the details that never reach the wire (`heard`).
enum class PillFaceKind : uint8_t { Rest, Session, Result };
struct FaceState {
    PillFaceKind kind = PillFaceKind::Rest;
    // Rest
    RestExtent extent = RestExtent::Collapsed;
    bool attention = false;
    // Session and Result
    uint64_t session_id = 0;
    // Session
    SessionPhase phase = SessionPhase::Starting;
    SessionCutoff cutoff = SessionCutoff::Silence;
    bool heard = false;
    std::optional<std::string> issue;
    std::optional<MicFallback> fallback;
    // Result
    SessionOutcome outcome = SessionOutcome::Delivered;
    StopReason reason = StopReason::Explicit;

    static FaceState rest_expanded() { return FaceState{.kind = PillFaceKind::Rest, .extent = RestExtent::Expanded}; }
    bool operator==(PillFaceKind k) const { return kind == k; }
    bool operator==(const FaceState&) const = default;
};

// What the pill shows, whole. The face fields of the other kinds are left at
// their defaults, so two snapshots compare equal exactly when they are drawn alike.
struct PillFace {
    PillFaceKind kind = PillFaceKind::Rest;
    StartAvailability start = StartAvailability::ModelLoading;
    std::optional<std::string> start_reason;  // Unavailable: why no dictation can start
    ShortcutStatus shortcut;
    std::optional<PillSlotAction> slot;
    RestExtent extent = RestExtent::Expanded;
    bool attention = false;
    bool peeked = false;
    uint64_t session_id = 0;
    SessionPhase phase = SessionPhase::Starting;
    SessionCutoff cutoff = SessionCutoff::Silence;
    std::optional<std::string> issue;
    std::optional<MicFallback> fallback;
    bool queued = false;
    StopReason reason = StopReason::Explicit;
    SessionOutcome outcome = SessionOutcome::Delivered;
    bool operator==(const PillFace&) const = default;
};

struct PillSnapshot {
    uint64_t revision = 0;
    bool pinned = false;          // presence "pinned", else "summoned"
    bool keycaps_hidden = false;  // keycaps "hidden", else "shown"
    bool keep_listening = true;   // silence "keep-listening", else "stops-on-silence"
    PillFace face;
    bool operator==(const PillSnapshot&) const = default;
};

// The snapshot as the pages read it: compact, keys in their fixed order.
nlohmann::ordered_json to_json(const PillSnapshot& snapshot);
std::string to_text(const PillSnapshot& snapshot);

// The one input of the controller.
struct PillEvent {
    enum class Kind : uint8_t {
        PinnedLoaded,
        SetPinned,
        WindowLostExternally,
        SlotLoaded,
        SetSlot,
        SilenceLoaded,
        SetSilence,
        KeycapsLoaded,
        SetKeycaps,
        SessionOpened,
        SessionClosing,
        MicSignal,
        QueuedNext,
        MicFellBack,
        IssueRaised,
        SessionResult,
        ResultExpired,
        SessionReleased,
        ShortcutPressed,
        CollapseDue,
        Summon,
        SummonEnded,
        AttentionExpired,
        RendererSynced,
        Rendered,
        ShortcutChanged,
        StartChanged,
        RetryPlacement,
    };
    Kind kind = Kind::RetryPlacement;
    uint64_t session_id = 0;
    uint64_t revision = 0;  // the expiry events and Rendered; the peek token of SummonEnded
    bool flag = false;      // pinned, keep-listening, keycaps shown, queued
    bool auto_hidden = false;
    std::optional<PillSlotAction> slot;
    SessionPhase phase = SessionPhase::Transcribing;
    SessionCutoff cutoff = SessionCutoff::Silence;
    MicSignalKind signal = MicSignalKind::Speech;
    SessionOutcome outcome = SessionOutcome::Delivered;
    StopReason reason = StopReason::Explicit;
    std::string text;  // the issue's sentence, or the renderer id
    MicFallback fallback;
    ShortcutStatus shortcut;
    StartAvailability start = StartAvailability::Ready;

    static PillEvent of(Kind k) { return PillEvent{.kind = k}; }
    static PillEvent pinned_loaded(bool pinned) { return {.kind = Kind::PinnedLoaded, .flag = pinned}; }
    static PillEvent set_pinned(bool pinned) { return {.kind = Kind::SetPinned, .flag = pinned}; }
    static PillEvent slot_loaded(std::optional<PillSlotAction> s) { return {.kind = Kind::SlotLoaded, .slot = s}; }
    static PillEvent set_slot(std::optional<PillSlotAction> s) { return {.kind = Kind::SetSlot, .slot = s}; }
    static PillEvent silence_loaded(bool keep) { return {.kind = Kind::SilenceLoaded, .flag = keep}; }
    static PillEvent set_silence(bool keep) { return {.kind = Kind::SetSilence, .flag = keep}; }
    static PillEvent keycaps_loaded(bool shown, bool auto_hidden) {
        return {.kind = Kind::KeycapsLoaded, .flag = shown, .auto_hidden = auto_hidden};
    }
    static PillEvent set_keycaps(bool shown) { return {.kind = Kind::SetKeycaps, .flag = shown}; }
    static PillEvent session_opened(uint64_t id, SessionCutoff c) {
        return {.kind = Kind::SessionOpened, .session_id = id, .cutoff = c};
    }
    static PillEvent session_closing(uint64_t id, SessionPhase p) {
        return {.kind = Kind::SessionClosing, .session_id = id, .phase = p};
    }
    static PillEvent mic_signal(uint64_t id, MicSignalKind s) {
        return {.kind = Kind::MicSignal, .session_id = id, .signal = s};
    }
    static PillEvent queued_next(uint64_t id, bool queued) {
        return {.kind = Kind::QueuedNext, .session_id = id, .flag = queued};
    }
    static PillEvent mic_fell_back(MicFallback f, uint64_t id) {
        return {.kind = Kind::MicFellBack, .session_id = id, .fallback = std::move(f)};
    }
    static PillEvent issue_raised(std::string message, uint64_t id) {
        return {.kind = Kind::IssueRaised, .session_id = id, .text = std::move(message)};
    }
    static PillEvent session_result(uint64_t id, SessionOutcome o, StopReason r) {
        return {.kind = Kind::SessionResult, .session_id = id, .outcome = o, .reason = r};
    }
    static PillEvent result_expired(uint64_t id, uint64_t revision) {
        return {.kind = Kind::ResultExpired, .session_id = id, .revision = revision};
    }
    static PillEvent session_released(uint64_t id) { return {.kind = Kind::SessionReleased, .session_id = id}; }
    static PillEvent collapse_due(uint64_t revision) { return {.kind = Kind::CollapseDue, .revision = revision}; }
    static PillEvent summon_ended(uint64_t token) { return {.kind = Kind::SummonEnded, .revision = token}; }
    static PillEvent attention_expired(uint64_t revision) {
        return {.kind = Kind::AttentionExpired, .revision = revision};
    }
    static PillEvent renderer_synced(std::string id) { return {.kind = Kind::RendererSynced, .text = std::move(id)}; }
    static PillEvent rendered(std::string id, uint64_t revision) {
        return {.kind = Kind::Rendered, .revision = revision, .text = std::move(id)};
    }
    static PillEvent shortcut_changed(ShortcutStatus s) { return {.kind = Kind::ShortcutChanged, .shortcut = std::move(s)}; }
    static PillEvent start_changed(StartAvailability a, std::string reason = {}) {
        return {.kind = Kind::StartChanged, .text = std::move(reason), .start = a};
    }
};

enum class WindowAction : uint8_t { Nothing, Show, Hide };
enum class WindowOutcome : uint8_t { Done, Failed, Deferred };
enum class Emit : uint8_t { Skip, Changed, Resend };

struct ReduceOutput {
    Emit emit = Emit::Skip;
    std::optional<PillSnapshot> snapshot;  // present unless Skip
    WindowOutcome window = WindowOutcome::Done;
};

// Pure: the snapshot of a controller (its lock held by the caller).
PillSnapshot build_snapshot(const PillFields& controller);
// The current snapshot, read under the controller's lock.
PillSnapshot current_snapshot(App& app);
uint64_t snapshot_revision(App& app);

// Raises the working copy's revision by one when its snapshot differs from the previous one.
void bump_revision(const PillFields& previous, PillFields& working);
// The reveal gate: decides Show, Hide or Nothing and updates `shown`.
WindowAction reconcile_window(PillFields& working);
// Whether the unchanged snapshot must be sent again for `event`.
bool needs_resend(const PillFields& controller, const PillEvent& event);

// The reducer alone: no emission and no timers.
ReduceOutput reduce(App& app, PillController& controller, const PillEvent& event);
// Every other sender's entry: reduce, then the retry, the emission and the timers.
ReduceOutput apply(App& app, const PillEvent& event);

// Reads whether a speech model is loaded, loading or neither, and applies StartChanged.
void refresh_start_availability(App& app);


// The four loading events, reduced in order before the first window is shown.
void startup_events(App& app, bool always_on, std::optional<PillSlotAction> slot, bool show_shortcut,
                    bool shortcut_auto_hidden, bool keep_listening);
// The silence-cutoff setter's SetSilence.
void silence_policy(App& app, bool keep_listening);
// The dictation shortcut's registration, as the pill draws it.
void tell_shortcut_status(App& app, const ShortcutStatus& status);

// The level meter's side of the pill for one session: its microphone signals
// and its device fallback.
audio::MeterPill meter_pill(App& app, uint64_t session_id);

// The once-per-profile switch-off of the keycaps after enough delivered dictations.
inline constexpr uint64_t KEYCAP_AUTO_HIDE_SESSIONS = 8;
void keycap_auto_hide(App& app, uint64_t delivered_sessions);

// ---- the overlay window (presenter.cpp) ----
// Records the calling thread as the one that may place and show the overlay. Setup, once.
void set_overlay_ready_once(App& app);
WindowOutcome hide_overlay(App& app);
WindowOutcome show_overlay(App& app);
// Puts the overlay where the user left it, or at the default spot.
void place_overlay(App& app);

// ---- timers (timers.cpp) ----
inline constexpr auto ATTENTION_HOLD = std::chrono::milliseconds(1200);
inline constexpr auto COLLAPSE_DELAY = std::chrono::seconds(5);
inline constexpr auto RESULT_LINGER = std::chrono::milliseconds(1200);
inline constexpr auto RESULT_LINGER_ACTIONABLE = std::chrono::seconds(4);
inline constexpr auto RESULT_LINGER_NO_SOUND = std::chrono::seconds(6);
inline constexpr auto RESULT_GRACE = std::chrono::milliseconds(50);
inline constexpr auto HOVER_WINDOW = std::chrono::milliseconds(150);
inline constexpr auto HOVER_POLL = std::chrono::milliseconds(100);
std::chrono::milliseconds result_linger_for(SessionOutcome outcome);
void start_timers(App& app, const PillSnapshot& snapshot);
void start_retry(App& app);

// ---- the top-most keeper (topmost.cpp), the body of zelmapp-pill-topmost ----
void keep_topmost(App& app);

// The keepers' pause: waits `d` on the platform clock; false once they are to stop.
bool keeper_pause(App& app, std::chrono::nanoseconds d);
// The same, on keepers the caller holds: the pill's timers find them once, at
// their start, and never look anything up again while the program's state goes.
bool keeper_pause(App& app, PillKeepers& keepers, std::chrono::nanoseconds d);
// The long-lived keepers' rest between passes: as keeper_pause, waiting on
// `stopped` alone, which costs less per wake than the condition variable.
bool keeper_rest(App& app, PillKeepers& keepers, std::chrono::nanoseconds d);
// Ends the keepers' loops at their next pause.
void stop_keepers(App& app);

}  // namespace zelmapp::pill
