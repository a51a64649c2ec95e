// The tray menu rebuild as the delivery code needs it. The tray itself is
// built elsewhere; until it is, the rebuild is a hook the owner installs
// (and tests observe). Without a hook it does nothing.
#pragma once

#include <functional>

namespace zelmapp {
struct App;
}

namespace zelmapp::tray {

// Rebuilds the tray menu from the current state. Any thread.
void refresh_tray_menu(App& app);

using RefreshHook = std::function<void(App&)>;
// Installs (or, with an empty hook, removes) what refresh_tray_menu runs.
void set_refresh_hook(RefreshHook hook);

}  // namespace zelmapp::tray
