#include "pill/tray.h"

#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::tray {

Status build_menu(App&) { return {}; }
Status build_icon(App&) { return {}; }
void refresh_tray_menu(App&) {}
void refresh_microphones(App&) {}
void take_microphones(App&, const std::vector<std::string>&) {}
void set_tooltip(App&, std::string_view) {}

void announce_quick_setting(App& app) {
    if (auto sent = app.platform.framework.emit("zelmapp://quick-settings-changed", nullptr); !sent)
        ZLOG_WARN("zelmapp_lib::commands", "could not announce a quick-setting change: {}", sent.error().code);
}

}  // namespace zelmapp::tray
