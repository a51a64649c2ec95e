#include "pill/failure_window.h"

#include "shell/app.h"

namespace zelmapp::failwin {

void hide(App& app) {
    auto& fw = app.platform.framework;
    if (fw.has_window("failure")) (void)fw.hide_window("failure");
}

void present(App&, bool) {}

}  // namespace zelmapp::failwin
