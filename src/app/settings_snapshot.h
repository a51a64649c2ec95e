// The settings record assembled from the state objects that hold it while
// the program runs, and the get_settings answer built from it. The state
// objects belong to every subsystem, so this lives with the wiring, which
// hands snapshot_from_state to the settings save as its reader.
#pragma once

#include <string>

#include "settings/record.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::settings {

// Visits the state objects one after another, each under its own lock, and
// copies their values into a fresh record. Changes nothing.
PersistedSettings snapshot_from_state(const App& app);

// Marks the transform lists as read by a page, then answers the snapshot as
// compact JSON, the 40 keys in written order.
std::string get_settings(App& app);

}  // namespace zelmapp::settings
