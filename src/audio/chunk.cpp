/*
 * Counts audio that ends inside a chunk: the number goes to the chunk's counter, to a per-session
 * ledger behind a mutex, and to a warning. Destruction and move assignment both run end(), and
 * moving empties the source, so one stretch is counted once. Reading a session's ledger entry also
 * removes it.
 */
#include "audio/chunk.h"

#include <map>
#include <mutex>
#include <utility>

#include "shell/diag.h"

namespace zelmapp::audio {

namespace {
// Per-session losses. Entries of sessions nobody asks about any more are
// pruned, oldest id first, so the map stays small.
constexpr std::size_t LEDGER_LIMIT = 64;
std::mutex ledger_mu;
std::map<uint64_t, uint64_t>& ledger() {
    static std::map<uint64_t, uint64_t> m;
    return m;
}
}  // namespace

void add_destroyed_for_session(uint64_t session_id, uint64_t samples) {
    if (samples == 0) return;
    std::lock_guard lock(ledger_mu);
    auto& m = ledger();
    m[session_id] += samples;
    while (m.size() > LEDGER_LIMIT) m.erase(m.begin());
}

uint64_t take_destroyed_for_session(uint64_t session_id) {
    std::lock_guard lock(ledger_mu);
    auto& m = ledger();
    auto it = m.find(session_id);
    if (it == m.end()) return 0;
    const uint64_t n = it->second;
    m.erase(it);
    return n;
}

AudioChunk::AudioChunk(std::vector<int16_t> samples_in, uint64_t session, std::atomic<uint64_t>* counter,
                       std::optional<std::function<void()>> hold)
    : samples(std::move(samples_in)), destroyed_samples(counter), session_id(session), delivery_hold(std::move(hold)) {}

// A moved-from optional stays engaged, so std::exchange resets the source's hold to none and
// leaves the release to the new chunk alone.
AudioChunk::AudioChunk(AudioChunk&& other) noexcept
    : samples(std::exchange(other.samples, {})),
      destroyed_samples(other.destroyed_samples),
      frame_scores(std::exchange(other.frame_scores, std::nullopt)),
      session_id(other.session_id),
      trailing_silence_ms(other.trailing_silence_ms),
      delivery_hold(std::exchange(other.delivery_hold, std::nullopt)),
      end_of_session(other.end_of_session),
      session_mode(other.session_mode) {}

AudioChunk& AudioChunk::operator=(AudioChunk&& other) noexcept {
    if (this != &other) {
        // The audio overwritten here is lost too, so it is counted and its hold released before
        // the new members come in.
        end();
        samples = std::exchange(other.samples, {});
        destroyed_samples = other.destroyed_samples;
        frame_scores = std::exchange(other.frame_scores, std::nullopt);
        session_id = other.session_id;
        trailing_silence_ms = other.trailing_silence_ms;
        delivery_hold = std::exchange(other.delivery_hold, std::nullopt);
        end_of_session = other.end_of_session;
        session_mode = other.session_mode;
    }
    return *this;
}

AudioChunk::~AudioChunk() { end(); }

void AudioChunk::end() noexcept {
    const uint64_t left = samples.size();
    if (left != 0) {
        // Counted before anything else, so the listen worker never misses it.
        if (destroyed_samples) destroyed_samples->fetch_add(left, std::memory_order_seq_cst);
        // A chunk built with another counter, or none, stays out of the ledger but is still named
        // in the warning.
        if (destroyed_samples == &DESTROYED_CHUNK_SAMPLES) add_destroyed_for_session(session_id, left);
        ZLOG_WARN("zelmapp_lib", "chunk (session {}): {} samples destroyed before transcription", session_id, left);
    }
    std::vector<int16_t>().swap(samples);
    frame_scores.reset();
    if (delivery_hold) {
        // Emptied before the call, so the hold cannot run twice; an empty function inside is
        // skipped, as calling it would throw out of a noexcept method.
        auto hold = std::exchange(delivery_hold, std::nullopt);
        if (*hold) (*hold)();
    }
}

}  // namespace zelmapp::audio
