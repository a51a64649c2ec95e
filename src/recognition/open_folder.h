// Showing the models folder in the desktop's file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::models {

// Opens `folder` in the file manager; `shown` names it in the log line. The
// error's message is the sentence a command answers.
using FolderOpener = std::function<Status(const std::filesystem::path& folder, std::string_view shown)>;

// The program's opener: the shell's file-manager command (open_folder_shell.cpp).
Status open_in_file_manager(App& app, const std::filesystem::path& folder, std::string_view shown);

// open_models_dir's work, on a blocking task: resolves the models folder
// (creating it again when it was deleted), checks that it is a folder
// (following links) and opens it with `open`.
Status open_models_dir(App& app, const FolderOpener& open);

}  // namespace zelmapp::models
