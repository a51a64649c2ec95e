// Where the shortcut handler and the shortcut commands hand work to other
// subsystems: a press of the show-window chord to the main window's home
// page, and the dictation shortcut's status to the pill. Each goes through a hook that the wiring of
// those subsystems replaces (and tests observe); called on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelmapp {
struct App;
}

namespace zelmapp::seam {

// What the pill shows about the dictation chord: registered, with its key
// names, or unavailable.
struct ShortcutStatus {
    bool registered = false;
    std::vector<std::string> keys;

    static ShortcutStatus available(std::vector<std::string> keys) { return {true, std::move(keys)}; }
    static ShortcutStatus unavailable() { return {}; }
    bool operator==(const ShortcutStatus&) const = default;
};

using TriggerHook = std::function<void(App&)>;
using ShortcutStatusHook = std::function<void(App&, const ShortcutStatus&)>;

// Brings the main window forward on its home page.
void navigate_home(App& app);
// Tells the pill the dictation shortcut's status.
void tell_pill_shortcut_status(App& app, const ShortcutStatus& status);

// Replace a hook; an empty function restores the stand-in.
void set_navigate_home_hook(TriggerHook hook);
void set_shortcut_status_hook(ShortcutStatusHook hook);

}  // namespace zelmapp::seam
