// SEAM — powermode::classify_window (transforms) and worker::is_same_app
// (session control), the least the hold-foreground watcher needs, until those
// subsystems provide them. The integrator replaces this file and
// foreground_seam.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::powermode {

enum class WindowKind : uint8_t { NoWindow, Ours, Pill, Shell, Application, Unknown };

// The application that owns a window, as far as the seam can tell.
struct AppDescriptor {
    WindowKind kind = WindowKind::Unknown;
    std::string exe;           // executable file name, for an application
    std::string window_class;  // the top-level window's class
};

AppDescriptor classify_window(App& app, platform::WindowId window);

}  // namespace zelmapp::powermode

namespace zelmapp::worker {
// 1 same, 0 different, 2 cannot tell.
uint8_t is_same_app(const powermode::AppDescriptor& captured, const powermode::AppDescriptor& current);
}
