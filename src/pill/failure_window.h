// The failure window, as delivery and the session machine need it: hidden,
// or brought in line with the pending notice. Until the window's own page is
// built, hide() hides the window labelled "failure" when it exists and
// present() does nothing.
#pragma once

namespace zelmapp {
struct App;
}

namespace zelmapp::failwin {

// Hides the failure window if it exists.
void hide(App& app);
// Brings the window in line with the current state; `only_refresh` never shows it.
void present(App& app, bool only_refresh);

}  // namespace zelmapp::failwin
