// The failure window as the delivery code needs it: hide it, or bring it in
// line with the pending notice. The window itself is built elsewhere; until
// it is, both are hooks the owner installs (and tests observe). Without
// hooks, hide() hides the window labelled "failure" when it exists and
// present() does nothing.
#pragma once

#include <functional>

namespace zelmapp {
struct App;
}

namespace zelmapp::failwin {

// Hides the failure window if it exists.
void hide(App& app);
// Brings the window in line with the current state; `only_refresh` never shows it.
void present(App& app, bool only_refresh);

struct Hooks {
    std::function<void(App&)> hide;
    std::function<void(App&, bool only_refresh)> present;
};
// Installs (or, with empty members, removes) what hide() and present() run.
void set_hooks(Hooks hooks);

}  // namespace zelmapp::failwin
