// The notes vault: the notes folder's listing, loaded at start-up. Until the
// notes pad is built there is nothing to load.
#pragma once

#include <filesystem>

namespace zelmapp {
struct App;
}

namespace zelmapp::notes {

// Worker thread: lists the notes under `notes_dir`.
void load_vault(App& app, const std::filesystem::path& notes_dir);

}  // namespace zelmapp::notes
