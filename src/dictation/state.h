// Shared state objects of dictation session control.
//
// Lock order, outermost first: `StartGate`; then `SessionGate` (held while a
// session opens and for the whole of one delivery) or `QueuedDictation`; then
// the small locks (`StateHolder`, `LastStopReason`, `SessionTrailingSilenceMs`,
// `SessionEnd`, `SegmentHandoff`, `CaptureApp`, `SessionHandover`,
// `CancelledSessions`, `DeliveryVerdict`, `AudioSession`), each taken and
// released on its own. The main thread never waits for `SessionGate`: a
// session opened there while a delivery holds it goes ahead without it
// (session_open.cpp says how that stays consistent).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/state.h"
#include "dictation/aim.h"
#include "pill/stop_reason.h"
#include "platform/clock.h"
#include "settings/state.h"
#include "transforms/powermode.h"

namespace zelmapp {

// The session state machine's states, in their wire order.
enum class AppState : uint8_t { Idle = 0, Listening = 1, Thinking = 2, Typing = 3 };

constexpr std::string_view app_state_name(AppState state) {
    switch (state) {
        case AppState::Listening: return "listening";
        case AppState::Thinking: return "thinking";
        case AppState::Typing: return "typing";
        case AppState::Idle: break;
    }
    return "idle";
}

// The session machine names the pill's reasons unqualified (Keep leaves
// `LastStopReason` as it was).
using pill::StopReason;
using pill::stop_reason_name;

// Bits of the capture's flags word, byte 0 the least significant.
inline constexpr uint32_t FLAG_TERMINAL = 1u << 0;
inline constexpr uint32_t FLAG_NO_PUNCTUATION = 1u << 8;
inline constexpr uint32_t FLAG_TYPED = 1u << 16;
inline constexpr uint32_t aim_flag(Aim aim) { return static_cast<uint32_t>(aim) << 24; }
// The word a worker uses when its session has no capture: typed, nothing else known.
inline constexpr uint32_t FLAGS_WITHOUT_CAPTURE = FLAG_TYPED;

// The focused target as captured when a session opened. `flags` is the word
// handed to the transforms and to delivery: byte 0 terminal target, byte 1
// leave punctuation out, byte 2 typed rather than pasted, byte 3 the aim.
struct SessionCapture {
    uint64_t session_id = 0;
    powermode::TargetKind target;
    Aim aim = Aim::Observed;
    // The window facts of the opening's foreground; all absent unless Observed.
    std::optional<platform::WindowId> root;
    std::optional<platform::WindowId> focus;
    std::optional<uint32_t> process_id;
    // The window that was in front (for Recovered and Blind: the pill or the taskbar).
    powermode::WindowClassification foreground;
    std::optional<std::string> group;  // "Terminals" or none
    InjectMethod delivery = InjectMethod::Paste;
    bool trailing_space = true;
    uint32_t flags = 0;
    // The last-foreground memory's generation when the session opened.
    uint64_t foreground_generation = 0;
};

// A dictation start queued while the machine is busy, with its recording thread.
struct QueuedStart;

struct StateHolder {
    std::mutex mu;
    AppState state = AppState::Idle;
    // Held while a change is told to the pill, the pages and the tray, so
    // that they hear of the changes one at a time, in order.
    std::mutex announce_mu;
};

// The dictation mode frozen for the running session; none before the first session.
struct SessionDictationMode {
    std::mutex mu;
    std::optional<DictationMode> mode;
};

// The session id counter. Ids only grow; bumped only when a session opens.
struct SessionId {
    std::atomic<uint64_t> value{0};
};

// The running session's id, for the workers that route its audio.
struct SessionRoutingState {
    std::mutex mu;
    std::optional<uint64_t> session_id;
};

// When listening ended in the running session; the first end wins.
struct SessionEnd {
    std::mutex mu;
    std::optional<platform::MonoTime> at;
};

// Trailing silence measured when listening ended.
struct SessionTrailingSilenceMs {
    std::mutex mu;
    uint32_t ms = 0;
};

// Whether a Polished session's audio already went to the chunk worker as a
// segment, and whether a stop has decided where the session leads. Reset by
// each session's opening; once a stop has decided, the listen worker no
// longer marks a segment sent for that session.
struct SegmentHandoff {
    std::mutex mu;
    uint64_t session_id = 0;
    bool stop_decided = false;
    bool segment_sent = false;
};

// Makes the opening of a session exclusive.
struct SessionGate {
    std::mutex mu;
};

// The newest session's capture: its target and how its text reaches it.
struct CaptureApp {
    std::mutex mu;
    std::optional<SessionCapture> capture;
};

// The capture of the session before the newest one, moved here from
// `CaptureApp` when a newer session opens, so that text of the older session
// still on its way (a late Live chunk) is delivered with its own target and flags.
struct SessionHandover {
    std::mutex mu;
    std::optional<SessionCapture> capture;
    // Whether any session reached delivery, and the newest one that did.
    bool delivery_reached = false;
    uint64_t newest_delivered = 0;
};

// Whether the last delivered chunk of a Live dictation ended a sentence.
struct ContinuationState {
    std::mutex mu;
    std::optional<uint64_t> session_id;
    uint8_t ended_sentence = 2;  // 0 no, 1 yes, 2 nothing recorded
};

// Silence at the seam between chunks: armed after a chunk's transforms.
struct SeamSilence {
    std::mutex mu;
    bool armed = false;
    uint64_t session_id = 0;
    uint32_t trailing_silence_ms = 0;
};

// The line breaks (1 or 2) that ended the last delivered text of a session.
struct TrailingBreak {
    std::mutex mu;
    std::optional<uint64_t> session_id;
    std::optional<uint8_t> line_breaks;
};

struct LastStopReason {
    std::mutex mu;
    StopReason reason = StopReason::Explicit;
};

// Ids of the sessions the user cancelled, at most 16, as a ring with a write
// position: once full, each new id overwrites the oldest.
struct CancelledSessions {
    static constexpr std::size_t CAPACITY = 16;

    std::mutex mu;
    std::vector<uint64_t> ids;
    std::size_t write_pos = 0;
};

// Makes the start of a dictation, and an update install, exclusive.
struct StartGate {
    std::mutex mu;
};

struct QueuedDictation {
    std::mutex mu;
    std::shared_ptr<QueuedStart> queued;
};

// The short linger after a delivery that was not typed.
struct TypingLinger {
    std::mutex mu;
    bool active = false;
    uint64_t session_id = 0;
};

}  // namespace zelmapp
