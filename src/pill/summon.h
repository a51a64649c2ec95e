// Bringing the program's windows forward.
#pragma once

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::summon {

// Unminimises, shows and focuses the main window. Main thread.
Status show_main_window(App& app);

}  // namespace zelmapp::summon
