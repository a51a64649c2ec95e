// What the setup step and the shell's hooks need of subsystems that are not
// built yet: thread bodies, tray and pill calls. Each is a do-nothing
// stand-in (setup_seam.cpp) until its subsystem supplies the real one under
// its own name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp {
struct App;
}  // namespace zelmapp

namespace zelmapp::seams {


// ---- tray ----
Status build_tray_menu(App& app);
Status build_tray_icon(App& app);
void refresh_tray_microphones(App& app);
void refresh_tray_menu(App& app);
// Hands the tray a fresh microphone list; it rebuilds its menu when the list changed.
void tray_take_microphones(App& app, const std::vector<std::string>& names);

// ---- pill ----
// The four start-up events, in order: always-on flag, slot, the
// shortcut-on-pill pair, continuous listening.
void pill_startup_events(App& app, bool always_on, bool slot_set, bool show_shortcut, bool shortcut_auto_hidden,
                         bool continuous);
// Tells the pill whether listening is now continuous.
void pill_silence_policy(App& app, bool continuous);
void pill_keep_topmost(App& app);
void pill_hit_test_loop(App& app);



void hide_failure_window(App& app);

// ---- notes ----
void load_vault(App& app, const std::filesystem::path& notes_dir);

// ---- updater ----
void update_cache_tidy(App& app);
void launch_update_check(App& app);

}  // namespace zelmapp::seams
