/*
 * Carries microphone readings and state from the listening thread to the display. Frames offered
 * to the feed collect in a buffer, and a flush turns them into one batch of JSON readings emitted
 * on the caller's thread. Phase changes and the fallback device take another path: they sit in
 * shared cells, and a ring of the bell wakes the meter loop to look at them. Closing the feed
 * sends what is left, then ends that loop through the same bell.
 */
#include "audio/meter.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "platform/framework.h"
#include "shell/app.h"

namespace zelmapp::audio {

namespace {
constexpr uint8_t PHASE_STARTING = 6;
}  // namespace

void MeterBell::ring() {
    // The count must change before the wake: a sleeper waits on its value, and would find nothing
    // new if woken first.
    rings.fetch_add(1);
    clock.wake_word(rings);
}

MeterFeed::MeterFeed(platform::Framework& framework, uint64_t session_id, std::shared_ptr<MeterBell> bell)
    : session_id(session_id), bell(std::move(bell)), framework_(&framework) {
    pending_.reserve(METER_CHANNEL_CAPACITY);
    payloads_.reserve(METER_CHANNEL_CAPACITY);
}

MeterFeed& MeterFeed::operator=(MeterFeed&& other) noexcept {
    if (this != &other) {
        // The feed being replaced still sends its own frames and lets its meter thread end before
        // its members are overwritten.
        close();
        session_id = other.session_id;
        dropped = other.dropped;
        bell = std::move(other.bell);
        framework_ = std::exchange(other.framework_, nullptr);
        sent_at_ = other.sent_at_;
        pending_ = std::move(other.pending_);
        payloads_ = std::move(other.payloads_);
    }
    return *this;
}

MeterFeed::~MeterFeed() { close(); }

void MeterFeed::offer(float level, bool speech) {
    if (!framework_) return;
    if (pending_.size() >= METER_CHANNEL_CAPACITY) {
        ++dropped;
        return;
    }
    pending_.push_back(MeterMessage{session_id, level, speech});
}

void MeterFeed::flush() {
    if (pending_.empty()) return;
    if (bell) {
        // The gap is counted from the last real send: after one at 1000 ms, a flush at 1080 ms
        // leaves the frames pending and one at 1090 ms sends them all. Without a bell there is no
        // clock, so every flush sends.
        const platform::MonoTime now = bell->clock.now();
        // A clock that went back counts as the gap passed.
        if (sent_at_ && now >= *sent_at_ && now - *sent_at_ < METER_SEND_GAP) return;
        sent_at_ = now;
    }
    send();
}

void MeterFeed::send() {
    if (pending_.empty()) return;
    payloads_.clear();
    for (const MeterMessage& m : pending_) payloads_.push_back(vad_event_payload(m));
    // Emptied before the emit, so a failed batch is not sent again and its room is free for new
    // frames.
    pending_.clear();
    // A window that cannot take the readings costs these frames only.
    if (framework_) (void)framework_->emit_readings(VAD_EVENT, payloads_);
}

void MeterFeed::ring() {
    if (bell) bell->ring();
}

void MeterFeed::close() {
    // Goes past the gap check in flush(), since no later flush would pick these frames up.
    send();
    framework_ = nullptr;
    if (!bell) return;
    // Set before the ring, so a meter thread woken by the new count finds the flag.
    bell->closed.store(true);
    bell->ring();
    bell.reset();
}

MeterChannel make_meter_channel(platform::Framework& framework, platform::Clock& clock, uint64_t session_id) {
    auto bell = std::make_shared<MeterBell>(clock);
    // Both ends share one bell, which stays alive for the meter thread after close() drops the
    // feed's pointer.
    return MeterChannel{MeterFeed{framework, session_id, bell}, bell};
}

nlohmann::ordered_json vad_event_payload(const MeterMessage& m) {
    nlohmann::ordered_json j;
    j["speech"] = m.speech;
    j["level"] = std::isfinite(m.level) ? nlohmann::ordered_json(m.level) : nlohmann::ordered_json(nullptr);
    j["session_id"] = m.session_id;
    return j;
}

std::optional<uint8_t> pill_mic_state(uint8_t phase) {
    static constexpr uint8_t TABLE[] = {2, 4, 5, 3, 0, 1};
    if (phase > 5) return std::nullopt;
    return TABLE[phase];
}

bool OpenedDeviceCell::set(OpenedDevice details) {
    std::lock_guard lock(mu_);
    if (details_) return false;
    details_ = std::move(details);
    return true;
}

std::optional<OpenedDevice> OpenedDeviceCell::get() const {
    std::lock_guard lock(mu_);
    return details_;
}

void run_vad_meter(App& app, uint64_t session_id, std::shared_ptr<MicPhaseCell> phase,
                   std::shared_ptr<OpenedDeviceCell> device, MeterPill pill, std::shared_ptr<MeterBell> bell) {
    bool fallback_sent = false;
    uint8_t last_phase = PHASE_STARTING;
    for (;;) {
        // Read before the cells: a ring after the looks below ends the wait at once.
        const uint32_t rung = bell->rings.load();
        // Read before the cells and acted on after them, so a phase or device stored before the
        // close is still passed on in the last round.
        const bool closed = bell->closed.load();
        if (!fallback_sent && device) {
            if (auto details = device->get()) {
                if (pill.fallback) pill.fallback(details->stored_name, details->opened_name, session_id);
                fallback_sent = true;
            }
        }
        if (phase) {
            const uint8_t now = phase->value.load(std::memory_order_acquire);
            // Only the latest phase is seen: two changes between looks give one update, and a
            // change there and back gives none.
            if (now != last_phase && now <= 5) {
                last_phase = now;
                if (pill.mic_state) pill.mic_state(*pill_mic_state(now));
            }
        }
        if (closed) return;
        // Only a ring ends the wait; the deadline is one the session never reaches.
        app.platform.clock.wait_word_until(bell->rings, rung, app.platform.clock.now() + std::chrono::hours(24));
    }
}

}  // namespace zelmapp::audio
