// The hooks the framework calls for window and run-loop events: the three
// user-facing windows and the two program windows are never destroyed, the
// main window's maximized state is remembered for the next start, and the
// program's exit puts the user's clipboard back before history is saved.
#pragma once

#include <atomic>
#include <string>

#include "platform/framework.h"
#include "transforms/injection_gate.h"
#include "settings/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::lib {

// Every event of every window. Answers true to stop a close request.
bool on_window_event(App& app, const std::string& label, const platform::WindowEvent& event);

// Every event of the run loop; on Exiting, restores the clipboard, then saves history.
void on_run_event(App& app, platform::RunEvent event);

enum class MainWindowState { Maximized, Normal, Unreadable };
MainWindowState main_window_state(App& app);

// Stores the main window's current shape as the window mode.
void record_window_mode(App& app);
// The failure card's dismiss: hides it; it is shown again by the next failure.
void dismiss_failure_window(App& app);

// Stores `mode` and saves the settings when it differs from the stored one.
void save_window_mode(App& app, MainWindowMode mode);

}  // namespace zelmapp::lib
