/*
 * Resolves the models folder, checks that it is a directory, and only then calls the opener it was
 * given, returning that call's status unchanged.
 */
#include "recognition/open_folder.h"

#include <system_error>

#include "settings/document.h"
#include "shell/app.h"

namespace zelmapp::models {

namespace fs = std::filesystem;

Status open_models_dir(App& app, const FolderOpener& open) {
    auto folder = settings::models_dir(app);
    if (!folder) return fail("no_data_dir", "could not resolve the models folder");
    auto kind = app.platform.files.kind_of(*folder);
    bool is_folder = kind && *kind == platform::EntryKind::Directory;
    // A link is followed here; a dangling one gives false and is refused below.
    if (kind && *kind == platform::EntryKind::Link) {
        std::error_code ec;
        is_folder = fs::is_directory(fs::status(*folder, ec));
    }
    if (!is_folder) return fail("not_found", "the folder is not there");
    return open(*folder, folder->filename().string());
}

}  // namespace zelmapp::models
