/*
 * Holds two launch entry points that return without doing anything.
 */
#include "updater/updates.h"

namespace zelmapp::updater {

void update_cache_tidy(App&) {}
void launch_update_check(App&) {}

}  // namespace zelmapp::updater
