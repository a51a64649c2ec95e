// The global shortcuts: registering a chord text, the registration made at
// start-up, the handler of every press, and the dictation-shortcut change.
//
// `CurrentShortcut` keeps two texts: `configured`, the chord the user chose,
// which settings.json, get_settings and set_shortcut's same-text test see;
// and `registered`, the chord presses are matched against, the pill shows
// and set_shortcut releases and restores. They differ only while the
// fallback chord stands in for a saved chord the system refused at start, so
// a save made meanwhile keeps the user's chord for the next start.
//
// Everything here runs on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pill/pill.h"
#include "platform/shortcut.h"
#include "shell/chord.h"

namespace zelmapp {

struct App;

// Where a press or a change of the shortcuts goes beyond them: the main
// window's home page and the pill's keycaps. Each starts as the real one; a
// test hands over its own on its App.
struct ShortcutLinks {
    // Brings the main window forward on its home page.
    std::function<void(App&)> navigate_home;
    std::function<void(App&, const pill::ShortcutStatus&)> shortcut_status;

    static ShortcutLinks real();
};

}  // namespace zelmapp

namespace zelmapp::lib {

// Parses `chord` and registers it with the global-shortcut service. True when
// it is registered; false when the text does not parse or the service
// refuses it. Logs nothing.
bool register_chord(App& app, std::string_view chord);

// The start-up registration: installs the press handler, registers the saved
// dictation chord (or the fallback, or tells the pill none is available) and
// the saved show-window chord. Never writes settings.json; never fails.
void register_startup_shortcuts(App& app);

// The handler of every event of the global-shortcut service.
void on_global_shortcut(App& app, const platform::Shortcut& fired, bool pressed);

// True when `chord` is present, parses and names `fired`.
bool shortcut_matches(const platform::Shortcut& fired, const std::optional<std::string>& chord);

// The `set_shortcut` command: answers nothing, or why it is refused (the
// message is the sentence the page shows).
Status set_shortcut(App& app, const std::string& combo);

}  // namespace zelmapp::lib
