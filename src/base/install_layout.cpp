/*
 * Looks for a folder beside the running program first, then falls back on the one the caller
 * passes. set_program_file stores the program's folder under a mutex and both lookups read it
 * through beside_program; until it is set they get an empty path and go straight to the fallback.
 */
#include "base/install_layout.h"

#include <mutex>
#include <string>
#include <system_error>

namespace zelmapp::install_layout {
namespace {

std::mutex mu;
std::filesystem::path bin_dir;  // empty until the program file is named

std::filesystem::path beside_program(std::string_view relative) {
    std::lock_guard lock(mu);
    if (bin_dir.empty()) return {};
    // /opt/z/bin with ../lib/zelmapp becomes /opt/z/lib/zelmapp by text alone, without following
    // links. The names are taken as UTF-8, whatever the system's narrow encoding.
    return (bin_dir / std::filesystem::path(std::u8string(relative.begin(), relative.end()))).lexically_normal();
}

bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code form turns a failed check into false instead of an exception.
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

bool holds_icon(const std::filesystem::path& dir, std::string_view icon) {
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_regular_file(dir / (std::string(icon) + ".png"), ec);
}

}  // namespace

void set_program_file(const std::filesystem::path& program) {
    std::lock_guard lock(mu);
    bin_dir = program.parent_path();
}

std::filesystem::path library_dir(std::string_view name, const std::filesystem::path& built) {
    auto installed = beside_program(LIBRARY_DIR);
    if (!installed.empty()) {
        installed /= std::filesystem::path(std::u8string(name.begin(), name.end()));
        if (is_dir(installed)) return installed;
    }
    return built;
}

std::optional<std::filesystem::path> panel_icon_dir(std::string_view icon, const std::filesystem::path& built) {
    if (auto installed = beside_program(PANEL_ICON_DIR); holds_icon(installed, icon)) return installed;
    const auto in_build = built / "hicolor" / "48x48" / "apps";
    if (holds_icon(in_build, icon)) return in_build;
    return std::nullopt;
}

}  // namespace zelmapp::install_layout
