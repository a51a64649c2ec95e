// Input devices and capture streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

struct InputDevice {
    std::string name;
    std::string earlier_name;   // the name this device had before, "" when none
    std::string id;             // stable identifier
    bool is_default = false;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The input devices now present. May block briefly; not on the main thread.
    virtual Result<std::vector<InputDevice>> input_devices() = 0;
    // Whether the device is muted at the system level; "unavailable" where unknown.
    virtual Result<bool> is_muted(const std::string& device_id) = 0;
};

}  // namespace zelmapp::platform
