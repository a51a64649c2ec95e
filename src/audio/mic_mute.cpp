/*
 * Polls the host for one device's mute setting on a detached thread and shares each answer through
 * a single atomic word. start_check gives the same shared status to the thread and to its caller,
 * so neither has to outlive the other. check_mute packs each reading with the time it was taken,
 * and current unpacks it and lets it lapse with age. RUNNING counts watchers across sessions and
 * is raised before the spawn, so each path after that has to lower it exactly once.
 */
#include "audio/mic_mute.h"

#include <algorithm>

#include "platform/audio_host.h"
#include "platform/threads.h"
#include "shell/diag.h"

namespace zelmapp::mic_mute {

namespace {

constexpr const char* LOG = "zelmapp_lib::mic_mute";
// The largest time that fits in the 56 bits above the reading; pack clamps to it so that the shift
// loses no high bits.
constexpr uint64_t MS_LIMIT = (uint64_t{1} << 56) - 1;
// Between two readings the watcher sleeps on its stop flag, which wakes it
// when set: it wakes once a reading, not ten times to look at the flag.
constexpr auto READING_EVERY = std::chrono::seconds(1);

std::atomic<uint32_t> RUNNING{0};

uint64_t ms_between(platform::MonoTime from, platform::MonoTime to) {
    // The result is unsigned, so a `to` before `from` has to give 0 here instead of turning into a
    // huge number.
    if (to <= from) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

uint64_t pack(MuteReading reading, uint64_t ms_since_start) {
    // Muted (1) read 1500 ms after the start packs to 1500 * 256 + 1 = 384001.
    return (std::min(ms_since_start, MS_LIMIT) << 8) | static_cast<uint64_t>(reading);
}

MuteReading current(const MuteStatus& status, platform::MonoTime now) {
    const uint64_t word = status.word.load(std::memory_order_acquire);
    const auto reading = static_cast<MuteReading>(word & 0xff);
    // The initial word 0 ends here, so a status that has had no reading yet is Unknown whatever
    // its age.
    if (reading != MuteReading::Muted && reading != MuteReading::NotMuted) return MuteReading::Unknown;
    const uint64_t read_at = word >> 8;
    const uint64_t since_start = ms_between(status.start, now);
    // A reading may be stored after the caller took `now`, hence the floor at 0. With a max_age of
    // 3 s, a reading from 1500 ms still holds at 4500 ms and lapses at 4501.
    const uint64_t age = since_start > read_at ? since_start - read_at : 0;
    const auto max_age = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(status.max_age).count());
    return age > max_age ? MuteReading::Unknown : reading;
}

uint32_t running() { return RUNNING.load(); }

void check_mute(platform::AudioHost& host, platform::Clock& clock, std::shared_ptr<MuteStatus> status,
                std::string device_id, std::string system) {
    // Empty at first, so a failed first reading already counts as a change and is logged; a first
    // NotMuted logs nothing.
    std::optional<MuteReading> last;
    while (!status->stop->load()) {
        auto muted = host.is_muted(device_id);
        const MuteReading reading = !muted ? MuteReading::Unknown : *muted ? MuteReading::Muted : MuteReading::NotMuted;
        // The clock is read after the host has answered, so a slow answer does not start out
        // already aged.
        status->word.store(pack(reading, ms_between(status->start, clock.now())), std::memory_order_release);
        if (reading != last) {
            if (reading == MuteReading::Muted)
                ZLOG_INFO(LOG, "audio: {} reports the microphone muted", system);
            else if (reading == MuteReading::NotMuted && last == MuteReading::Muted)
                ZLOG_INFO(LOG, "audio: {} reports the microphone unmuted", system);
            else if (reading == MuteReading::Unknown)
                ZLOG_WARN(LOG, "audio: could not read the microphone's mute setting");
            last = reading;
        }
        if (status->stop->wait_until(clock, clock.now() + READING_EVERY)) break;
    }
    RUNNING.fetch_sub(1);
}

std::shared_ptr<MuteStatus> start_check(platform::Threads& threads, platform::AudioHost& host,
                                        platform::Clock& clock, const platform::System& system,
                                        const std::optional<std::string>& device_id) {
    if (!device_id) return audio::unchecked_mute_status(clock);
    // fetch_add returns the count before this watcher: with a limit of 4, a 3 admits the fourth
    // and a 4 turns the fifth away. Adding before comparing keeps two simultaneous starts from
    // both taking the last place.
    if (RUNNING.fetch_add(1) >= MAX_RUNNING) {
        RUNNING.fetch_sub(1);
        ZLOG_WARN(LOG, "audio: microphone mute check skipped — earlier checks have not finished");
        return audio::unchecked_mute_status(clock);
    }
    auto status = std::make_shared<MuteStatus>();
    status->start = clock.now();
    // The thread is detached below and never joined, so host and clock, captured by reference,
    // must outlive it; the device id and system name are its own copies.
    auto thread = threads.spawn(THREAD, 0, [&host, &clock, status, id = *device_id, name = system.system_name()] {
        check_mute(host, clock, status, id, name);
    });
    if (!thread) {
        // check_mute never ran, so its own decrement will not come and the place is given back
        // here.
        RUNNING.fetch_sub(1);
        ZLOG_WARN(LOG, "audio: could not spawn the microphone mute check ({})", thread.error().message);
        status->stop->store(true);
        return audio::unchecked_mute_status(clock);
    }
    (*thread)->detach();
    return status;
}

}  // namespace zelmapp::mic_mute

namespace zelmapp::audio {

std::shared_ptr<mic_mute::MuteStatus> unchecked_mute_status(platform::Clock& clock) {
    auto status = std::make_shared<mic_mute::MuteStatus>();
    status->start = clock.now();
    status->stop->store(true);
    return status;
}

}  // namespace zelmapp::audio
