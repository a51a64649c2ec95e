/*
 * Forwards the request unchanged to the shell's own file-manager command and returns that
 * command's status.
 */
#include "recognition/open_folder.h"

#include "shell/folders.h"

namespace zelmapp::models {

Status open_in_file_manager(App& app, const std::filesystem::path& folder,
                            std::string_view shown) {
    return commands::open_in_file_manager(app, folder, shown);
}

}  // namespace zelmapp::models
