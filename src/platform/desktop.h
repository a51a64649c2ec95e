// Other applications' windows, and messages to their focused controls.
// Where a platform has no analogue of a Windows service it answers
// "unavailable" (error code "unavailable") and the core takes its
// "cannot tell" path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

using WindowId = uint64_t;  // 0 = no window

// ---- foreground identification: a thread's GUI state ----
// What the operating system tells about the thread that owns a window: its
// active window, focused control and caret window (0 = none), and its
// GUI-state flags word as the system gives it.
struct GuiThreadInfo {
    WindowId active = 0;
    WindowId focus = 0;
    WindowId caret = 0;
    uint32_t flags = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The window in front, 0 when none. Any thread.
    virtual WindowId foreground_window() const = 0;
    // The root (top-level) ancestor of `window`.
    virtual WindowId root_ancestor(WindowId window) const = 0;
    virtual Result<uint32_t> process_id(WindowId window) const = 0;
    virtual Result<std::string> class_name(WindowId window) const = 0;
    // Full path of the program file of process `pid`.
    virtual Result<std::string> image_path(uint32_t pid) const = 0;
    virtual bool is_hung(WindowId window) const = 0;
    virtual Status bring_to_front(WindowId window) = 0;

    // ---- foreground identification: processes, child windows, GUI threads ----
    // Any thread; none of these sends a message to the other program, so none
    // waits on it. Failures: "no_window" for a window that is gone,
    // "unavailable" where the platform cannot tell.
    //
    // This process's id.
    virtual uint32_t own_process_id() const = 0;
    // The child windows of `window`, direct and nested, in enumeration order.
    virtual Result<std::vector<WindowId>> child_windows(WindowId window) const = 0;
    // The id of the thread that owns `window`.
    virtual Result<uint32_t> thread_id(WindowId window) const = 0;
    // The GUI state of thread `thread` (the system's structure is 72 bytes).
    virtual Result<GuiThreadInfo> gui_thread_info(uint32_t thread) const = 0;
};

}  // namespace zelmapp::platform
