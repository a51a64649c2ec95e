// The tray icon and its menu. The menu holds no state of its own: it is
// rebuilt whole from the shared state each time anything it shows may have
// changed, and the new menu replaces the old one on the icon.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.h"
#include "base/result.h"
#include "platform/tray.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::tray {

inline constexpr std::string_view LOG = "zelmapp_lib::tray";
inline constexpr const char* TRAY_ID = "zelmapp-tray";
inline constexpr const char* TOOLTIP = "ZelmApp — Ready";

// The main menu's rows in order; the two submenus are rows of kind Submenu
// without their rows.
platform::TrayMenu tray_menu_rows(const std::optional<std::string>& offered_version, bool recovery_pending);
std::string about_label(const std::optional<std::string>& offered_version);
// A History text as a menu label: white space folded, at most 48 characters.
std::string recent_label(std::string_view text);
platform::TrayRow build_recent_submenu(App& app);
platform::TrayRow build_mic_submenu(App& app);
// The whole menu from the current state.
Result<platform::TrayMenu> build_menu(App& app);

// Setup step, main thread: the icon with its menu and handlers.
Status build_icon(App& app);
// Rebuilds the menu and sets it on the icon. Any thread; failures are logged.
void refresh_tray_menu(App& app);
// Starts one background enumeration of the microphones, at most one per 5 s.
void refresh_microphones(App& app);
// Waits at most `limit` for every enumeration thread to end; whether they did.
bool wait_for_microphone_refresh(App& app, std::chrono::milliseconds limit);
// The end's part: waits as wait_for_microphone_refresh does, then joins every
// enumeration thread; when one is still running at `limit`, their handles are
// let go instead and false comes back.
bool join_microphone_refreshes(App& app, std::chrono::milliseconds limit);
// Stores a microphone list; rebuilds the menu when it differs.
void set_microphones(App& app, std::optional<std::vector<audio::InputDeviceEntry>> devices);
// The settings page's listing, by name.
void take_microphones(App& app, const std::vector<std::string>& names);
// The tooltip stays "ZelmApp — Ready"; a state change rebuilds the menu, whose
// End and Cancel rows follow what they can do.
void set_tooltip(App& app, std::string_view text);
// Main thread, for each menu click.
void on_menu_event(App& app, const std::string& id);

// Sends the payload-free zelmapp://quick-settings-changed.
void announce_quick_setting(App& app);

}  // namespace zelmapp::tray
