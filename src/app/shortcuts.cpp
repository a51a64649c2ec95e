/*
 * Registers the dictation and show-window chords with the global-shortcut service, routes presses
 * and swaps the dictation chord on request. Start-up installs the press handler, tries the saved
 * dictation chord, then the fallback, and records the outcome in `CurrentShortcut` and
 * `OpenWindowShortcut`, where the handler looks when a press arrives. A change runs in a fixed
 * order: release the old chord, register the new one, store it, save, tell the pill. If the
 * service refuses the new chord, the old one is registered again where possible and the stored
 * texts stay as they were.
 */
#include "app/shortcuts.h"

#include <fmt/format.h>

#include "dictation/machine.h"
#include "pill/summon.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp {

// Both members need a target: start-up calls `shortcut_status` whether or not a chord could be
// registered, and calling an empty `std::function` throws.
ShortcutLinks ShortcutLinks::real() {
    ShortcutLinks l;
    // Until the main window's routes are wired in, at least bring the window forward.
    l.navigate_home = [](App& app) { (void)summon::show_main_window(app); };
    l.shortcut_status = pill::tell_shortcut_status;
    return l;
}

}  // namespace zelmapp

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";
// Start-up and presses log under the target above, the `set_shortcut` command under this one.
constexpr const char* COMMANDS_TARGET = "zelmapp_lib::commands";

// The service's text for a failure, for the user's sentences.
std::string service_text(const Error& error) { return error.message.empty() ? error.code : error.message; }

struct DictationChords {
    std::string configured;
    std::string registered;
};

// Copies both texts under one lock, so a caller gets a matching pair and can then call the
// shortcut service without holding the mutex.
DictationChords dictation_chords(App& app) {
    auto& s = app.get<CurrentShortcut>();
    std::lock_guard lock(s.mu);
    return {s.configured, s.registered};
}

void set_registered_chord(App& app, std::string chord) {
    auto& s = app.get<CurrentShortcut>();
    std::lock_guard lock(s.mu);
    s.registered = std::move(chord);
}

void tell_pill_registered(App& app, std::string_view chord) {
    app.get<ShortcutLinks>().shortcut_status(app, pill::ShortcutStatus::available(split_chord(chord)));
}

void tell_pill_unavailable(App& app) {
    app.get<ShortcutLinks>().shortcut_status(app, pill::ShortcutStatus::unavailable());
}

// The show-window half of the start-up registration: the chord now registered, if any.
std::optional<std::string> register_show_window_chord(App& app, const std::optional<std::string>& saved) {
    if (!saved) return std::nullopt;
    auto parsed = parse_chord(*saved);
    // An unusable text is dropped for this session only: the caller writes the empty result to
    // `registered` and leaves `configured` as the user saved it.
    if (!parsed) {
        const std::string why = fmt::format("invalid shortcut '{}': {}", *saved, parsed.error().message);
        ZLOG_WARN(TARGET, "saved show-window shortcut is not valid ({}); ignoring it", why);
        return std::nullopt;
    }
    if (auto registered = app.platform.framework.register_shortcut(*parsed); !registered) {
        ZLOG_WARN(TARGET,
                  "could not register the optional show-window shortcut '{}' ({}) — the tray icon still opens ZelmApp",
                  *saved, service_text(registered.error()));
        return std::nullopt;
    }
    ZLOG_INFO(TARGET, "registered the show-window shortcut: {}", *saved);
    return saved;
}

}  // namespace

bool register_chord(App& app, std::string_view chord) {
    auto parsed = parse_chord(chord);
    return parsed && app.platform.framework.register_shortcut(*parsed).has_value();
}

bool shortcut_matches(const platform::Shortcut& fired, const std::optional<std::string>& chord) {
    if (!chord) return false;
    // Parsed chords are compared, not texts, so a chord spelled another way still matches if it
    // parses to the same value.
    auto parsed = parse_chord(*chord);
    return parsed && *parsed == fired;
}

void register_startup_shortcuts(App& app) {
    // The handler goes in before the first registration, so no press is lost.
    app.platform.framework.set_shortcut_handler(
        [&app](const platform::Shortcut& fired, bool pressed) { on_global_shortcut(app, fired, pressed); });

    const std::string saved = dictation_chords(app).configured;
    std::optional<std::string> in_force;
    // When the saved chord is the fallback itself, one refusal settles it, as a second try would
    // use the same text. Otherwise the fallback gets a single attempt, and `in_force` stays empty
    // if that fails too.
    if (register_chord(app, saved)) {
        ZLOG_INFO(TARGET, "registered global shortcut: {}", saved);
        in_force = saved;
    } else if (saved != FALLBACK_CHORD) {
        ZLOG_WARN(TARGET, "could not register saved shortcut '{}' — falling back to '{}'", saved, FALLBACK_CHORD);
        if (register_chord(app, FALLBACK_CHORD)) {
            ZLOG_INFO(TARGET, "registered global shortcut: {} (fallback)", FALLBACK_CHORD);
            in_force = std::string(FALLBACK_CHORD);
        }
    }
    if (in_force) {
        // Only the registered half changes: `configured` keeps the saved chord.
        set_registered_chord(app, *in_force);
        tell_pill_registered(app, *in_force);
    } else {
        // The service holds no dictation chord here, yet `registered` takes the saved text, so a
        // later `set_shortcut` treats that chord as the old one to release and, on failure, to
        // restore.
        set_registered_chord(app, saved);
        tell_pill_unavailable(app);
        const std::string why = fmt::format(
            "could not register either the saved shortcut '{}' or the default '{}' — global trigger is unavailable "
            "this session",
            saved, FALLBACK_CHORD);
        ZLOG_WARN(TARGET, "global shortcut unavailable this session: {}", why);
    }

    std::optional<std::string> show_window;
    show_window = read_state(app, &OpenWindowShortcut::configured);
    // The service is called before the lock is taken, so the mutex covers just the assignment. An
    // empty result means no press can match the show-window chord.
    auto registered = register_show_window_chord(app, show_window);
    auto& o = app.get<OpenWindowShortcut>();
    std::lock_guard lock(o.mu);
    o.registered = std::move(registered);
}

void on_global_shortcut(App& app, const platform::Shortcut& fired, bool pressed) {
    // The service reports releases as well; acting on them would trigger dictation twice for one
    // keystroke.
    if (!pressed) return;
    const std::optional<std::string> dictation = dictation_chords(app).registered;
    std::optional<std::string> show_window;
    show_window = read_state(app, &OpenWindowShortcut::registered);
    // Dictation is tested first, so it wins if both chords parse to the same keys.
    if (shortcut_matches(fired, dictation)) return machine::handle_trigger(app);
    if (shortcut_matches(fired, show_window)) return app.get<ShortcutLinks>().navigate_home(app);
    ZLOG_WARN(TARGET, "global shortcut: a press matched neither registered chord — treating it as dictation");
    machine::handle_trigger(app);
}

Status set_shortcut(App& app, const std::string& combo) {
    // Parsing comes before any release, so a text that makes no chord leaves the current shortcut
    // working.
    auto wanted = parse_chord(combo);
    if (!wanted) return fail("invalid_shortcut", fmt::format("invalid shortcut '{}': {}", combo, wanted.error().message));

    // This is a copy, so `old` below still names the previous chord after the shared texts have
    // been overwritten.
    const DictationChords current = dictation_chords(app);
    // Only the texts are compared. The same keys spelled differently go on through release and
    // registration, and the new spelling is stored.
    if (combo == current.configured) return {};

    {
        auto& o = app.get<OpenWindowShortcut>();
        std::lock_guard lock(o.mu);
        // The test uses the configured show-window chord, so that chord stays reserved even in a
        // session where the service refused it. It runs before the release, so this refusal
        // changes nothing.
        if (o.configured && same_shortcut(*o.configured, combo))
            return fail("shortcut_in_use", fmt::format(
                "'{}' is already the shortcut that opens the ZelmApp window. Pick a different combination, or clear "
                "that one first.",
                combo));
    }

    auto& service = app.platform.framework;
    // The chord in force is the one to release now and to restore on failure.
    const std::string& old = current.registered;
    auto old_shortcut = parse_chord(old);
    if (old_shortcut) {
        // From this release until the registration below, no dictation chord is held. A failed
        // release is only logged, and the new chord is tried anyway.
        if (auto released = service.unregister_shortcut(*old_shortcut); !released)
            ZLOG_WARN(COMMANDS_TARGET, "set_shortcut: unregister of old '{}' failed: {}", old,
                      service_text(released.error()));
    }

    auto registered = service.register_shortcut(*wanted);
    if (registered) {
        {
            // Both texts change under one lock, which ends any difference a fallback start left.
            // The block closes before the save, which builds its record from the shared states.
            auto& s = app.get<CurrentShortcut>();
            std::lock_guard lock(s.mu);
            s.configured = combo;
            s.registered = combo;
        }
        (void)settings::save_and_notify(app);
        tell_pill_registered(app, combo);
        ZLOG_INFO(COMMANDS_TARGET, "global shortcut changed: '{}' → '{}'", old, combo);
        return {};
    }

    const std::string e = service_text(registered.error());
    std::string message;
    if (old_shortcut) {
        // Only success writes `CurrentShortcut`, so a restored chord needs no state change: the
        // handler still matches it by the old `registered` text.
        if (auto restored = service.register_shortcut(*old_shortcut)) {
            tell_pill_registered(app, old);
            message = fmt::format("could not register '{}': {}. The previous shortcut '{}' is still active.", combo, e,
                                  old);
        } else {
            tell_pill_unavailable(app);
            message = fmt::format(
                "could not register '{}': {}. The previous shortcut '{}' also could not be restored ({}), so the app "
                "now has no global shortcut.",
                combo, e, old, service_text(restored.error()));
        }
    } else {
        // The old text did not parse, so nothing was released and nothing can be restored. An
        // empty text and an invalid one get different sentences.
        tell_pill_unavailable(app);
        message = old.empty()
                      ? fmt::format(
                            "could not register '{}': {}. No previous shortcut is configured, so the app now has no "
                            "global shortcut.",
                            combo, e)
                      : fmt::format(
                            "could not register '{}': {}. The previous shortcut '{}' is not valid and could not be "
                            "restored, so the app now has no global shortcut.",
                            combo, e, old);
    }
    ZLOG_WARN(COMMANDS_TARGET, "set_shortcut: {}", message);
    return fail("shortcut_unavailable", std::move(message));
}

}  // namespace zelmapp::lib
