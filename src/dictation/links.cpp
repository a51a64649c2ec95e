/*
 * Builds the working set of dictation links and gives delivery its access to session state. The
 * session gate is taken and released through two separate callbacks, so holding it spans calls and
 * the two must be paired.
 */
#include "dictation/links.h"

#include <algorithm>
#include <chrono>

#include "delivery/links.h"
#include "dictation/inject_session.h"
#include "dictation/machine.h"
#include "dictation/polished.h"
#include "pill/failure_window.h"
#include "pill/tray.h"
#include "recognition/preview.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp {

DictationLinks DictationLinks::real() {
    DictationLinks l;
    l.pill_apply = [](App& app, const pill::PillEvent& event) { (void)pill::apply(app, event); };
    l.tray_tooltip = tray::set_tooltip;
    // Both caption members come from one call, so the engine and its installed check belong to the
    // same set of parts.
    auto caption = preview::real_engine_parts();
    l.caption_engine = caption.run;
    l.caption_model_installed = caption.installed;
    l.chunk_sender = audio::chunk_sender;
    l.transcription = worker::run_transcription;
    l.deliver = worker::inject_for_session;
    l.report = [](std::string entry) { diag::enqueue(std::move(entry)); };
    l.present_result = [](App& app, uint64_t session_id, StopReason reason, SessionOutcome outcome) {
        failwin::present_on_main_thread(app, session_id, reason, outcome);
    };
    return l;
}

void link_delivery(DeliveryLinks& links) {
    links.current_session = [](App& app) { return app.get<SessionId>().value.load(); };
    links.is_session_cancelled = machine::is_cancelled;
    // True means the gate is now held and the caller owes an unlock_session_gate; false means
    // nothing to release.
    links.try_lock_session_gate = [](App& app, platform::Duration limit) {
        // The gate is a plain mutex; its bounded wait polls on the platform clock.
        auto& gate = app.get<SessionGate>();
        auto& clock = app.platform.clock;
        auto deadline = clock.now() + limit;
        for (;;) {
            if (gate.mu.try_lock()) return true;
            // Tested after the attempt, so even a zero limit tries once.
            if (clock.now() >= deadline) return false;
            // Capping at the deadline keeps the last sleep short: a 12 ms limit tries at about 0,
            // 5, 10 and 12 ms, then gives up.
            clock.sleep_until(std::min(deadline, clock.now() + std::chrono::milliseconds(5)));
        }
    };
    // Valid only on the thread whose try succeeded, as a mutex must be unlocked by its owner.
    links.unlock_session_gate = [](App& app) { app.get<SessionGate>().mu.unlock(); };
}

}  // namespace zelmapp
