/*
 * Answers window events by label, tracks the main window's shape and begins the program's end when
 * the run loop exits. Closing main records its mode and then hides it; resizing main compares the
 * new shape with the last one seen. Both paths end in save_window_mode, which saves the settings
 * only for a changed mode. LastWindowShape and MainWindowModeState are shared through the app, and
 * neither lock taken here is held during a save.
 */
#include "app/window_events.h"
#include "app/program_end.h"
#include "shell/guarded_state.h"

#include <mutex>
#include <optional>

#include "delivery/inject.h"
#include "history/persist.h"
#include "settings/save.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "pill/failure_window.h"

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";

std::string_view mode_title(MainWindowMode mode) {
    switch (mode) {
        case MainWindowMode::Normal: return "Normal";
        case MainWindowMode::Maximized: return "Maximized";
        case MainWindowMode::Auto: break;
    }
    return "Auto";
}

bool hides_on_close(const std::string& label) { return label == "main" || label == "help" || label == "notes"; }

// The caller stops the close whatever happens here, so a failed hide leaves the window open and
// costs only a warning.
void hide_instead_of_close(App& app, const std::string& label) {
    ZLOG_DEBUG(TARGET, "{} window close requested — hiding instead", label);
    if (label == "main") record_window_mode(app);
    if (auto hidden = app.platform.framework.hide_window(label); !hidden)
        ZLOG_WARN(TARGET, "{} window hide failed, staying on screen: {}", label, hidden.error().code);
}

// Only a change between two readable shapes is saved. While previous is still empty, a resize just
// sets the baseline, so a first event that finds the window maximized does not by itself turn Auto
// into Maximized.
void follow_main_shape(App& app) {
    MainWindowState now = main_window_state(app);
    if (now == MainWindowState::Unreadable) return;
    bool maximized = now == MainWindowState::Maximized;
    std::optional<bool> previous;
    {
        auto& shape = app.get<LastWindowShape>();
        std::lock_guard lock(shape.mu);
        previous = shape.maximized;
        shape.maximized = maximized;
    }
    if (previous && *previous != maximized)
        save_window_mode(app, maximized ? MainWindowMode::Maximized : MainWindowMode::Normal);
}

}  // namespace

bool on_window_event(App& app, const std::string& label, const platform::WindowEvent& event) {
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
        case Kind::Focus:
            if (label == "main") MAIN_WINDOW_FOCUSED.store(event.focused);
            return false;
        case Kind::CloseRequested:
            if (hides_on_close(label)) {
                hide_instead_of_close(app, label);
                return true;
            }
            // The pill and the failure card are built once and never again:
            // a close that destroyed them would leave the program without
            // them for the rest of the run. The pill stays; the card is
            // hidden the way its own dismiss hides it.
            if (label == "failure") {
                failwin::hide(app);
                return true;
            }
            // The overlay's close is stopped without hiding it; a label not named above is allowed
            // to close.
            return label == "overlay";
        case Kind::Resized:
            if (label == "main") follow_main_shape(app);
            return false;
    }
    return false;
}

void on_run_event(App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::Exiting) return;
    // The end's first step: the session ends, the clipboard comes back and
    // History is saved; the rest follows once the loop has returned.
    begin_end(app);
}

void dismiss_failure_window(App& app) { failwin::hide(app); }

MainWindowState main_window_state(App& app) {
    auto& fw = app.platform.framework;
    if (!fw.has_window("main")) return MainWindowState::Unreadable;
    auto minimized = fw.window_minimized("main");
    // Minimized counts as unreadable, so minimizing a maximized window does not store Normal over
    // Maximized.
    if (!minimized || *minimized) return MainWindowState::Unreadable;
    auto maximized = fw.window_maximized("main");
    if (!maximized) return MainWindowState::Unreadable;
    return *maximized ? MainWindowState::Maximized : MainWindowState::Normal;
}

void record_window_mode(App& app) {
    MainWindowState now = main_window_state(app);
    if (now == MainWindowState::Unreadable) {
        ZLOG_DEBUG(TARGET, "window mode: the window's state is not readable now — not recorded");
        return;
    }
    MainWindowMode current;
    current = read_state(app, &MainWindowModeState::mode);
    MainWindowMode next = current;
    // Auto with a maximized window stays Auto, and only Normal turns into Maximized; a window that
    // is not maximized turns both Auto and Maximized into Normal.
    if (now == MainWindowState::Maximized) {
        if (current == MainWindowMode::Normal) next = MainWindowMode::Maximized;
    } else if (current != MainWindowMode::Normal) {
        next = MainWindowMode::Normal;
    }
    save_window_mode(app, next);
}

void save_window_mode(App& app, MainWindowMode mode) {
    {
        auto& state = app.get<MainWindowModeState>();
        std::lock_guard lock(state.mu);
        // Check and store share one lock, so two callers bringing the same new mode lead to one
        // save.
        if (state.mode == mode) return;
        state.mode = mode;
    }
    // The save's result is not looked at, so the new mode stays in memory either way.
    ZLOG_INFO(TARGET, "window mode: remembering {}", mode_title(mode));
    (void)settings::save_and_notify(app);
}

}  // namespace zelmapp::lib
