// Input devices on Linux: PulseAudio (pulse_audio.h).
#pragma once

#include "platform/linux/pulse_audio.h"

namespace zelmapp::platform::lnx {

using LinuxAudioHost = PulseAudioHost;

}  // namespace zelmapp::platform::lnx
