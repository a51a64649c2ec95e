/*
 * Turns a setting on or off: each routine stores the new value first, then saves, refreshes the
 * tray menu and announces the change, so those later steps run with the value already in place.
 */
#include "transforms/settings_commands.h"

#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/surfaces.h"

namespace zelmapp::commands {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::commands";

}  // namespace

void set_punctuation_inner(App& app, bool enabled) {
    app.get<Punctuation>().enabled.store(enabled);
    app.get<Surfaces>().refresh_tray_menu(app);
    (void)settings::save_and_notify(app);
    app.get<Surfaces>().announce_quick_setting(app);
    ZLOG_INFO(LOG, "settings: punctuation={}", enabled);
}

void set_spoken_punctuation_inner(App& app, bool enabled) {
    {
        // The lock covers just the assignment and is released before the save and the surface
        // calls.
        auto& t = app.get<TransformState>();
        std::lock_guard lock(t.mu);
        t.spoken_punctuation = enabled;
    }
    (void)settings::save_and_notify(app);
    ZLOG_INFO(LOG, "transforms: spoken_punctuation={}", enabled);
    app.get<Surfaces>().refresh_tray_menu(app);
    app.get<Surfaces>().announce_quick_setting(app);
}

}  // namespace zelmapp::commands
