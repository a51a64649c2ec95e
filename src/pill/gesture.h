// The last press on the pill, kept for the delivery diagnosis: which part
// was pressed and when. One record for the whole run, overwritten by each press.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace zelmapp {

struct LastPillGesture {
    enum class Kind : uint8_t { Button = 0, Body = 1 };
    struct Press {
        Kind kind = Kind::Button;
        platform::MonoTime at{};
    };
    std::mutex mu;
    std::optional<Press> last;
};

// The process's one record, written by the pill's press handling.
inline LastPillGesture& last_pill_gesture() {
    static LastPillGesture record;
    return record;
}

}  // namespace zelmapp
