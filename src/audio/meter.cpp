#include "audio/meter.h"

#include <chrono>
#include <cmath>

#include "shell/app.h"

namespace zelmapp::audio {

namespace {
constexpr auto METER_WAIT = std::chrono::milliseconds(100);
constexpr uint8_t PHASE_STARTING = 6;
}  // namespace

void MeterFeed::offer(float level, bool speech) {
    MeterMessage m{session_id, level, speech};
    if (sender.try_send(m) == SendResult::Full) ++dropped;
}

MeterChannel make_meter_channel(uint64_t session_id) {
    auto ch = make_spsc_channel<MeterMessage>(METER_CHANNEL_CAPACITY);
    return MeterChannel{MeterFeed{std::move(ch.sender), session_id, 0}, std::move(ch.receiver)};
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

void run_vad_meter(App& app, SpscReceiver<MeterMessage> receiver, uint64_t session_id,
                   std::shared_ptr<MicPhaseCell> phase, std::shared_ptr<OpenedDeviceCell> device, MeterPill pill) {
    bool fallback_sent = false;
    uint8_t last_phase = PHASE_STARTING;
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
        MeterMessage m;
        const RecvResult r = receiver.recv_for(app.platform.clock, METER_WAIT, m);
        if (r == RecvResult::Closed) return;
        if (r == RecvResult::Empty) continue;
        // A window that cannot take the event costs this frame only.
        (void)app.platform.framework.emit(VAD_EVENT, vad_event_payload(m));
        if (pill.level) pill.level(m.session_id, m.level);
    }
}

}  // namespace zelmapp::audio
