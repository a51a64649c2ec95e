// One stretch of a dictation's speech on its way from the listen worker to
// the chunk worker. Speech must not vanish unnoticed on that way: samples a
// chunk still holds when it ends never reached transcription, so they are
// added to DESTROYED_CHUNK_SAMPLES and named in a warning; then the chunk's
// hold on its session's deliveries in flight is given back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelmapp::audio {

// 16 kHz samples that ended inside chunks before transcription, since the
// listen worker last took the value (one atomic exchange with 0). Chunk ends
// only add to it.
inline std::atomic<uint64_t> DESTROYED_CHUNK_SAMPLES{0};

// The same losses kept per session id, so that each session reports its own
// loss once and never one of another session. A chunk that counts into
// DESTROYED_CHUNK_SAMPLES also counts here under its session id.
void add_destroyed_for_session(uint64_t session_id, uint64_t samples);
// Takes (and forgets) what was destroyed of one session's chunks so far.
uint64_t take_destroyed_for_session(uint64_t session_id);

// The session-mode byte of a chunk.
inline constexpr uint8_t CHUNK_MODE_LIVE = 0;
inline constexpr uint8_t CHUNK_MODE_POLISHED = 1;
inline constexpr uint8_t CHUNK_MODE_NONE = 2;

struct AudioChunk {
    // 16 kHz mono signed 16-bit. The chunk worker moves them out when it
    // hands them to transcription, leaving this empty.
    std::vector<int16_t> samples;
    // Where the end of the chunk counts samples that were never transcribed.
    std::atomic<uint64_t>* destroyed_samples = &DESTROYED_CHUNK_SAMPLES;
    // The scores a detector fresh at the chunk's first sample gave its whole
    // frames, when the listen worker kept them: its decode need not score the
    // audio again. Moved out with the samples.
    std::optional<std::vector<float>> frame_scores;
    uint64_t session_id = 0;
    uint32_t trailing_silence_ms = 0;
    // Given back exactly once when the chunk ends: its share of the session's
    // deliveries in flight. None for a session that was no longer current.
    std::optional<std::function<void()>> delivery_hold;
    // 1 only in the session's end-of-session marker; the listen worker writes 0.
    uint8_t end_of_session = 0;
    // CHUNK_MODE_LIVE, CHUNK_MODE_POLISHED, or CHUNK_MODE_NONE (the marker).
    uint8_t session_mode = CHUNK_MODE_NONE;

    AudioChunk() = default;
    AudioChunk(std::vector<int16_t> samples, uint64_t session_id, std::atomic<uint64_t>* destroyed_samples,
               std::optional<std::function<void()>> delivery_hold = std::nullopt);
    AudioChunk(const AudioChunk&) = delete;
    AudioChunk& operator=(const AudioChunk&) = delete;
    // A moved-from chunk holds nothing and ends silently.
    AudioChunk(AudioChunk&& other) noexcept;
    AudioChunk& operator=(AudioChunk&& other) noexcept;
    // Counts and reports what is left, frees it, then runs the hold. Any thread.
    ~AudioChunk();

private:
    void end() noexcept;
};

}  // namespace zelmapp::audio
