// The support report written to the diagnostic log when delivery withholds a
// text because the window in front is not the target, and the note written
// when the target had to be brought back from behind the pill. Fixed English,
// aligned in a column, capitals on the words that decide the case.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/aim.h"
#include "pill/gesture.h"
#include "platform/clock.h"
#include "transforms/powermode.h"
#include "powermode/focus.h"

namespace zelmapp::worker {

inline constexpr std::string_view HEADLINE_NOT_TYPED = "text NOT typed";
inline constexpr std::string_view HEADLINE_CHANGED_MID_INJECTION = "text NOT typed — the foreground changed mid-injection";

struct PillGestureReading {
    bool body = false;
    std::chrono::milliseconds since{0};
};

// The last press on the pill and how long ago it was; none when unset.
std::optional<PillGestureReading> describe_pill_gesture(LastPillGesture& record, platform::MonoTime now);

struct ForegroundReport {
    std::string_view headline = HEADLINE_NOT_TYPED;
    std::string reason;  // the target check's name
    uint64_t session_id = 0;
    powermode::TargetKindTag captured_kind = powermode::TargetKindTag::Unknown;
    powermode::WindowClassification at_open;
    powermode::TargetKindTag kind_now = powermode::TargetKindTag::Unknown;
    powermode::WindowClassification now;
    std::optional<PillGestureReading> gesture;
    std::optional<std::string> reclaim;  // the reclaim outcome's sentence, when one was attempted
    std::optional<Aim> aim;               // none: the session had no capture
    platform::WallTime stamp{};
};

std::string foreground_diagnosis(const ForegroundReport& report);

// After a delivery that needed the target brought back from behind the pill.
std::string pill_cover_note(uint64_t session_id, const powermode::WindowClassification& raised, platform::WallTime stamp);

}  // namespace zelmapp::worker
