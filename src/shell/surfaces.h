// What any part of the program tells its own surfaces (the tray menu, the
// pill, the failure window and the main window's pages) when something they
// show has changed. The surfaces sit above every mechanism, so the wiring
// hands their real calls over when the state is registered; until then each
// does nothing. Every member is set before the event loop starts and only
// read afterwards, from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp {

struct App;

struct Surfaces {
    // Rebuilds the tray menu from the current state.
    std::function<void(App&)> refresh_tray_menu = [](App&) {};
    // Hands the tray a fresh microphone list; it rebuilds its menu when the list changed.
    std::function<void(App&, const std::vector<std::string>& names)> take_microphones =
        [](App&, const std::vector<std::string>&) {};
    // Tells the pill whether a speech model is loaded now.
    std::function<void(App&)> refresh_start_availability = [](App&) {};
    // Tells the pill whether listening is now continuous.
    std::function<void(App&, bool continuous)> silence_policy = [](App&, bool) {};
    // Sends the payload-free zelmapp://quick-settings-changed.
    std::function<void(App&)> announce_quick_setting = [](App&) {};
    std::function<void(App&)> hide_failure_window = [](App&) {};
    // Brings the failure window in line with the pending notice; `only_refresh` never shows it.
    std::function<void(App&, bool only_refresh)> present_failure_window = [](App&, bool) {};
    // Main thread: the main window, brought forward on one of its pages.
    std::function<void(App&, std::string_view route)> navigate = [](App&, std::string_view) {};
};

}  // namespace zelmapp
