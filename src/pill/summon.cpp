#include "pill/summon.h"

#include "shell/app.h"

namespace zelmapp::summon {

Status show_main_window(App& app) {
    auto& fw = app.platform.framework;
    ZELM_TRY_VOID(fw.unminimize_window("main"));
    ZELM_TRY_VOID(fw.show_window("main"));
    ZELM_TRY_VOID(fw.focus_window("main"));
    return {};
}

}  // namespace zelmapp::summon
