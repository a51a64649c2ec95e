// What the history reaches of neighbours that are built elsewhere: the
// pending delivery notice, the tray menu and the file manager. Each sits in
// a file of its own so that the neighbour's own call can take its place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::history {

// Rows left History: the pending notice about any of them goes with them.
void rows_removed(App& app, const std::vector<std::string>& ids);
// The tray's recent dictations are rebuilt from History.
void refresh_tray(App& app);
// Opens `folder` in the file manager; its refusal is a sentence for the page.
Status open_folder(App& app, const std::filesystem::path& folder);

}  // namespace zelmapp::history
