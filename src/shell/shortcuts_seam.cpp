// Stand-in for the start-up registration of the global shortcuts.
#include "shell/shortcuts.h"

namespace zelmapp::lib {

void register_startup_shortcuts(App&) {}

}  // namespace zelmapp::lib
