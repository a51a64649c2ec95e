#include "recognition/open_folder.h"

#include <system_error>

#include "settings/document.h"
#include "shell/app.h"

namespace zelmapp::models {

namespace fs = std::filesystem;

std::expected<void, std::string> open_models_dir(App& app, const FolderOpener& open) {
    auto folder = settings::models_dir(app);
    if (!folder) return std::unexpected("could not resolve the models folder");
    auto kind = app.platform.files.kind_of(*folder);
    bool is_folder = kind && *kind == platform::EntryKind::Directory;
    if (kind && *kind == platform::EntryKind::Link) {
        std::error_code ec;
        is_folder = fs::is_directory(fs::status(*folder, ec));
    }
    if (!is_folder) return std::unexpected("the folder is not there");
    return open(*folder, folder->filename().string());
}

}  // namespace zelmapp::models
