#include "pill/failure_window.h"

#include "shell/app.h"

namespace zelmapp::failwin {

void hide(App& app) {
    auto& fw = app.platform.framework;
    if (fw.has_window("failure")) (void)fw.hide_window("failure");
}

void present(App&, bool) {}

void follow_pill(App&) {}

bool present_on_main_thread(App& app, uint64_t session_id, pill::StopReason reason, SessionOutcome outcome) {
    auto out = pill::apply(app, pill::PillEvent::session_result(session_id, outcome, reason));
    if (out.snapshot) return out.snapshot->face.kind == pill::PillFaceKind::Result && out.snapshot->face.session_id == session_id;
    const auto now = pill::current_snapshot(app);
    return now.face.kind == pill::PillFaceKind::Result && now.face.session_id == session_id;
}

}  // namespace zelmapp::failwin
