// Registration of every shared state object at start-up.
#pragma once

#include "shell/registry.h"
#include "updater/feed.h"

namespace zelmapp::lib {

// Registers the shared state objects with their initial values, in their
// fixed order, then the updater's service holding `feed`, then the install
// lease. Called once, before the application is built. The loaded model, the
// history saver and the chunk channel are registered later by the setup step.
void register_state(Registry& registry, updater::Feed feed);

}  // namespace zelmapp::lib
