/*
 * Both microphone queries answer at once with an "unavailable" failure and a sentence to show,
 * whatever device is named.
 */
#include "platform/linux/audio_host.h"

namespace zelmapp::platform::lnx {

Result<std::vector<InputDevice>> LinuxAudioHost::input_devices() {
    return fail("unavailable", "The microphones cannot be listed yet.");
}

Result<bool> LinuxAudioHost::is_muted(const std::string&) {
    return fail("unavailable", "The microphone's mute state is not available yet.");
}

}  // namespace zelmapp::platform::lnx
