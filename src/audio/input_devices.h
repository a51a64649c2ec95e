// The input-device list as the microphone picker and the tray show it: which
// row is the microphone the user chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"

namespace zelmapp::commands {

// Marks the device the stored name opens: the first exact name, else the
// first earlier name; none when nothing matches or nothing is stored.
void mark_chosen(std::vector<audio::InputDeviceEntry>& devices, const std::optional<std::string>& stored);

}  // namespace zelmapp::commands
