// How a window stands to this program, and its description for a log line.
// Another program's window is named only by its relation and handle: its
// class and executable never reach the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace zelmapp::powermode {

enum class WindowRelation : uint8_t {
    PillTopLevel = 0,
    InsidePill = 1,
    OurOtherWindow = 2,
    AnotherApplication = 3,  // also the taskbar
    NoForeground = 4,
    NotRecorded = 5,
};

std::string_view relation_text(WindowRelation relation);

struct WindowDescription {
    WindowRelation relation = WindowRelation::NotRecorded;
    platform::WindowId window = 0;
    platform::WindowId root = 0;
    std::optional<std::string> window_class;  // kept for this program's own windows only
};

std::string describe_window_for_log(const WindowDescription& window);

}  // namespace zelmapp::powermode
