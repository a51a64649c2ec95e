// The dictation mode, which settings store and every History row records.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmapp {

// Polished transcribes the whole recording once the user stops; Live
// transcribes and delivers chunk by chunk while the user speaks.
enum class DictationMode : uint8_t { Flow, Instant };

// The word settings.json and history.json store.
constexpr std::string_view dictation_mode_name(DictationMode mode) {
    return mode == DictationMode::Instant ? "instant" : "flow";
}

// How the log and the support facts name the mode.
constexpr std::string_view dictation_mode_label(DictationMode mode) {
    return mode == DictationMode::Instant ? "Live (instant)" : "Polished (flow)";
}

}  // namespace zelmapp
