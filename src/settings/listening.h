// The one writer of each listening setting, shared by the page commands and
// the tray: the microphone choice, the silence cutoff and continuous
// listening. Each stores its state, tells the surfaces that show it and saves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

// 0 stays 0; anything else is brought into 500..5000.
uint32_t normalise_silence_ms(uint32_t ms);
void apply_silence_ms(App& app, uint32_t ms);

// The cutoff continuous listening switches to: 0 when on; off restores the
// last non-zero cutoff (2000 when none was held).
uint32_t silence_ms_for_continuous(uint32_t last_cutoff, bool on);
void set_continuous_listening_inner(App& app, bool on);

void select_input_device(App& app, std::optional<std::string> name);

}  // namespace zelmapp::commands
