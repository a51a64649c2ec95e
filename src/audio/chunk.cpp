#include "audio/chunk.h"

#include <utility>

#include "shell/diag.h"

namespace zelmapp::audio {

AudioChunk::AudioChunk(std::vector<int16_t> samples_in, uint64_t session, std::atomic<uint64_t>* counter,
                       std::optional<std::function<void()>> hold)
    : samples(std::move(samples_in)), destroyed_samples(counter), session_id(session), delivery_hold(std::move(hold)) {}

AudioChunk::AudioChunk(AudioChunk&& other) noexcept
    : samples(std::exchange(other.samples, {})),
      destroyed_samples(other.destroyed_samples),
      session_id(other.session_id),
      trailing_silence_ms(other.trailing_silence_ms),
      delivery_hold(std::exchange(other.delivery_hold, std::nullopt)) {}

AudioChunk& AudioChunk::operator=(AudioChunk&& other) noexcept {
    if (this != &other) {
        end();
        samples = std::exchange(other.samples, {});
        destroyed_samples = other.destroyed_samples;
        session_id = other.session_id;
        trailing_silence_ms = other.trailing_silence_ms;
        delivery_hold = std::exchange(other.delivery_hold, std::nullopt);
    }
    return *this;
}

AudioChunk::~AudioChunk() { end(); }

void AudioChunk::end() noexcept {
    const uint64_t left = samples.size();
    if (left != 0) {
        // Counted before anything else, so the listen worker never misses it.
        if (destroyed_samples) destroyed_samples->fetch_add(left, std::memory_order_seq_cst);
        ZLOG_WARN("zelmapp_lib", "chunk (session {}): {} samples destroyed before transcription", session_id, left);
    }
    std::vector<int16_t>().swap(samples);
    if (delivery_hold) {
        auto hold = std::exchange(delivery_hold, std::nullopt);
        if (*hold) (*hold)();
    }
}

}  // namespace zelmapp::audio
