// Simulated input devices.
//
// How a test scripts it (any thread): set_devices({...}) says which
// microphones are present; set_muted(id, true) mutes one at the system level;
// fail_devices(err) makes listing fail (std::nullopt clears it). is_muted()
// of a device not present fails with code "no_device".
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/audio_host.h"

namespace zelmapp::platform::sim {

class SimAudioHost final : public AudioHost {
public:
    Result<std::vector<InputDevice>> input_devices() override;
    Result<bool> is_muted(const std::string& device_id) override;

    // ---- test side ----
    void set_devices(std::vector<InputDevice> devices);
    void set_muted(const std::string& device_id, bool muted);
    void fail_devices(std::optional<Error> error);

private:
    std::mutex mu_;
    std::vector<InputDevice> devices_;
    std::map<std::string, bool> muted_;
    std::optional<Error> devices_error_;
};

}  // namespace zelmapp::platform::sim
