#include "dictation/verdict_seam.h"

#include "dictation/hooks_seam.h"
#include "dictation/machine.h"
#include "shell/app.h"

namespace zelmapp::failwin {

void present_on_main_thread(App& app, uint64_t session_id, StopReason reason, SessionOutcome outcome) {
    bool queued;
    {
        std::lock_guard gate(app.get<StartGate>().mu);
        queued = machine::queued_behind(app, session_id);
    }
    // The pill shows the result only while no newer session owns it.
    const bool newest = app.get<SessionId>().value.load() == session_id;
    if (auto& hook = seam::hooks().present_result) hook(app, session_id, reason, outcome);
    if (newest && !queued) machine::emit_sound_cue(app, "done", session_id);
}

}  // namespace zelmapp::failwin
