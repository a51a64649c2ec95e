// The start-up sweep's loader of the notes vault (the whole pad is zelmpad.h).
#pragma once

#include <filesystem>

namespace zelmapp {
struct App;
}

namespace zelmapp::notes {

// Worker thread: reads the vault in `notes_dir` and stores the outcome as the
// vault state.
void load_vault(App& app, const std::filesystem::path& notes_dir);

}  // namespace zelmapp::notes
