// The failure window, as delivery and the session machine need it: hidden,
// brought in line with the pending notice, and the session's result put on
// the pill first. Until the window's own page is built, hide() hides the
// window labelled "failure" when it exists and present() does nothing.
#pragma once

#include <cstdint>

#include "delivery/state.h"
#include "pill/pill.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::failwin {

// Hides the failure window if it exists.
void hide(App& app);
// Brings the window in line with the current state; `only_refresh` never shows it.
void present(App& app, bool only_refresh);
// Places the failure window beside the pill again when it is visible.
void follow_pill(App& app);
// Main thread, once a session has finished: its result on the pill. Answers
// whether the pill now shows that session's result face.
bool present_on_main_thread(App& app, uint64_t session_id, pill::StopReason reason, SessionOutcome outcome);

}  // namespace zelmapp::failwin
