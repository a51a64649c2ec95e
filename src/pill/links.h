// What the pill reaches above itself: the notes window, opened by the
// pill's slot. The real one is handed over when the state is registered; it
// starts as bringing the window labelled "notes" forward.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/tray.h"

namespace zelmapp {

struct App;

struct PillLinks {
    // Opens the notes window with no particular note requested.
    std::function<Status(App&)> open_notes_window;
    // Whether a dictation runs (the machine is not idle); the wiring hands it over.
    std::function<bool(App&)> dictation_busy = [](App&) { return false; };

    // The tray icon's host; none where the desktop offers no tray.
    platform::TrayHost* tray = nullptr;
    // What the tray menu drives above the pill; each does nothing until handed over.
    std::function<std::optional<std::string>(App&)> offered_update = [](App&) { return std::nullopt; };
    std::function<void(App&, bool live)> set_dictation_mode = [](App&, bool) {};
    std::function<void(App&)> stop_dictation = [](App&) {};
    std::function<void(App&)> cancel_dictation = [](App&) {};
    // Whether those two would do anything now: a dictation is recording (or,
    // for the cancel, one is queued). Their tray rows are enabled only then.
    std::function<bool(App&)> can_stop_dictation = [](App&) { return false; };
    std::function<bool(App&)> can_cancel_dictation = [](App&) { return false; };
    // The quit sequence's dictation steps: cancels a dictation still
    // recording and files its row; answers whether there was one.
    std::function<bool(App&)> cancel_recording_for_quit = [](App&) { return false; };
    std::function<void(App&)> before_exit = [](App&) {};

    static PillLinks real();
};

}  // namespace zelmapp
