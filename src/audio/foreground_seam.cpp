// SEAM — see foreground_seam.h.
#include "audio/foreground_seam.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "shell/app.h"

namespace zelmapp::powermode {

// Fills in as much as the desktop calls give. If the process or its image path cannot be had, the
// class name already found is kept and kind stays at its default.
AppDescriptor classify_window(App& app, platform::WindowId window) {
    AppDescriptor d;
    if (window == 0) {
        d.kind = WindowKind::NoWindow;
        return d;
    }
    auto& desktop = app.platform.desktop;
    const platform::WindowId root = desktop.root_ancestor(window);
    // Falls back to the window itself when no root ancestor is reported.
    const platform::WindowId w = root ? root : window;
    if (auto cls = desktop.class_name(w)) d.window_class = *cls;
    auto pid = desktop.process_id(w);
    if (!pid) return d;
    auto path = desktop.image_path(*pid);
    if (!path) return d;
    d.exe = std::filesystem::path(*path).filename().string();
    d.kind = WindowKind::Application;
    return d;
}

}  // namespace zelmapp::powermode

namespace zelmapp::worker {

// Answers 1 for the same app, 0 for a different one and 2 when either side is neither an
// application nor the shell. "Editor.exe" and "editor.EXE" give 1; two shell windows match without
// comparing names.
uint8_t is_same_app(const powermode::AppDescriptor& captured, const powermode::AppDescriptor& current) {
    using powermode::WindowKind;
    auto comparable = [](WindowKind k) { return k == WindowKind::Application || k == WindowKind::Shell; };
    if (!comparable(captured.kind) || !comparable(current.kind)) return 2;
    if (captured.kind != current.kind) return 0;
    auto lower = [](std::string s) {
        // Taking unsigned char matters: tolower is undefined for negative values, which non-ASCII
        // bytes can be.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    if (captured.kind == WindowKind::Application && lower(captured.exe) != lower(current.exe)) return 0;
    return 1;
}

}  // namespace zelmapp::worker
