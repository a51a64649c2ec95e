// Stand-ins for the subsystems the setup step calls before they are built.
// Each does the least that keeps the program's own rules true (the failure
// card is hidden, the pill's silence flag follows the cutoff); the rest do
// nothing.
#include <mutex>

#include "pill/state.h"
#include "shell/app.h"
#include "app/setup_seams.h"

namespace zelmapp::seams {

Status build_tray_menu(App&) { return {}; }
Status build_tray_icon(App&) { return {}; }
void refresh_tray_microphones(App&) {}
void refresh_tray_menu(App&) {}
void tray_take_microphones(App&, const std::vector<std::string>&) {}

void pill_startup_events(App& app, bool always_on, bool, bool show_shortcut, bool, bool continuous) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    pill.pinned = always_on;
    pill.keycaps_hidden = !show_shortcut;
    pill.keep_listening = continuous;
}

void pill_silence_policy(App& app, bool continuous) {
    auto& pill = app.get<PillController>();
    std::lock_guard lock(pill.mu);
    if (pill.keep_listening == continuous) return;
    pill.keep_listening = continuous;
    ++pill.revision;
}

void pill_keep_topmost(App&) {}
void pill_hit_test_loop(App&) {}




void hide_failure_window(App& app) { (void)app.platform.framework.hide_window("failure"); }


void load_vault(App&, const std::filesystem::path&) {}

void update_cache_tidy(App&) {}
void launch_update_check(App&) {}

}  // namespace zelmapp::seams
