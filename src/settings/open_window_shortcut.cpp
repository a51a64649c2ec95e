/*
 * Changes the optional show-window shortcut in a fixed order: check the request, release the chord
 * held now, register the new one, then store the result and save. A refusal made before the
 * release leaves both the registration and the state as they were. Configured and registered
 * chords live together in OpenWindowShortcut, and every write here sets both to the same value.
 */
#include "settings/open_window_shortcut.h"

#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/chord.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::settings {
namespace {

constexpr const char* TARGET = "zelmapp_lib::commands";

// Logs only whether a chord is still bound, never the chord or the message. `bound` must be the
// configured chord as it stands after the call, since the caller receives it unchanged.
std::unexpected<SetOpenWindowShortcutError> refuse(std::string message, std::optional<std::string> bound) {
    ZLOG_WARN(TARGET, "set_open_window_shortcut: rejected (nothing bound: {})", bound ? "false" : "true");
    return std::unexpected(SetOpenWindowShortcutError{std::move(message), std::move(bound)});
}

// Sets both fields under one lock, so a reader that takes the same lock can't see a new configured
// chord beside an old registered one.
void store(App& app, const std::optional<std::string>& chord) {
    auto& o = app.get<OpenWindowShortcut>();
    std::lock_guard lock(o.mu);
    o.configured = chord;
    o.registered = chord;
}

}  // namespace

nlohmann::ordered_json SetOpenWindowShortcutError::to_json() const {
    nlohmann::ordered_json out;
    out["message"] = message;
    out["bound"] = bound ? nlohmann::ordered_json(*bound) : nlohmann::ordered_json(nullptr);
    return out;
}

std::expected<void, SetOpenWindowShortcutError> set_open_window_shortcut(App& app,
                                                                         const std::optional<std::string>& combo) {
    // A combo of only spaces counts as unbinding, just as none does.
    const bool unbind = !combo || lib::trim_piece(*combo).empty();

    std::optional<std::string> configured, registered;
    // Copies are taken here, so the checks and platform calls below work on values and not on the
    // shared state.
    with_state<OpenWindowShortcut>(app, [&](auto& o) { configured = o.configured; registered = o.registered; });
    std::string dictation_configured, dictation_registered;
    with_state<CurrentShortcut>(app, [&](auto& s) {
        dictation_configured = s.configured;
        dictation_registered = s.registered;
    });

    // With nothing configured an unbind succeeds at once, with no platform call and no save.
    if (unbind && !configured) return {};
    std::optional<platform::Shortcut> wanted;
    if (!unbind) {
        auto parsed = lib::parse_chord(*combo);
        if (!parsed) return refuse("That is not a key combination ZelmApp can register.", configured);
        // The chord the user chose and the one standing in for it are both the
        // dictation shortcut's: either would take this chord's presses.
        if (lib::same_shortcut(*combo, dictation_configured) || lib::same_shortcut(*combo, dictation_registered))
            return refuse("That is already your dictation shortcut. Pick a different combination.", configured);
        if (combo == configured) return {};
        wanted = *parsed;
    }

    auto& service = app.platform.framework;
    // The old chord goes first. If the platform won't release it, the call stops with the state
    // untouched, so the stored chord still matches the one that is active.
    if (registered) {
        if (auto old = lib::parse_chord(*registered)) {
            if (!service.unregister_shortcut(*old))
                return refuse(
                    "ZelmApp could not release the current shortcut, so it is still active and nothing was changed. "
                    "Restarting ZelmApp will clear it.",
                    configured);
        }
    }

    // `wanted` is empty only when unbinding, because a chord that doesn't parse was refused above.
    if (!wanted) {
        store(app, std::nullopt);
        (void)save_and_notify(app);
        ZLOG_INFO(TARGET, "settings: show-window shortcut is now unbound");
        return {};
    }
    if (service.register_shortcut(*wanted)) {
        store(app, combo);
        (void)save_and_notify(app);
        ZLOG_INFO(TARGET, "settings: show-window shortcut is now bound");
        return {};
    }
    // The old chord is already released by now, so the state must be cleared or it would name a
    // chord that no longer works. When neither field was set there is nothing to clear or save.
    if (configured || registered) {
        store(app, std::nullopt);
        (void)save_and_notify(app);
    }
    return refuse(
        "Something else is already using that combination, so no show-window shortcut is set. The tray icon still "
        "opens ZelmApp.",
        std::nullopt);
}

// Compares the two texts and needs both: a configured chord with nothing registered answers false,
// and so does having neither.
bool get_open_window_shortcut_active(App& app) {
    return with_state<OpenWindowShortcut>(
        app, [](auto& o) { return o.configured && o.registered && *o.configured == *o.registered; });
}

}  // namespace zelmapp::settings
