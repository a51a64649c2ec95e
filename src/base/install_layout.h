// Where the program finds what it ships beside itself. An installed program
// lives in <prefix>/bin with its speech libraries in <prefix>/lib/zelmapp and
// its icons in <prefix>/share/icons; a program run from its build folder
// finds none of those and uses the folders the build was given. The start-up
// sequence names the running program file once, before anything looks.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zelmapp::install_layout {

// The folder of the program's own libraries, relative to its bin folder.
inline constexpr std::string_view LIBRARY_DIR = "../lib/zelmapp";
// The folder of the program's icons in the hicolor theme, at the size a
// panel's indicator scales from, relative to its bin folder.
inline constexpr std::string_view PANEL_ICON_DIR = "../share/icons/hicolor/48x48/apps";

// Start-up, before any of the lookups below; any thread afterwards.
void set_program_file(const std::filesystem::path& program);

// <bin>/../lib/zelmapp/<name> when it is a folder, else `built`.
std::filesystem::path library_dir(std::string_view name, const std::filesystem::path& built);

// The folder holding <icon>.png at the panel's size: the installed one beside
// the program, else `built`/hicolor/48x48/apps; none when neither holds it.
std::optional<std::filesystem::path> panel_icon_dir(std::string_view icon, const std::filesystem::path& built);

}  // namespace zelmapp::install_layout
