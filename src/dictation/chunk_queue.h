// The chunk queue between the listen worker and the chunk worker
// (zelmapp-chunk-stt): the channel itself, the listen worker's backlog for
// chunks the channel has no room for, and the drain thread
// zelmapp-chunk-drain that delivers a session's leftovers after its worker
// has returned. The listen worker only ever offers; only the drain waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/chunk.h"
#include "audio/spsc_channel.h"
#include "platform/clock.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::audio {

inline constexpr std::size_t CHUNK_CHANNEL_CAPACITY = 4;
inline constexpr uint64_t CHUNK_BACKLOG_BUDGET = 5'312'000;  // 332 s of 16 kHz audio
inline constexpr uint64_t DRAIN_PARKED_LIMIT = 5'312'000;
inline constexpr uint32_t DRAINS_AT_ONCE = 2;
inline constexpr const char* CHUNK_DRAIN_THREAD = "zelmapp-chunk-drain";

namespace detail {
struct ChunkCore {
    explicit ChunkCore(std::size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable_any changed;
    std::deque<AudioChunk> queue;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_gone = false;
};
}  // namespace detail

// A sending end of the chunk channel. Copies are further sending ends (the
// listen worker, the drain thread and the state machine each hold one); the
// receiver sees the channel closed once every sending end is gone.
class ChunkSender {
public:
    ChunkSender() = default;
    explicit ChunkSender(std::shared_ptr<detail::ChunkCore> core);
    ChunkSender(const ChunkSender& other);
    ChunkSender& operator=(const ChunkSender& other);
    ChunkSender(ChunkSender&& other) noexcept;
    ChunkSender& operator=(ChunkSender&& other) noexcept;
    ~ChunkSender();

    // Offers without waiting. On Full or Closed the chunk stays in `chunk`.
    SendResult try_send(AudioChunk& chunk);
    // Waits until there is room. False when the receiver is gone; the chunk
    // then stays in `chunk`.
    bool send(AudioChunk& chunk);
    bool connected() const;
    void close();

private:
    std::shared_ptr<detail::ChunkCore> core_;
};

class ChunkReceiver {
public:
    ChunkReceiver() = default;
    explicit ChunkReceiver(std::shared_ptr<detail::ChunkCore> core) : core_(std::move(core)) {}
    ChunkReceiver(ChunkReceiver&&) noexcept = default;
    ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
    ~ChunkReceiver();

    RecvResult try_recv(AudioChunk& out);
    // Waits up to `timeout` on `clock`; Empty when it ran out.
    RecvResult recv_for(platform::Clock& clock, platform::Duration timeout, AudioChunk& out);
    // Waits without limit; Closed once every sender is gone and nothing is left.
    RecvResult recv(AudioChunk& out);
    void close();

private:
    std::shared_ptr<detail::ChunkCore> core_;
};

struct ChunkChannelEnds {
    ChunkSender sender;
    ChunkReceiver receiver;
};
ChunkChannelEnds make_chunk_channel(std::size_t capacity = CHUNK_CHANNEL_CAPACITY);

// Chunks the channel had no room for, owned by one listen worker.
struct ChunkBacklog {
    std::deque<AudioChunk> queue;
    uint64_t parked = 0;  // samples in the queue
    uint64_t budget = CHUNK_BACKLOG_BUDGET;
};

// Offers the chunk without waiting, behind any parked ones.
void queue_chunk(ChunkBacklog& backlog, ChunkSender& sender, AudioChunk chunk);
// Offers the parked chunks again, in order, without waiting.
void flush_chunk_backlog(ChunkBacklog& backlog, ChunkSender& sender);
// Parks the chunk within the budget, or drops it with a warning.
void backlog_chunk(ChunkBacklog& backlog, AudioChunk chunk);

// Drains running in the process and the samples they hold.
inline std::atomic<uint32_t> DRAINS_IN_FLIGHT{0};
inline std::atomic<uint64_t> DRAIN_PARKED_SAMPLES{0};

// What one drain thread is given.
struct DrainJob {
    AudioChunk marker;
    ChunkSender sender;
    std::deque<AudioChunk> queue;
    uint64_t parked = 0;
    uint64_t session_id = 0;
    bool live = false;  // the session's mode, for the sentence on lost audio
};

// The body of zelmapp-chunk-drain: sends every chunk and then the marker,
// waiting for room; when the chunk worker goes away meanwhile, reports what
// it could not send (once, on its own session) and files a history row.
void drain_chunk_backlog(App& app, DrainJob job);

// The end of a session's backlog: discards it when
// cancelled, else hands it with the session's end-of-session marker to a
// drain thread (within the process-wide limits) and sets `drain_flag`.
void end_session_backlog(App& app, ChunkBacklog& backlog, ChunkSender& sender, uint64_t session_id, bool live,
                         bool cancelled, std::atomic<bool>& drain_flag);

// "About {s}s of what you said couldn't be transcribed — the computer fell
// behind." with the advice that fits the session: Polished mode for a Live
// session, a smaller model otherwise.
std::string fell_behind_sentence(uint64_t lost_samples, bool live);
// Whether a loss is one the user would notice (a quarter of a second, about a
// short word): only such a loss files that sentence; a smaller one is logged.
inline constexpr uint64_t NOTICEABLE_LOSS_SAMPLES = 4'000;
inline bool noticeable_loss(uint64_t lost_samples) { return lost_samples >= NOTICEABLE_LOSS_SAMPLES; }

// The chunk worker's sending end, once setup has started the worker. Every
// session's listen worker sends its chunks there, and a stop sends the
// end-of-session marker behind them. Before that the sender is unconnected
// and every send gives the chunk back.
ChunkSender chunk_sender(App& app);

}  // namespace zelmapp::audio

namespace zelmapp {

// The sending end of the audio-chunk channel to the chunk worker.
struct ChunkChannel {
    std::mutex mu;
    std::optional<audio::ChunkSender> sender;
};

}  // namespace zelmapp
