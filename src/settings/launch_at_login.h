// Starting the program at sign-in: the first-run registration of a new
// profile, the user's toggle, and what each attempt did in both of its
// halves (the registration and the settings save).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::settings {

struct LaunchAtLoginOutcome {
    bool unsupported = false;
    std::optional<std::string> registration_error;
    std::optional<std::string> setting_not_saved;
    bool operator==(const LaunchAtLoginOutcome&) const = default;
};

nlohmann::ordered_json to_json(const LaunchAtLoginOutcome& outcome);

}  // namespace zelmapp::settings

namespace zelmapp {

// Whether the user used the toggle in this run, and whether the first-run
// registration has begun. Taken before FirstRunOutcome, never after it.
struct FirstRunGate {
    std::mutex mu;
    bool user_chose = false;
    bool started = false;
};

// The first-run registration's outcome while the user has not used the toggle since.
struct FirstRunOutcome {
    std::mutex mu;
    std::optional<settings::LaunchAtLoginOutcome> outcome;
};

}  // namespace zelmapp

namespace zelmapp::settings {

inline constexpr const char* LAUNCH_AT_LOGIN_SETTLED_EVENT = "zelmapp://launch-at-login-settled";

// Registers this program to start at sign-in, hidden; the error text on failure.
Status register_at_sign_in(App& app);
// Removes the registration; an absent one counts as removed.
Status remove_sign_in_entry(App& app);

// Body of the thread "autostart-first-run".
void launch_at_login_first_run_thread(App& app);
// Records that the first-run registration could not start, unless the user
// chose or it already began.
void launch_at_login_first_run(App& app, const std::string& registration_error);

LaunchAtLoginOutcome set_launch_at_login(App& app, bool enabled);
// {enabled, first_run}
nlohmann::ordered_json launch_at_login_state(App& app);

}  // namespace zelmapp::settings
