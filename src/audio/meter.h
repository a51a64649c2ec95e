// The level meter of a dictation: the listen worker hands each pass's
// frames to the pages as zelmapp://vad readings itself, and the thread
// zelmapp-vad-meter tells the pill when the microphone's phase changes and
// which device a fallback opened.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::platform {
class Framework;
}

namespace zelmapp::audio {

inline constexpr const char* VAD_EVENT = "zelmapp://vad";
inline constexpr const char* VAD_METER_THREAD = "zelmapp-vad-meter";
// About a second of frames: a send with more than that drops the rest.
inline constexpr std::size_t METER_CHANNEL_CAPACITY = 64;
// The least time between two sends of readings. The pill draws its bars
// about ten times a second, and the worker passes about as often: each pass
// sends. A worker that passes more often (packets that keep coming while it
// scores) sends no more than this, so that the readings do not wake the
// pill's web process more often than it draws.
inline constexpr std::chrono::milliseconds METER_SEND_GAP{90};

// One 16 ms frame, as the listen worker saw it.
struct MeterMessage {
    uint64_t session_id = 0;
    float level = 0.0f;  // RMS / 32767, capped at 1
    bool speech = false;
};

// What wakes the meter thread: the listen worker rings it when the phase
// changes, when the device cell is filled and at its end, so the thread
// sleeps the whole session through otherwise. It sleeps on the count of
// rings itself: a condition variable's ring woke it twice (once for the
// signal, once more for the lock the ringer still held).
struct MeterBell {
    explicit MeterBell(platform::Clock& clock) : clock(clock) {}
    platform::Clock& clock;  // the one the meter sleeps on
    std::atomic<uint32_t> rings{0};
    std::atomic<bool> closed{false};

    void ring();
};

// The listen worker's end of the meter. Only that thread uses it.
struct MeterFeed {
    uint64_t session_id = 0;
    uint64_t dropped = 0;  // frames past a pass's METER_CHANNEL_CAPACITY
    std::shared_ptr<MeterBell> bell;

    MeterFeed() = default;
    // The readings go out through `framework`.
    MeterFeed(platform::Framework& framework, uint64_t session_id, std::shared_ptr<MeterBell> bell);
    MeterFeed(MeterFeed&&) noexcept = default;
    MeterFeed& operator=(MeterFeed&& other) noexcept;
    // Closes the feed, so that the meter thread ends.
    ~MeterFeed();

    // Keeps one frame for the next send; frames past METER_CHANNEL_CAPACITY
    // since the last send count dropped, and a closed feed drops it silently.
    void offer(float level, bool speech);
    // Sends the frames offered since the last send, as one batch of
    // readings, one reading per frame in the order offered, once the last
    // send is METER_SEND_GAP old by the bell's clock; sooner, they wait for
    // a later flush. The worker flushes as it goes to wait for the next
    // packet: the frames travel together, from the worker's own wake, and
    // wake no thread of this program.
    void flush();
    // Wakes the meter thread to look at the phase and the device.
    void ring();
    // Sends what is left, closes the feed and wakes the meter thread to see it.
    void close();

private:
    void send();

    platform::Framework* framework_ = nullptr;
    std::optional<platform::MonoTime> sent_at_;  // none before the first send
    std::vector<MeterMessage> pending_;
    std::vector<nlohmann::ordered_json> payloads_;
};

struct MeterChannel {
    MeterFeed feed;
    std::shared_ptr<MeterBell> bell;
};
// The readings go out through `framework`; the bell rings through `clock`,
// the clock the meter thread waits on.
MeterChannel make_meter_channel(platform::Framework& framework, platform::Clock& clock, uint64_t session_id);

// {"speech", "level" (null when not finite), "session_id"}, in that order.
nlohmann::ordered_json vad_event_payload(const MeterMessage& message);

// The microphone phase the listen worker publishes: 6 "starting", 0
// "awaiting", 1 "listening", 2 "holding", 3 "nosignal", 4 "disconnected",
// 5 "disconnected-typing".
struct MicPhaseCell {
    std::atomic<uint8_t> value{6};
};

// The pill's microphone state for a phase; none above 5.
std::optional<uint8_t> pill_mic_state(uint8_t phase);

// What the device lookup fell back from and to, filled at most once.
struct OpenedDevice {
    std::string stored_name;
    std::optional<std::string> opened_name;  // absent when its description could not be read
};

class OpenedDeviceCell {
public:
    // Keeps the first details; later ones are dropped. Answers whether kept.
    bool set(OpenedDevice details);
    std::optional<OpenedDevice> get() const;

private:
    mutable std::mutex mu_;
    std::optional<OpenedDevice> details_;
};

// The pill's side of the meter: the updates the pill controller applies.
struct MeterPill {
    std::function<void(uint8_t state)> mic_state;
    std::function<void(const std::string& stored_name, const std::optional<std::string>& opened_name,
                       uint64_t session_id)>
        fallback;
};

// The body of zelmapp-vad-meter: tells the pill of each new phase and of the
// fallback, once, whenever the bell rings. Returns when the listen worker
// has closed its feed.
void run_vad_meter(App& app, uint64_t session_id, std::shared_ptr<MicPhaseCell> phase,
                   std::shared_ptr<OpenedDeviceCell> device, MeterPill pill, std::shared_ptr<MeterBell> bell);

}  // namespace zelmapp::audio
