#include "platform/sim/audio_host.h"

#include <algorithm>

namespace zelmapp::platform::sim {

Result<std::vector<InputDevice>> SimAudioHost::input_devices() {
    std::lock_guard lock(mu_);
    if (devices_error_) return std::unexpected(*devices_error_);
    return devices_;
}

Result<bool> SimAudioHost::is_muted(const std::string& device_id) {
    std::lock_guard lock(mu_);
    bool present = std::any_of(devices_.begin(), devices_.end(), [&](const InputDevice& d) { return d.id == device_id; });
    if (!present) return fail("no_device", "The microphone is not present.");
    auto it = muted_.find(device_id);
    return it != muted_.end() && it->second;
}

void SimAudioHost::set_devices(std::vector<InputDevice> devices) {
    std::lock_guard lock(mu_);
    devices_ = std::move(devices);
}

void SimAudioHost::set_muted(const std::string& device_id, bool muted) {
    std::lock_guard lock(mu_);
    muted_[device_id] = muted;
}

void SimAudioHost::fail_devices(std::optional<Error> error) {
    std::lock_guard lock(mu_);
    devices_error_ = std::move(error);
}

}  // namespace zelmapp::platform::sim
