#include "pill/pill.h"

#include <mutex>

#include "pill/state.h"
#include "shell/app.h"

namespace zelmapp::pill {

void apply(App& app, const PillEvent&) {
    auto& controller = app.get<PillController>();
    std::lock_guard lock(controller.mu);
    ++controller.revision;
}

uint64_t snapshot_revision(App& app) {
    auto& controller = app.get<PillController>();
    std::lock_guard lock(controller.mu);
    return controller.revision;
}

audio::MeterPill meter_pill(App&) { return {}; }

void startup_events(App& app, bool always_on, bool, bool show_shortcut, bool, bool continuous) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    pill.pinned = always_on;
    pill.keycaps_hidden = !show_shortcut;
    pill.keep_listening = continuous;
}

void silence_policy(App& app, bool continuous) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    if (pill.keep_listening == continuous) return;
    pill.keep_listening = continuous;
    ++pill.revision;
}

void keep_topmost(App&) {}
void hit_test_loop(App&) {}

void tell_shortcut_status(App&, const ShortcutStatus&) {}

}  // namespace zelmapp::pill
