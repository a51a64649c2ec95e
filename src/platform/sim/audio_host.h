// Simulated microphones.
//
// How a test scripts it (any thread):
//   - add_mic(SimMic{...}) / set_mics({...}) say which microphones are
//     present, in listing order, each with its name (and interface name), its
//     identifier, its default configuration (any rate, channel count and
//     sample format, buffer-size range or none) and what it hears
//     (SimSignal: a WAV file or a generated sound, converted to the device's
//     rate and channels when they differ).
//   - set_default(key) names the system's default input (none: no default);
//     set_unlisted_default(mic) makes a default that the listing omits.
//   - A running stream delivers blocks of block_frames frames in the device's
//     format on its own capture thread, paced by the SimClock (the test's
//     advance() releases them: one block per block_frames / rate of
//     simulated time) or, with SimPacing::RealTime, by the real clock.
//   - Failures: SimMic's config_error / build_error / play_error make those
//     steps fail; fail_devices(err) makes listing fail; hold_listing(true)
//     keeps every listing waiting until hold_listing(false) or
//     stop_queries(), which fails it and every later one with code
//     "stopped" (queries_stopped() says whether it came); stall(key, true)
//     stops delivery without an error; report_error(key, kind) reports a
//     stream error; remove_mic(key) makes the device disappear (its running
//     streams report DeviceNotAvailable and deliver nothing more).
//     end_streams(key) makes the system drop the device's streams outright.
//   - set_muted(id, true) mutes a device at the system level; is_muted() of
//     a device not present fails with code "no_device".
//   - streams_open(key) / streams_built(key) count the streams on a device.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/sim/sim_audio_signal.h"

namespace zelmapp::platform::sim {

class SimClock;
class SimInputStream;

enum class SimPacing { Clock, RealTime };

struct SimMic {
    std::string key;  // unique among the host's devices
    std::string name;
    std::optional<std::string> interface_name;
    std::optional<std::string> id;
    bool description_readable = true;

    uint32_t rate = 48000;
    uint16_t channels = 1;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;
    std::size_t block_frames = 480;

    SimSignal signal;        // what it hears, from the start of each stream
    bool after_end = true;   // after a signal that does not loop: true = exact zeros, false = nothing
    SimPacing pacing = SimPacing::Clock;

    std::optional<Error> config_error;
    std::optional<Error> build_error;
    std::optional<Error> play_error;
};

class SimAudioHost final : public AudioHost {
public:
    explicit SimAudioHost(SimClock& clock);
    ~SimAudioHost() override;

    std::optional<InputDevice> default_input_device() override;
    Result<std::vector<InputDevice>> input_devices() override;
    Result<InputConfig> default_input_config(const InputDevice& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputConfig& config,
                                                            InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override;
    Result<bool> is_muted(const std::string& device_id) override;
    void stop_queries() override;

    // ---- test side ----
    void set_mics(std::vector<SimMic> mics);
    void add_mic(SimMic mic);
    void remove_mic(const std::string& key);
    void set_default(std::optional<std::string> key);
    void set_unlisted_default(SimMic mic);
    void set_muted(const std::string& device_id, bool muted);
    void fail_devices(std::optional<Error> error);
    void hold_listing(bool held);
    // How many listings wait on the hold now.
    std::size_t listings_held() const;
    bool queries_stopped() const;
    void stall(const std::string& key, bool stalled);
    void report_error(const std::string& key, StreamError error);
    // The system ends the device's running streams: they deliver nothing
    // more and release their callbacks, with no error reported.
    void end_streams(const std::string& key);
    std::size_t streams_open(const std::string& key) const;
    std::size_t streams_built(const std::string& key) const;
    // The threads of the open streams that deliver on the sim clock.
    std::vector<std::thread::id> clocked_stream_threads() const;

    // Used by the streams.
    void stream_closed(SimInputStream* stream);

private:
    const SimMic* find_locked(const std::string& key) const;
    static InputDevice device_of(const SimMic& mic);

    SimClock& clock_;
    mutable std::mutex mu_;
    std::vector<SimMic> mics_;
    std::optional<std::string> default_key_;
    std::optional<SimMic> unlisted_default_;
    std::map<std::string, bool> muted_;
    std::optional<Error> devices_error_;
    std::condition_variable listing_cv_;
    bool listing_held_ = false;
    bool queries_stopped_ = false;
    std::size_t listings_waiting_ = 0;
    std::map<std::string, std::size_t> built_;
    std::vector<SimInputStream*> open_;
};

}  // namespace zelmapp::platform::sim
