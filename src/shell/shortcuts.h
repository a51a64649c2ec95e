// The global shortcuts: the dictation chord and the optional show-window chord.
#pragma once

namespace zelmapp {
struct App;
}

namespace zelmapp::lib {

// The setup step's registration of the stored chords, with the fallback for
// the dictation chord; tells the pill the shortcut status. Never fails setup.
void register_startup_shortcuts(App& app);

}  // namespace zelmapp::lib
