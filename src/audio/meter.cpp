#include "audio/meter.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "shell/app.h"

namespace zelmapp::audio {

namespace {
constexpr auto METER_WAIT = std::chrono::milliseconds(100);
constexpr uint8_t PHASE_STARTING = 6;
}  // namespace

void MeterBell::ring() {
    rings.fetch_add(1);
    clock.wake_word(rings);
}

MeterFeed::MeterFeed(SpscSender<MeterMessage> sender, uint64_t session_id, std::shared_ptr<MeterBell> bell)
    : sender(std::move(sender)), session_id(session_id), bell(std::move(bell)) {}

MeterFeed& MeterFeed::operator=(MeterFeed&& other) noexcept {
    if (this != &other) {
        close();
        sender = std::move(other.sender);
        session_id = other.session_id;
        dropped = other.dropped;
        bell = std::move(other.bell);
        unflushed_ = std::exchange(other.unflushed_, false);
    }
    return *this;
}

MeterFeed::~MeterFeed() { close(); }

void MeterFeed::offer(float level, bool speech) {
    MeterMessage m{session_id, level, speech};
    const SendResult sent = sender.try_send(m);
    if (sent == SendResult::Full) ++dropped;
    if (sent == SendResult::Sent) unflushed_ = true;
}

void MeterFeed::flush() {
    if (!unflushed_) return;
    unflushed_ = false;
    if (bell) bell->ring();
}

void MeterFeed::close() {
    sender.close();
    unflushed_ = false;
    if (bell) bell->ring();
    bell.reset();
}

MeterChannel make_meter_channel(platform::Clock& clock, uint64_t session_id) {
    auto ch = make_spsc_channel<MeterMessage>(METER_CHANNEL_CAPACITY);
    auto bell = std::make_shared<MeterBell>(clock);
    return MeterChannel{MeterFeed{std::move(ch.sender), session_id, bell}, std::move(ch.receiver), bell};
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

namespace {

// Waits up to METER_WAIT for the feed's bell (or, without one, for a frame)
// and takes every frame waiting then. False once the feed is closed and
// every frame it sent has been taken.
bool take_waiting(App& app, SpscReceiver<MeterMessage>& receiver, MeterBell* bell, std::vector<MeterMessage>& out) {
    out.clear();
    MeterMessage m;
    RecvResult r;
    if (bell) {
        // Read before the channel: a ring after the look below ends the wait at once.
        const uint32_t rung = bell->rings.load();
        r = receiver.try_recv(m);
        if (r == RecvResult::Empty) {
            app.platform.clock.wait_word_until(bell->rings, rung, app.platform.clock.now() + METER_WAIT);
            r = receiver.try_recv(m);
        }
    } else {
        r = receiver.recv_for(app.platform.clock, METER_WAIT, m);
    }
    while (r == RecvResult::Value) {
        out.push_back(m);
        r = receiver.try_recv(m);
    }
    return r != RecvResult::Closed || !out.empty();
}

}  // namespace

void run_vad_meter(App& app, SpscReceiver<MeterMessage> receiver, uint64_t session_id,
                   std::shared_ptr<MicPhaseCell> phase, std::shared_ptr<OpenedDeviceCell> device, MeterPill pill,
                   std::shared_ptr<MeterBell> bell) {
    bool fallback_sent = false;
    uint8_t last_phase = PHASE_STARTING;
    std::vector<MeterMessage> frames;
    std::vector<nlohmann::ordered_json> payloads;
    frames.reserve(METER_CHANNEL_CAPACITY);
    payloads.reserve(METER_CHANNEL_CAPACITY);
    for (;;) {
        if (!fallback_sent && device) {
            if (auto details = device->get()) {
                if (pill.fallback) pill.fallback(details->stored_name, details->opened_name, session_id);
                fallback_sent = true;
            }
        }
        if (phase) {
            const uint8_t now = phase->value.load(std::memory_order_acquire);
            if (now != last_phase && now <= 5) {
                last_phase = now;
                if (pill.mic_state) pill.mic_state(*pill_mic_state(now));
            }
        }
        const bool open = take_waiting(app, receiver, bell.get(), frames);
        if (!frames.empty()) {
            payloads.clear();
            for (const MeterMessage& m : frames) payloads.push_back(vad_event_payload(m));
            // A window that cannot take the events costs these frames only.
            (void)app.platform.framework.emit_readings(VAD_EVENT, payloads);
            if (pill.level)
                for (const MeterMessage& m : frames) pill.level(m.session_id, m.level);
        }
        if (!open) return;
    }
}

}  // namespace zelmapp::audio
