// What start-up asks of the updater: tidy the download cache and, when the
// user allows it, look for an update. Until the updater's commands are built
// both do nothing.
#pragma once

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

void update_cache_tidy(App& app);
void launch_update_check(App& app);

}  // namespace zelmapp::updater
