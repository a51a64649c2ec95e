// Page commands of audio capture: microphones, the silence cutoff, sounds
// and the microphone test.
#include "audio/mic_test.h"
#include "shell/command_table.h"
#include "shell/commands.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::u32;

// Neither fails: trouble with the microphone reaches the page as a level of -1.
void start_mic_test(App& app, platform::CommandCall call, const args::Values&) {
    audio::start_mic_test(app);
    reply_null(call.reply);
}

void stop_mic_test(App& app, platform::CommandCall call, const args::Values&) {
    audio::stop_mic_test(app);
    reply_null(call.reply);
}

constexpr CommandEntry ENTRIES[] = {
    background_blocking("list_input_devices", not_ready),
    immediate("set_input_device", not_ready, optional_text("name")),
    immediate("set_silence_ms", not_ready, u32("ms")),
    immediate("set_sounds_enabled", not_ready, boolean("enabled")),
    immediate("start_mic_test", start_mic_test),
    immediate("stop_mic_test", stop_mic_test),
    immediate("set_continuous_listening", not_ready, boolean("on")),
};

}  // namespace

std::span<const CommandEntry> audio_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
