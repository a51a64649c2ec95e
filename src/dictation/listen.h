// The listen worker: one thread zelmapp-listen
// per dictation that owns the capture stream, turns packets into 16 kHz
// samples, scores 16 ms frames, drives the phase, the meter, the caption and
// the automatic stops, cuts chunks for the chunk worker and, at the end,
// returns the whole recording through its ListenSession.
//
// The decisions per frame live in a plain object (audio/listen_frames.h);
// this header is the thread around it and its control surface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture.h"
#include "audio/caption_feed.h"
#include "dictation/chunk_queue.h"
#include "audio/meter.h"
#include "audio/stop_flag.h"
#include "audio/vad.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "dictation/state.h"
#include "transforms/powermode.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::audio {

inline constexpr const char* LISTEN_THREAD = "zelmapp-listen";
inline constexpr const char* TRANSITION_THREAD = "zelmapp-transition";
inline constexpr const char* HOLD_FOREGROUND_THREAD = "zelmapp-hold-foreground";
inline constexpr uint32_t SILENT_MIC_AFTER_MS = 1500;
inline constexpr uint32_t SILENT_MIC_MIDWAY_MS = 3000;

using Recording = std::vector<int16_t>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Where the worker leaves, at its end, the scores a detector fresh at the
// recording's first sample gave the recording's whole frames, for the decode
// of the recording in one piece (Polished, never segmented); none when it
// kept no such scores.
struct RecordingScores {
    std::mutex mu;
    std::optional<std::vector<float>> scores;
};
using SharedScores = std::shared_ptr<RecordingScores>;
// Takes what the worker left (none when nothing).
std::optional<std::vector<float>> take_scores(RecordingScores& cell);

// A packet a queued dictation recorded before its session opened.
struct PreRollPacket {
    platform::MonoTime captured{};
    std::vector<float> samples;
};

// Fresh: the worker opens the stored device (none = the system default).
struct FreshInput {
    std::optional<std::string> device_name;
};
// Pre-opened by a queued dictation: the stream, or the message of the error
// that kept it from opening, and the pre-roll.
struct PreOpenedInput {
    std::optional<CaptureStream> stream;
    std::string open_error;
    std::deque<PreRollPacket> pre_roll;
};
using ListenInput = std::variant<FreshInput, PreOpenedInput>;

// The inputs of one run of run_listen_worker, fixed when the session opens.
struct ListenArgs {
    App* app = nullptr;
    ListenInput input = FreshInput{};
    uint32_t silence_ms = 0;  // 0 = keep listening until stopped
    // Setting it also wakes the worker where it waits for the next packet,
    // so the stop is acted on when it comes, not at the next look for
    // packets: what the user said up to the stop is what the capture has
    // already handed over, and the keys wait for nothing else.
    SharedStop stop = make_stop();
    SharedFlag cancel = make_flag();
    SharedFlag drain = make_flag();
    SharedFlag pill_interaction = make_flag();
    SharedScores recording_scores = std::make_shared<RecordingScores>();
    ChunkSender chunk_sender;
    bool live = false;
    uint64_t session_id = 0;
    bool hold_allowed = false;
    // The session's captured target (SessionCapture::target), for the hold watcher.
    std::optional<powermode::TargetKind> capture_target;
    MeterFeed meter;
    std::shared_ptr<MicPhaseCell> phase = std::make_shared<MicPhaseCell>();
    std::shared_ptr<OpenedDeviceCell> device = std::make_shared<OpenedDeviceCell>();
    std::optional<CaptionFeed> caption;
    platform::MonoTime dictation_start{};
};

// Scores one frame. The worker uses the built-in detector; tests may script it.
using FrameScorer = std::function<float(std::span<const int16_t, VAD_FRAME>)>;

// The body of zelmapp-listen for a fresh session.
Recording listen_thread(ListenArgs args);
// The worker on the built-in voice-activity detector.
Recording run_listen_worker(ListenArgs args);
// The same with a given scorer (none: the built-in detector).
Recording run_listen_worker_with(ListenArgs args, FrameScorer scorer);

// ---- session control ----

// Where the listen thread leaves its result for the join.
struct ListenResult {
    std::mutex mu;
    std::optional<Recording> recording;
    std::optional<std::string> fault;  // the worker ended by an exception
};

class ListenSession {
public:
    SharedStop stop = make_stop();
    SharedFlag cancel = make_flag();
    SharedFlag drain = make_flag();
    SharedScores recording_scores = std::make_shared<RecordingScores>();
    std::unique_ptr<platform::ThreadHandle> worker;
    std::shared_ptr<ListenResult> result = std::make_shared<ListenResult>();
    ListenSession() = default;
    ListenSession(ListenSession&&) noexcept = default;
    ListenSession& operator=(ListenSession&&) noexcept = default;
    // Dropped without stop or cancel: the thread handle is closed without waiting.
    ~ListenSession();
};

// Gives `args` the session's three flags and its cell for the recording's scores.
void bind_session_flags(const ListenSession& session, ListenArgs& args);

// Spawns zelmapp-listen running `body` and keeps its thread in `session`.
// The spawn's error when the thread could not start.
Status spawn_listen_thread(App& app, ListenSession& session, std::function<Recording()> body);

Recording stop_listen_session(ListenSession session);
Recording cancel_listen_session(ListenSession session);

struct AutoStopRequest {
    App* app = nullptr;
    uint64_t session_id = 0;
    AppState target = AppState::Idle;
    uint32_t trailing_silence_ms = 0;
};

void spawn_transition_helper(App& app, uint64_t session_id, AppState target, uint32_t trailing_silence_ms);
// The body of zelmapp-transition: posts apply_auto_stop to the main thread.
void post_auto_stop(AutoStopRequest request);
// The main-thread task: under StartGate, applies listening → target only for
// the current session.
void apply_auto_stop(const AutoStopRequest& request);

// ---- queued dictation and the hold watcher ----

// The one message of a queued dictation's arguments channel: the session's
// ListenArgs (their input is replaced by the pre-opened stream).
class QueuedArgsChannel {
public:
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ListenArgs> args;
    bool sender_gone = false;
};

class QueuedArgsSender {
public:
    explicit QueuedArgsSender(std::shared_ptr<QueuedArgsChannel> ch) : ch_(std::move(ch)) {}
    QueuedArgsSender(QueuedArgsSender&&) noexcept = default;
    QueuedArgsSender& operator=(QueuedArgsSender&&) noexcept;
    ~QueuedArgsSender();
    // False when already sent or dropped.
    bool send(ListenArgs args);
    void close();

private:
    std::shared_ptr<QueuedArgsChannel> ch_;
};

struct QueuedArgsEnds {
    QueuedArgsSender sender;
    std::shared_ptr<QueuedArgsChannel> receiver;
};
QueuedArgsEnds make_queued_args_channel();

Recording run_queued_dictation(App& app, std::shared_ptr<QueuedArgsChannel> receiver,
                               std::optional<std::string> stored_mic, platform::MonoTime dictation_start,
                               FrameScorer scorer = {});

void watch_hold_foreground(App& app, powermode::TargetKind target, SharedFlag stop, SharedFlag changed);

}  // namespace zelmapp::audio
