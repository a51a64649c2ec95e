// The tray icon and its menu, as the rest of the program tells them what
// changed. Until the tray is built these do the least: nothing is shown, so
// nothing needs refreshing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::tray {

// Setup step, main thread.
Status build_menu(App& app);
Status build_icon(App& app);

// Rebuilds the tray menu from the current state. Any thread.
void refresh_tray_menu(App& app);
void refresh_microphones(App& app);
// Hands the tray a fresh microphone list; it rebuilds its menu when the list changed.
void take_microphones(App& app, const std::vector<std::string>& names);
void set_tooltip(App& app, std::string_view text);

// Sends the payload-free zelmapp://quick-settings-changed.
void announce_quick_setting(App& app);

}  // namespace zelmapp::tray
