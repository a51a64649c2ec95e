// The level meter of a dictation: the thread zelmapp-vad-meter turns the
// listen worker's per-frame messages into the zelmapp://vad event and the
// pill's level, and tells the pill when the microphone's phase changes.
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

#include <nlohmann/json.hpp>

#include "audio/spsc_channel.h"
#include "platform/clock.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::audio {

inline constexpr const char* VAD_EVENT = "zelmapp://vad";
inline constexpr const char* VAD_METER_THREAD = "zelmapp-vad-meter";
// About a second of frames: a meter further behind than that drops frames.
inline constexpr std::size_t METER_CHANNEL_CAPACITY = 64;

// One 16 ms frame, as the listen worker saw it.
struct MeterMessage {
    uint64_t session_id = 0;
    float level = 0.0f;  // RMS / 32767, capped at 1
    bool speech = false;
};

// What wakes the meter: the listen worker rings it once its frames of a
// packet are offered (or its end is closed), so the meter sleeps between the
// worker's passes rather than looking at the channel every few milliseconds,
// and takes a pass's frames together. The meter sleeps on the count of rings
// itself: a condition variable's ring woke it twice (once for the signal,
// once more for the lock the ringer still held), at every pass.
struct MeterBell {
    explicit MeterBell(platform::Clock& clock) : clock(clock) {}
    platform::Clock& clock;  // the one the meter sleeps on
    std::atomic<uint32_t> rings{0};

    void ring();
};

// The listen worker's end of the meter channel. Only that thread uses it.
struct MeterFeed {
    SpscSender<MeterMessage> sender;
    uint64_t session_id = 0;
    uint64_t dropped = 0;  // messages that found the channel full
    std::shared_ptr<MeterBell> bell;

    MeterFeed() = default;
    MeterFeed(SpscSender<MeterMessage> sender, uint64_t session_id, std::shared_ptr<MeterBell> bell);
    MeterFeed(MeterFeed&&) noexcept = default;
    MeterFeed& operator=(MeterFeed&& other) noexcept;
    // Closes the channel, so a meter still waiting ends.
    ~MeterFeed();

    // Offers one frame without waiting: a full channel counts it dropped,
    // a meter that is gone drops it silently. The meter hears of it at the
    // next flush.
    void offer(float level, bool speech);
    // Wakes the meter for the frames offered since the last flush.
    void flush();
    // Closes the channel and wakes the meter to see it.
    void close();

private:
    bool unflushed_ = false;
};

struct MeterChannel {
    MeterFeed feed;
    SpscReceiver<MeterMessage> receiver;
    std::shared_ptr<MeterBell> bell;
};
// The bell rings through `clock`, the clock the meter waits on.
MeterChannel make_meter_channel(platform::Clock& clock, uint64_t session_id);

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
    std::function<void(uint64_t session_id, float level)> level;
    std::function<void(const std::string& stored_name, const std::optional<std::string>& opened_name,
                       uint64_t session_id)>
        fallback;
};

// The body of zelmapp-vad-meter. Returns when the listen worker has dropped
// its end of the channel. Each wake forwards every frame waiting, as one
// batch of zelmapp://vad events, one event per frame in the order offered.
// Without a bell it looks at the channel every few milliseconds.
void run_vad_meter(App& app, SpscReceiver<MeterMessage> receiver, uint64_t session_id,
                   std::shared_ptr<MicPhaseCell> phase, std::shared_ptr<OpenedDeviceCell> device, MeterPill pill,
                   std::shared_ptr<MeterBell> bell = nullptr);

}  // namespace zelmapp::audio
