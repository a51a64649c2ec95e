// How a session was aimed when it opened, which the capture records and the
// foreground report explains.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmapp {

// Where a session's target came from: the window in front at the opening; the
// last-foreground memory, because the pill or the taskbar was in front; or
// nothing known, because the memory was empty too.
enum class Aim : uint8_t { Observed = 0, Recovered = 1, Blind = 2 };

constexpr std::string_view aim_name(Aim aim) {
    switch (aim) {
        case Aim::Recovered: return "Recovered";
        case Aim::Blind: return "Blind";
        case Aim::Observed: break;
    }
    return "Observed";
}

}  // namespace zelmapp
