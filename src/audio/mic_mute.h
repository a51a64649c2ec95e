// The microphone-mute watcher: the thread zelmapp-mic-mute asks the system
// about once a second whether the session's microphone is muted, and
// publishes the answer with its age, so the listen worker can tell a muted
// microphone from a silent room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/stop_flag.h"
#include "platform/clock.h"
#include "platform/system.h"

namespace zelmapp::platform {
class AudioHost;
class Threads;
}  // namespace zelmapp::platform

namespace zelmapp::mic_mute {

inline constexpr const char* THREAD = "zelmapp-mic-mute";
inline constexpr auto MAX_AGE = std::chrono::seconds(3);
// More watchers than this still running (their devices slow to answer) and
// a new session goes without one.
inline constexpr uint32_t MAX_RUNNING = 4;

enum class MuteReading : uint8_t { Unknown = 0, Muted = 1, NotMuted = 2 };

struct MuteStatus {
    // Low 8 bits the reading, the upper 56 the milliseconds from `start` to
    // the reading (saturating); stored whole, so the two never tear.
    std::atomic<uint64_t> word{0};
    platform::MonoTime start{};
    platform::Duration max_age = MAX_AGE;
    // Setting it wakes the watcher between its readings.
    audio::SharedStop stop = audio::make_stop();
};

uint64_t pack(MuteReading reading, uint64_t ms_since_start);

// The reading as the listen worker takes it: Unknown when older than max_age.
MuteReading current(const MuteStatus& status, platform::MonoTime now);

// Watchers running in the process now.
uint32_t running();

// The body of zelmapp-mic-mute: reads once a second until the stop flag is
// set (acted on when set), then takes itself off the running count.
// `system` names who reports the setting (the platform's system name).
void check_mute(platform::AudioHost& host, platform::Clock& clock, std::shared_ptr<MuteStatus> status,
                std::string device_id, std::string system);

// Starts a watcher for a session's device, or answers a status that never
// changes from Unknown: without a device identifier, when MAX_RUNNING
// watchers already run (warning), or when the thread cannot start (warning).
std::shared_ptr<MuteStatus> start_check(platform::Threads& threads, platform::AudioHost& host,
                                        platform::Clock& clock, const platform::System& system,
                                        const std::optional<std::string>& device_id);

}  // namespace zelmapp::mic_mute

namespace zelmapp::audio {
// A status for a session without a mute check: Unknown, start now, stop set.
std::shared_ptr<mic_mute::MuteStatus> unchecked_mute_status(platform::Clock& clock);
}  // namespace zelmapp::audio
