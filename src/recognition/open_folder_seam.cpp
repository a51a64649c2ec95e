// The one place the recognition commands reach the shell's file-manager
// command. Until that command is part of the build, opening is refused
// plainly; the models folder's rules are open_folder.cpp's.
#include "recognition/open_folder.h"

namespace zelmapp::models {

std::expected<void, std::string> open_in_file_manager(App&, const std::filesystem::path&, std::string_view) {
    return std::unexpected("this build cannot open folders in the file manager yet");
}

}  // namespace zelmapp::models
