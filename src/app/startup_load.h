// The start-up load: settings.json and stats.json copied into the shared
// state objects, with the corrections that must hold before anything reads
// them, and the decision on the first-run registration at sign-in.
#pragma once

#include <cstdint>
#include <string_view>

#include "settings/record.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::lib {

// BuildTree: a new profile, but this copy runs from the folder it was built
// in, which is no place for the desktop to start it from at every sign-in.
enum class FirstRunSignIn : uint8_t { Stored, Register, ProfileNotRead, Unsupported, BuildTree };

// Whether this program runs from its build folder (a CMakeCache.txt beside
// the executable) rather than from where it was installed.
bool runs_from_build_tree(App& app);

std::string_view first_run_name(FirstRunSignIn decision);

struct StartupLoad {
    settings::PersistedSettings settings;  // as loaded, the schema step applied
    FirstRunSignIn decision = FirstRunSignIn::ProfileNotRead;
};

// Main thread, once, inside the setup step. Never fails: what cannot be read
// gives defaults and a log line.
StartupLoad load_startup_state(App& app);

}  // namespace zelmapp::lib
