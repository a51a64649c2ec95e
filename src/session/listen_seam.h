// The least of the listen worker that the session machine drives, until the
// audio capture work provides it: the listen session with its three flags,
// the listen configuration, the queued dictation's recorder, the meter, the
// chunk channel's sending end and the auto-stop poster. The integrator
// replaces this file and listen_seam.cpp with the real ones; the names are
// the listen worker's own. Tests replace the bodies through seam::hooks().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/chunk.h"
#include "audio/spsc_channel.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "session/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::audio {

inline constexpr const char* LISTEN_THREAD = "zelmapp-listen";
inline constexpr const char* METER_THREAD = "zelmapp-vad-meter";
inline constexpr const char* TRANSITION_THREAD = "zelmapp-transition";
inline constexpr std::size_t METER_CAPACITY = 8;
inline constexpr std::size_t CAPTION_CAPACITY = 16;
inline constexpr std::size_t CAPTION_BATCH_SAMPLES = 6400;

struct MeterFrame {
    bool speech = false;
    float level = 0;
};
using CaptionBatch = std::vector<int16_t>;

// A sending end of the channel to the chunk worker. A send fails only when
// the worker is gone, and then gives the chunk back.
struct ChunkSender {
    std::function<std::optional<AudioChunk>(AudioChunk)> send;
};
ChunkSender chunk_sender(App& app);

// The session's stop, cancel and drain flags, shared with its worker.
struct ListenFlags {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> drain = std::make_shared<std::atomic<bool>>(false);
};

// The whole recording, filled by the worker and taken when it is joined.
struct Recording {
    std::mutex mu;
    std::vector<int16_t> samples;
};

struct ListenConfig {
    std::optional<std::string> device;
    uint32_t silence_ms = 0;
    bool live = false;
    bool hold_allowed = false;
    uint64_t session_id = 0;
    ChunkSender chunks;
    SpscSender<MeterFrame> meter;
    std::optional<SpscSender<CaptionBatch>> caption;
    std::vector<int16_t> caption_buffer;
    ListenFlags flags;
    std::shared_ptr<std::atomic<bool>> pill_interaction;
    platform::MonoTime started_at{};
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
};

class ListenSession {
public:
    ListenSession() = default;
    ListenSession(const ListenSession&) = delete;
    ListenSession& operator=(const ListenSession&) = delete;
    // Dropping a session that still runs ends it.
    ~ListenSession();

    ListenFlags flags;
    std::unique_ptr<platform::ThreadHandle> thread;  // none when no listen thread could start
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
};

// Sets the stop flag, joins the worker and answers the whole recording
// (empty without a thread).
std::vector<int16_t> stop_listen_session(ListenSession& session);
// The same with the cancel flag set too: the worker discards what it has not sent.
std::vector<int16_t> cancel_listen_session(ListenSession& session);

// The listen worker's body.
void run_listen_worker(App& app, std::shared_ptr<ListenConfig> config);

// The one-slot hand-over of a queued dictation: the opening of the queued
// session sends its configuration; dropping the sender closes it.
struct HandoverSlot {
    std::mutex mu;
    std::condition_variable_any cv;
    std::shared_ptr<ListenConfig> config;
    bool closed = false;
    bool receiver_gone = false;
};
class HandoverSender {
public:
    explicit HandoverSender(std::shared_ptr<HandoverSlot> slot) : slot_(std::move(slot)) {}
    HandoverSender(const HandoverSender&) = delete;
    HandoverSender& operator=(const HandoverSender&) = delete;
    ~HandoverSender();
    // False when the recording thread has gone.
    bool send(std::shared_ptr<ListenConfig> config);

private:
    std::shared_ptr<HandoverSlot> slot_;
};

// The queued dictation's recorder: records at once; runs the listen worker
// with the configuration when it arrives; ends and discards when the slot closes first.
void run_queued_dictation(App& app, std::shared_ptr<HandoverSlot> slot, std::optional<std::string> device,
                          platform::MonoTime started_at);

// The level meter's body: forwards frames until the channel closes.
void run_vad_meter(App& app, std::shared_ptr<SpscReceiver<MeterFrame>> frames, uint64_t session_id);

// Starts `zelmapp-transition`, which posts to the main thread the auto-stop of
// `session_id` (under StartGate, only while it is still the current session).
Status spawn_transition_helper(App& app, uint64_t session_id, AppState target, uint32_t trailing_silence_ms);

}  // namespace zelmapp::audio
