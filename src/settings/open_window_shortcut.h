// The optional show-window shortcut: binding, unbinding and asking whether
// the chord the user chose is the one registered now.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelmapp {
struct App;
}

namespace zelmapp::settings {

// The rejection of set_open_window_shortcut.
struct SetOpenWindowShortcutError {
    std::string message;               // one sentence for the user
    std::optional<std::string> bound;  // the configured chord after the call; none when unbound

    nlohmann::ordered_json to_json() const;
    bool operator==(const SetOpenWindowShortcutError&) const = default;
};

// Binds `combo`, or unbinds when it is none, empty or only white space.
std::expected<void, SetOpenWindowShortcutError> set_open_window_shortcut(App& app,
                                                                         const std::optional<std::string>& combo);

// True when the configured chord is set and is the one registered now.
bool get_open_window_shortcut_active(App& app);

}  // namespace zelmapp::settings
