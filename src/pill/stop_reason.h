// Why listening ended, which the session machine records and the pill's
// result face names.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmapp::pill {

// The detector's silence cutoff (or the worker itself), the user's own stop,
// or a cancel that discards unsent audio. Keep names no reason: the
// transition leaves the last recorded reason as it was, so it never reaches a
// result face.
enum class StopReason : uint8_t { Auto = 0, Explicit = 1, Cancel = 2, Keep = 255 };

constexpr std::string_view stop_reason_name(StopReason reason) {
    switch (reason) {
        case StopReason::Auto: return "auto";
        case StopReason::Cancel: return "cancel";
        case StopReason::Keep: return "keep";
        case StopReason::Explicit: break;
    }
    return "explicit";
}

}  // namespace zelmapp::pill
