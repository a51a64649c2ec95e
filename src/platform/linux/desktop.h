// Other applications' windows on Linux, answered from X11 (EWMH): the window
// in front is the root window's _NET_ACTIVE_WINDOW, a window's process is its
// _NET_WM_PID and the program file /proc/<pid>/exe, its class the class part
// of WM_CLASS. A dock window (_NET_WM_WINDOW_TYPE_DOCK) is the desktop's
// taskbar and answers the taskbar's class, "Shell_TrayWnd", so the core tells
// it apart as it does on Windows. A top-level window is the outermost ancestor
// that carries WM_STATE (the client window under a reparenting window manager).
//
// Where X11 has no analogue (a window's thread and its GUI state, bringing a
// window forward for now) the answer is "unavailable". Without a display
// every query answers "unavailable" and there is no window in front.
//
// One connection of its own, opened on first use; every call takes its lock,
// so any thread may call. X errors on that connection (a window that is gone)
// are caught and become "no_window"; errors of other connections go to the
// handler that was installed before.
#pragma once

#include <mutex>

#include "platform/desktop.h"

namespace zelmapp::platform::lnx {

class LinuxDesktop final : public Desktop {
public:
    LinuxDesktop() = default;
    ~LinuxDesktop() override;
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    WindowId foreground_window() const override;
    WindowId root_ancestor(WindowId window) const override;
    Result<uint32_t> process_id(WindowId window) const override;
    Result<std::string> class_name(WindowId window) const override;
    Result<std::string> image_path(uint32_t pid) const override;
    bool is_hung(WindowId) const override { return false; }
    Status bring_to_front(WindowId window) override;

    uint32_t own_process_id() const override;
    Result<std::vector<WindowId>> child_windows(WindowId window) const override;

private:
    struct Connection;
    // The open connection, none without a display. Caller holds mu_.
    Connection* connection() const;

    mutable std::mutex mu_;
    mutable Connection* conn_ = nullptr;
    mutable bool tried_ = false;
};

}  // namespace zelmapp::platform::lnx
