// The transform setting routines the tray and the page commands share.
#pragma once

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

void set_punctuation_inner(App& app, bool enabled);
void set_spoken_punctuation_inner(App& app, bool enabled);

}  // namespace zelmapp::commands
