// The window handles the setup step records for the injection gate: the
// pill, the notes window and the main window (0 while unrecorded or when the
// window could not be identified). Read without a lock by window
// classification and by delivery. The setup step owns the recording; until it
// does, this holds them so the classification can be tested.
#pragma once

#include <atomic>

#include "platform/desktop.h"

namespace zelmapp::lib {

struct InjectionGateWindows {
    std::atomic<platform::WindowId> pill{0};
    std::atomic<platform::WindowId> notes{0};
    std::atomic<platform::WindowId> main{0};
};

// The process's one record.
InjectionGateWindows& injection_gate();

}  // namespace zelmapp::lib
