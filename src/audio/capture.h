// Input devices and the capture stream: finding the stored (or default)
// microphone, opening it in its own format, and the real-time callback that
// turns each block into mono single-precision packets for the consumer.
//
// Packets circulate: a pool made when the stream is built hands empty ones
// to the callback, the callback fills them and offers them on the filled
// channel, the consumer reads them and sends them back on the emptied
// channel. The callback never waits, locks or (in normal running) allocates;
// a full channel or an empty pool costs the rest of the block, counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/spsc_channel.h"
#include "base/result.h"
#include "platform/audio_host.h"
#include "platform/clock.h"

namespace zelmapp::audio {

using Packet = std::vector<float>;

// A sound server may hand over seconds of audio at once, one small block
// after another (after a stall, or from a source that renders in large
// blocks), while the consumer sleeps between looks: the channel holds 256
// packets, over two seconds even of 10 ms blocks, so such a burst is never
// cut. The pool holds a few more than the channel, for the packets in the
// consumer's hands.
inline constexpr std::size_t PACKET_POOL_SIZE = 264;
inline constexpr std::size_t FILLED_CHANNEL_CAPACITY = 256;
inline constexpr std::size_t EMPTIED_CHANNEL_CAPACITY = 264;

inline constexpr uint8_t CAPTURE_RUNNING = 0;
inline constexpr uint8_t CAPTURE_DEVICE_LOST = 1;
inline constexpr uint8_t CAPTURE_STREAM_FAILED = 2;

// Shared by the capture callback, the stream's error callback and the consumer.
struct CaptureStatus {
    std::atomic<uint64_t> dropped_frames{0};  // received and not delivered
    std::atomic<uint64_t> overruns{0};        // overrun reports of the system
    std::atomic<uint8_t> failure{CAPTURE_RUNNING};
};

struct CaptureTimings {
    platform::Duration device_lookup{};
    platform::Duration stream_build{};
    platform::Duration stream_start{};
};

// What open_input_stream built: a stopped stream and what the lookup found.
struct OpenedInput {
    std::unique_ptr<platform::InputStream> stream;
    uint32_t sample_rate = 0;
    std::optional<std::string> fallback_from;  // the stored name, when the lookup fell back from it
    std::optional<std::string> opened_name;    // the device opened instead (its display name), when it fell back
    std::optional<std::string> device_id;      // identifier of the opened device, when readable
};

// A running capture, as the listen worker holds it.
struct CaptureStream {
    std::unique_ptr<platform::InputStream> stream;  // dropping it stops capture
    SpscReceiver<Packet> filled;
    SpscSender<Packet> emptied;
    std::shared_ptr<CaptureStatus> status;
    uint32_t sample_rate = 0;
    std::optional<std::string> fallback_from;
    std::optional<std::string> opened_name;
    std::optional<std::string> device_id;
    CaptureTimings timings;
};

// One row of the device list.
struct InputDeviceEntry {
    std::string name;
    std::optional<std::string> earlier_name;
    bool is_default = false;
    bool chosen = false;
};

// The display name of a device.
std::string device_name(const platform::DeviceDescription& description);
// The name an earlier version stored: X when the display name is
// X + " (" + interface name + ")" with X not empty.
std::optional<std::string> legacy_device_name(const platform::DeviceDescription& description);

// Frames per packet: the smallest buffer size of the device's range clamped
// to 2048..8192, or 2048 when it states none.
std::size_t packet_size_for(const platform::InputConfig& config);

// The device list for the picker and the tray, in the system's order; empty
// when the devices cannot be listed. Never fails, logs nothing.
std::vector<InputDeviceEntry> enumerate_input_devices(platform::AudioHost& host);

// Finds the device for `stored_name` (none = the system default) and builds
// its stream, not yet started, with the callback feeding `filled` from and
// back into `emptied`. Fills the lookup and build durations of `timings`.
Result<OpenedInput> open_input_stream(platform::AudioHost& host, platform::Clock& clock,
                                      const std::optional<std::string>& stored_name, SpscSender<Packet> filled,
                                      SpscReceiver<Packet> emptied, std::shared_ptr<CaptureStatus> status,
                                      CaptureTimings& timings);

// Makes the channels and the status, opens the stream and starts it. The
// error's message is what the user is shown.
Result<CaptureStream> build_input_stream(platform::AudioHost& host, platform::Clock& clock,
                                         const std::optional<std::string>& stored_name);

// The stream's error callback.
void on_stream_error(CaptureStatus& status, platform::StreamError error);

// The real-time callback for one sample format: converts a block of
// interleaved samples to mono packets. Made by open_input_stream; exposed
// for tests.
class CaptureCallback {
public:
    // None for a format the callback does not handle.
    static std::optional<CaptureCallback> make(platform::SampleFormat format, uint16_t channels,
                                               std::size_t packet_size, SpscSender<Packet> filled,
                                               SpscReceiver<Packet> emptied, std::shared_ptr<CaptureStatus> status);

    void operator()(const void* samples, std::size_t count);

    std::size_t pool_size() const { return pool_.size(); }

private:
    using Convert = void (*)(const void* block, std::size_t first_frame, std::size_t frames, uint16_t channels,
                             float* out);
    CaptureCallback() = default;

    Convert convert_ = nullptr;
    uint16_t channels_ = 1;
    std::size_t packet_size_ = 0;
    SpscSender<Packet> filled_;
    SpscReceiver<Packet> emptied_;
    std::shared_ptr<CaptureStatus> status_;
    std::vector<Packet> pool_;
};

}  // namespace zelmapp::audio
