// What the session machine tells the pill and the pages when a session has
// finished, until the pill work provides it: the session's result on the
// pill with the done cue. Tests observe the result through seam::hooks().
#pragma once

#include <cstdint>
#include <string>

#include "delivery/state.h"
#include "dictation/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::failwin {
// Main thread: shows the session's result on the pill, the done cue, the failure window.
void present_on_main_thread(App& app, uint64_t session_id, StopReason reason, SessionOutcome outcome);
}  // namespace zelmapp::failwin
