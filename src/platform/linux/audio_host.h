// Input devices on Linux. Not wired to PulseAudio yet: "unavailable".
#pragma once

#include "platform/audio_host.h"

namespace zelmapp::platform::lnx {

class LinuxAudioHost final : public AudioHost {
public:
    Result<std::vector<InputDevice>> input_devices() override;
    Result<bool> is_muted(const std::string& device_id) override;
};

}  // namespace zelmapp::platform::lnx
