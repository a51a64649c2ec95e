// Input devices and capture on Linux through the PulseAudio client library
// (which PipeWire also serves). Sources are the input devices, monitors of
// outputs left out; a source's name is its identifier and its description
// the display name. Linux names no audio interface, so no device has an
// earlier name. Capture runs in the source's own sample format (packed
// 24-bit and big-endian formats are asked for in their native-endian 32-bit
// or own-width form, which the server converts losslessly).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/audio_host.h"

namespace zelmapp::platform::lnx {

class PulseAudioHost final : public AudioHost {
public:
    PulseAudioHost();
    ~PulseAudioHost() override;

    std::optional<InputDevice> default_input_device() override;
    Result<std::vector<InputDevice>> input_devices() override;
    Result<InputConfig> default_input_config(const InputDevice& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputConfig& config,
                                                            InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override;
    Result<bool> is_muted(const std::string& device_id) override;
    void stop_queries() override;

    struct Connection;

private:
    // The connection to the sound server, made on first use and made again
    // when the server went away.
    Result<std::shared_ptr<Connection>> connection();

    std::mutex mu_;
    std::shared_ptr<Connection> connection_;
    // Set once by stop_queries; every connection reads it in its waits.
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    // The connection made last, or being made, for stop_queries to wake:
    // mu_ is held for as long as a connection is being made.
    std::mutex wake_mu_;
    std::weak_ptr<Connection> waking_;
};

}  // namespace zelmapp::platform::lnx
