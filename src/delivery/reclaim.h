// Bringing the dictation's target window back to the front when the pill
// or the shell took it, only when it is sure to be the window the user was
// working in.
#pragma once

#include <string>
#include <string_view>

#include "transforms/aim.h"
#include "transforms/powermode.h"

namespace zelmapp::reclaim {

enum class ReclaimOutcome : uint8_t {
    Reclaimed, NotInFrontInTime, Refused, WindowGone, WindowMinimised, WindowChanged, NotNeeded, NoTargetWindow,
    NoSessionRecord, MovedOnSince, NothingRemembered, RememberedOther,
};

// The sentence the worker writes into its delivery report.
// `system` names the part of the machine that was asked to raise the window
// (the platform's system name).
std::string report_sentence(ReclaimOutcome outcome, std::string_view system);

struct ReclaimResult {
    ReclaimOutcome outcome = ReclaimOutcome::NotNeeded;
    aim::Remembered remembered;  // the identity and window worked with
    platform::WindowId window = 0;
};

// `captured`: the target classified when listening started; for one of this
// program's windows its `root` is the captured handle.
ReclaimResult restore_target_foreground(App& app, const powermode::WindowClassification& captured,
                                        const powermode::WindowClassification& current, bool context_captured,
                                        uint64_t captured_generation);

}  // namespace zelmapp::reclaim
