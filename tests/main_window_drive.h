// The whole program on the Linux desktop driven from a test: points GTK at a
// private X server, runs the core's loop on this thread while a driver thread
// looks into the pages, and pictures the main window in both themes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/lib.h"
#include "platform/linux/platform.h"
#include "test_support.h"
#include "web_view_probe.h"
#include "x_server.h"

namespace zelmapp::test_support {

// GTK and WebKitGTK on the private X server only, without accessibility
// buses or compositing the test machine does not have.
inline void use_private_display(const PrivateXServer& x) { use_for_web_views(x); }

// As above, with the file chooser GTK draws itself (no desktop portal, no
// session bus) and GTK's settings kept in memory, for tests that drive a dialog.
inline void use_private_display_with_own_dialogs(const PrivateXServer& x) {
    use_private_display(x);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

// The program's single-instance socket lies in XDG_RUNTIME_DIR, else in
// /tmp under one name for the user: whole-program tests running side by side
// would meet there, and each later one hand its launch over to the first and
// end. Each test points it at a folder of its own.
inline void use_private_runtime_folder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// The folder for a test's pictures: ZELMAPP_SHOTS_DIR, else `fallback`; made if missing.
inline std::filesystem::path shots_folder(const char* fallback) {
    const char* env = ::getenv("ZELMAPP_SHOTS_DIR");
    const std::filesystem::path dir = env != nullptr ? std::filesystem::path(env) : std::filesystem::path(fallback);
    std::filesystem::create_directories(dir);
    return dir;
}

// The desktop's default program for `mime_type`, known only to the XDG
// folders under `root` that private_data_folder points at: it writes the
// one argument it was given (`field`: "%u" for a URI, "%f" for a path) to
// `out`; it is the only default program those folders name.
inline void install_default_handler(const std::filesystem::path& root, const std::string& name, const std::string& mime_type,
                                    const std::string& field, const std::filesystem::path& out) {
    namespace fs = std::filesystem;
    const fs::path program = root / (name + "-handler");
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    fs::create_directories(root / "data" / "applications");
    std::ofstream(root / "data" / "applications" / ("zelm-test-" + name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Test " << name << "\nNoDisplay=true\nExec=" << program.string() << " "
        << field << "\nMimeType=" << mime_type << ";\n";
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\n" << mime_type << "=zelm-test-" << name << ".desktop\n";
}

// Waits, on the driver thread, for the main window, which setup builds, and
// for its page to load.
inline bool wait_for_main_page(WebViewProbe& probe, platform::lnx::LinuxFramework& fw) {
    for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("main"); }) == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return probe.wait_loaded("main");
}

// Runs the program's loop here while `drive` runs on a thread of its own; the
// loop ends when `drive` returns. The loop's exit code. `trace`, when given,
// names the running program's state to `drive` once its main page is up.
inline int run_with_driver(platform::lnx::LinuxPlatform& desktop, const std::function<void()>& drive,
                           lib::StartupTrace* trace = nullptr) {
    std::thread driver([&] {
        drive();
        desktop.framework().quit(0);
    });
    const int code = lib::run_on(desktop.platform(), {}, "/", trace);
    driver.join();
    return code;
}

// Pictures of the main window in light and then dark, "<stem>-<theme>-linux.png" in `dir`.
inline bool save_theme_shots(WebViewProbe& probe, const std::filesystem::path& dir, const std::string& stem) {
    bool all = true;
    for (const std::string theme : {"light", "dark"}) {
        probe.js("main", "localStorage.setItem('zelm-theme', '" + theme + "'); document.documentElement.dataset.theme = '" +
                             theme + "'; return 1;");
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        // On a busy machine the theme's transitions may not be over yet: a
        // picture taken then mixes both themes.
        probe.wait_for("main",
                       "return document.getAnimations().filter((a) => a.playState === 'running' &&"
                       " a.effect && a.effect.getComputedTiming().iterations !== Infinity).length;",
                       "0", std::chrono::seconds(10));
        all = probe.save_png("main", (dir / (stem + "-" + theme + "-linux.png")).string()) && all;
    }
    return all;
}

}  // namespace zelmapp::test_support
