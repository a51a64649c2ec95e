// Page commands of audio capture: microphones, the silence cutoff, sounds
// and the microphone test.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::u32;

constexpr CommandEntry ENTRIES[] = {
    background_blocking("list_input_devices", not_ready),
    immediate("set_input_device", not_ready, optional_text("name")),
    immediate("set_silence_ms", not_ready, u32("ms")),
    immediate("set_sounds_enabled", not_ready, boolean("enabled")),
    immediate("start_mic_test", not_ready),
    immediate("stop_mic_test", not_ready),
    immediate("set_continuous_listening", not_ready, boolean("on")),
};

}  // namespace

std::span<const CommandEntry> audio_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
