// Input devices and capture streams.
//
// The core asks for devices, reads a device's default input configuration,
// and opens a capture stream in that configuration: nothing is resampled or
// remixed by the host; the stream delivers blocks of interleaved samples in
// the device's own format to a data callback on the host's capture thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

// Sample formats a device can report. Signed 24-bit samples travel in the
// low 24 bits of 32-bit integers (sign-extended); the other types are what
// their names say.
enum class SampleFormat : uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "i16", "f32" ...: the name used in log lines and refusals.
constexpr std::string_view sample_format_name(SampleFormat format) {
    constexpr std::string_view NAMES[] = {"i8", "i16", "i24", "i32", "i64", "u8", "u16", "u24", "u32", "u64", "f32", "f64"};
    const auto i = static_cast<std::size_t>(format);
    return i < std::size(NAMES) ? NAMES[i] : "unknown";
}

// Bytes of one sample in a block (24-bit samples travel in 4).
constexpr std::size_t sample_format_bytes(SampleFormat format) {
    constexpr std::size_t BYTES[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 4, 8};
    const auto i = static_cast<std::size_t>(format);
    return i < std::size(BYTES) ? BYTES[i] : 0;
}

struct DeviceDescription {
    std::string name;                           // display name (Windows: the endpoint's friendly name)
    std::optional<std::string> interface_name;  // friendly name of the device's audio interface, when the system has one
};

// One input device as the host lists it.
struct InputDevice {
    std::string key;                                // the host's handle for the device; opaque to the core
    std::optional<DeviceDescription> description;  // none when it cannot be read
    std::optional<std::string> id;                  // the device identifier as text; none when it cannot be read
};

struct BufferSizeRange {
    uint32_t min_frames = 0;
    uint32_t max_frames = 0;
};

struct InputConfig {
    uint32_t sample_rate = 0;  // Hz
    uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;  // none when the device states no range
};

// What went wrong with a running stream, in the kinds the core tells apart.
enum class StreamError : uint8_t {
    DefaultDeviceChanged,
    RealtimeDenied,      // real-time scheduling was refused
    DeviceNotAvailable,  // the device is gone
    Overrun,             // samples were lost because they were not read in time
    DeviceBusy,
    ServiceUnavailable,  // the audio service went away
    ResourcesExhausted,
    StreamInvalidated,
    NotSupported,        // configuration or operation not supported
    Backend,             // anything else the system reports
};

// A block of `count` interleaved samples in the stream's format. Called on
// the host's capture thread, one call at a time; it must not block.
using InputDataCallback = std::function<void(const void* samples, std::size_t count)>;
// Called on the host's capture thread for each error of the running stream.
using StreamErrorCallback = std::function<void(StreamError error)>;

class InputStream {
public:
    // Closing: stops capture and releases the device. When the destructor
    // returns, no callback runs any more and both callbacks have been
    // destroyed. Any thread but the capture thread.
    virtual ~InputStream() = default;
    // Starts delivering blocks. The error's message is the system's.
    virtual Status play() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Every function: any thread but the main thread and the capture thread;
    // may block while the system answers (device enumeration can be slow).

    // The system's default input device; none when there is none.
    virtual std::optional<InputDevice> default_input_device() = 0;
    // The devices that support input, in the system's order.
    virtual Result<std::vector<InputDevice>> input_devices() = 0;
    // The device's default input configuration. The error's message is the system's.
    virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
    // Builds a stopped capture stream on `device` in `config` (a
    // configuration default_input_config gave) with the host's default
    // buffer size. The error's message is the system's.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                    const InputConfig& config,
                                                                    InputDataCallback on_data,
                                                                    StreamErrorCallback on_error) = 0;
    // Whether the device (by identifier) is muted at the system level; an
    // error when that cannot be read.
    virtual Result<bool> is_muted(const std::string& device_id) = 0;
    // Ends every query still waiting for the system's answer and refuses the
    // ones after it at once, with code "stopped"; running streams go on. The
    // program's end calls it, so that no thread waits on a slow or stalled
    // sound system past the end's bound. Any thread; more calls do nothing.
    virtual void stop_queries() = 0;
};

}  // namespace zelmapp::platform
