// Shared state objects of dictation session control.
//
// Lock order, outermost first: `StartGate`; then `SessionGate` (held while a
// session opens and for the whole of one delivery) or `QueuedDictation`; then
// the small locks (`StateHolder`, `LastStopReason`, `SessionTrailingSilenceMs`,
// `SessionEnd`, `CaptureApp`, `SessionHandover`, `CancelledSessions`,
// `DeliveryVerdict`, `AudioSession`), each taken and released on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "settings/state.h"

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

// Why listening ended: the detector's silence cutoff (or the worker itself),
// the user's own stop, or a cancel that discards unsent audio.
enum class StopReason : uint8_t { Auto = 0, Explicit = 1, Cancel = 2 };

constexpr std::string_view stop_reason_name(StopReason reason) {
    switch (reason) {
        case StopReason::Auto: return "auto";
        case StopReason::Cancel: return "cancel";
        case StopReason::Explicit: break;
    }
    return "explicit";
}

// The focused target as captured when a session opened. `flags` is the word
// handed to the transforms and to delivery: byte 0 terminal target, byte 1
// leave punctuation out, byte 2 typed rather than pasted, byte 3 the aim.
struct SessionCapture {
    uint64_t session_id = 0;
    uint32_t flags = 0;
};

// A dictation start queued while the machine is busy, with its recording thread.
struct QueuedStart;

struct StateHolder {
    std::mutex mu;
    AppState state = AppState::Idle;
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

// Makes the opening of a session exclusive.
struct SessionGate {
    std::mutex mu;
};

// The application in front when capture began.
struct CaptureApp {
    std::mutex mu;
    std::optional<SessionCapture> capture;
};

// The capture of the newest session, kept for a superseded session whose text
// is still on its way after a newer session replaced `CaptureApp`.
struct SessionHandover {
    std::mutex mu;
    std::optional<SessionCapture> capture;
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

// Ids of the sessions the user cancelled, as a ring with a write position.
struct CancelledSessions {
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
