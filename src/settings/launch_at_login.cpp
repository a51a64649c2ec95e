/*
 * Keeps three things in step: the system's sign-in entry, the in-memory enabled flag and the saved
 * setting. The first-run path and the user's own choice both run under the gate's mutex, so they
 * cannot interleave, and whichever comes first decides whether the first run still acts. The first
 * run leaves its result in a shared slot, which the state query reports until the user makes a
 * choice. Where both locks are held, the gate is taken before the slot.
 */
#include "settings/launch_at_login.h"

#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/packaged.h"

namespace zelmapp::settings {
namespace {

constexpr const char* TARGET = "zelmapp_lib::commands";

// Falls back to the code, so a failure without a message still leaves something to read in the
// texts built from it.
std::string text_of(const Error& e) { return e.message.empty() ? e.code : e.message; }

bool packaged_copy(const App& app) {
    return packaged::install_kind(app.platform.system).kind == packaged::InstallKind::Packaged;
}

}  // namespace

nlohmann::ordered_json to_json(const LaunchAtLoginOutcome& o) {
    nlohmann::ordered_json j;
    j["unsupported"] = o.unsupported;
    // Wrapping the text makes both arms of the conditional JSON values, so a missing error is
    // written as null and the key is always present.
    j["registration_error"] = o.registration_error ? nlohmann::ordered_json(*o.registration_error) : nullptr;
    j["setting_not_saved"] = o.setting_not_saved ? nlohmann::ordered_json(*o.setting_not_saved) : nullptr;
    return j;
}

// Changes only the system entry; the flag and the save are left to the caller. The error keeps its
// code and gets a readable prefix.
Status register_at_sign_in(App& app) {
    if (auto done = app.platform.system.set_launch_at_login(true); !done)
        return fail(done.error().code, "could not register at sign-in: " + text_of(done.error()));
    return {};
}

Status remove_sign_in_entry(App& app) {
    if (auto done = app.platform.system.set_launch_at_login(false); !done)
        return fail(done.error().code, "removing the sign-in entry failed (" + text_of(done.error()) + ")");
    return {};
}

void launch_at_login_first_run_thread(App& app) {
    auto& gate = app.get<FirstRunGate>();
    auto& slot = app.get<FirstRunOutcome>();
    auto& flag = app.get<LaunchAtLogin>().enabled;
    {
        // Held through registration, save and rollback, so a choice made by the user meanwhile
        // waits and then overrides a finished result.
        std::lock_guard gate_lock(gate.mu);
        if (gate.user_chose || gate.started) {
            ZLOG_INFO(TARGET, "launch_at_login: first-run registration skipped; the setting was already chosen");
            return;
        }
        // Set before the attempt and not cleared on failure, so the first run is tried at most
        // once per gate.
        gate.started = true;
        LaunchAtLoginOutcome outcome;
        auto registered = register_at_sign_in(app);
        // Must precede the save, which takes its values from the state objects.
        flag.store(registered.has_value());
        if (registered) {
            ZLOG_INFO(TARGET, "launch_at_login: new profile, registered at sign-in (the default)");
        } else {
            ZLOG_ERROR(TARGET, "launch_at_login: new profile, registration failed; left off: {}",
                       registered.error().message);
            outcome.registration_error = registered.error().message;
        }
        if (auto saved = save_and_notify(app); !saved) {
            ZLOG_WARN(TARGET, "launch_at_login: setting not saved: {}", saved.error().describe());
            outcome.setting_not_saved = std::string(saved.error().sentence());
            // If registration failed there is nothing to undo and the flag is already false. If it
            // worked but the save did not, a successful removal turns the flag off and fills both
            // error fields; a failed removal leaves the flag true, matching the entry that is
            // still there.
            if (registered) {
                // A registration the settings file does not know of would
                // start the program at every sign-in behind the user's back.
                if (auto removed = remove_sign_in_entry(app); removed) {
                    flag.store(false);
                    ZLOG_WARN(TARGET, "launch_at_login: the setting was not saved, so the registration was taken back");
                    outcome.registration_error = "settings could not be saved, so ZelmApp was left off";
                } else {
                    ZLOG_ERROR(TARGET, "launch_at_login: could not take back the unsaved registration: {}",
                               removed.error().message);
                }
            }
        }
        // The result is stored before the event goes out, so a window that reacts by asking for
        // the state finds it.
        std::lock_guard slot_lock(slot.mu);
        slot.outcome = std::move(outcome);
    }
    // Sent after the gate is released, so a listener that calls back into this code does not wait
    // on it. The skipped path returns earlier and sends nothing.
    if (auto sent = app.platform.framework.emit(LAUNCH_AT_LOGIN_SETTLED_EVENT, nullptr); !sent)
        ZLOG_WARN(TARGET, "launch_at_login: could not tell the settings window ({}); it asks at load",
                  text_of(sent.error()));
}

// Records a first run that failed with the given error, without registering, saving or sending the
// event. Claiming the gate also makes a later first-run thread skip its work.
void launch_at_login_first_run(App& app, const std::string& registration_error) {
    auto& gate = app.get<FirstRunGate>();
    std::lock_guard gate_lock(gate.mu);
    if (gate.user_chose || gate.started) return;
    gate.started = true;
    auto& slot = app.get<FirstRunOutcome>();
    std::lock_guard slot_lock(slot.mu);
    slot.outcome = LaunchAtLoginOutcome{false, registration_error, std::nullopt};
}

LaunchAtLoginOutcome set_launch_at_login(App& app, bool enabled) {
    auto& gate = app.get<FirstRunGate>();
    std::lock_guard gate_lock(gate.mu);
    // Set before the packaged check, so even an unsupported request counts as a choice and stops a
    // first run that has not started.
    gate.user_chose = true;
    {
        auto& slot = app.get<FirstRunOutcome>();
        std::lock_guard slot_lock(slot.mu);
        // The first-run result is outdated once the user has chosen; from here the state query
        // reports null for it.
        slot.outcome.reset();
    }
    LaunchAtLoginOutcome outcome;
    if (packaged_copy(app)) {
        ZLOG_WARN(TARGET, "launch_at_login: this copy cannot register itself to start at sign-in");
        outcome.unsupported = true;
        return outcome;
    }
    auto& flag = app.get<LaunchAtLogin>().enabled;
    // A failed save is only noted in the outcome; the flag keeps its new value.
    auto save = [&] {
        if (auto saved = save_and_notify(app); !saved) {
            ZLOG_WARN(TARGET, "launch_at_login: setting not saved: {}", saved.error().describe());
            outcome.setting_not_saved = std::string(saved.error().sentence());
        }
    };
    if (enabled) {
        // When enabling, the system entry comes first: if it fails, the flag and the file keep
        // their previous values.
        auto registered = register_at_sign_in(app);
        if (!registered) {
            ZLOG_ERROR(TARGET, "launch_at_login: registration failed: {}", registered.error().message);
            outcome.registration_error = registered.error().message;
            return outcome;
        }
        flag.store(true);
        save();
        ZLOG_INFO(TARGET, "launch_at_login: enabled (registered at sign-in)");
        return outcome;
    }
    // When disabling, the order is reversed: the choice is stored and saved first, so a failed
    // removal cannot keep the setting on. That failure is returned in registration_error.
    flag.store(false);
    save();
    if (auto removed = remove_sign_in_entry(app); !removed) {
        ZLOG_WARN(TARGET, "launch_at_login: removal failed (entry may linger): {}", removed.error().message);
        outcome.registration_error = removed.error().message;
    }
    ZLOG_INFO(TARGET, "launch_at_login: disabled (removed from sign-in)");
    return outcome;
}

// Does not take the gate itself, so the flag may be read while a first run is still working;
// first_run is null until that run has stored its result.
nlohmann::ordered_json launch_at_login_state(App& app) {
    nlohmann::ordered_json j;
    j["enabled"] = app.get<LaunchAtLogin>().enabled.load();
    std::optional<LaunchAtLoginOutcome> first;
    first = read_state(app, &FirstRunOutcome::outcome);
    j["first_run"] = first ? to_json(*first) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace zelmapp::settings
