/*
 * Passes pill events and tray tooltips to hooks when these are set; without them an event only
 * raises a revision counter under the controller's lock, a tooltip is dropped, and the
 * quick-settings change goes straight to the pages.
 */
#include "dictation/pill_seam.h"

#include <nlohmann/json.hpp>

#include "pill/state.h"
#include "dictation/hooks_seam.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::pill {

void apply(App& app, const PillEvent& event) {
    // A hook replaces the counting: the revision stays still while one is set, and the hook runs
    // without the controller's lock.
    if (auto& hook = seam::hooks().pill_apply) return hook(app, event);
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

}  // namespace zelmapp::pill

namespace zelmapp::tray {

void set_tooltip(App& app, std::string_view text) {
    if (auto& hook = seam::hooks().tray_tooltip) hook(app, text);
}


}  // namespace zelmapp::tray

namespace zelmapp::commands {

void announce_quick_setting(App& app) {
    if (auto sent = app.platform.framework.emit("zelmapp://quick-settings-changed", nullptr); !sent)
        ZLOG_WARN("zelmapp_lib::commands", "could not announce a quick-setting change: {}", sent.error().code);
}

}  // namespace zelmapp::commands
