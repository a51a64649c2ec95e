// Other applications' windows on Linux, through EWMH on an X connection of
// the desktop's own: the foreground is _NET_ACTIVE_WINDOW (the input focus
// where no window manager keeps it), a window's process comes from the
// X-Resource extension (else _NET_WM_PID), its class from WM_CLASS, a
// minimised window carries _NET_WM_STATE_HIDDEN (or WM_STATE iconic), and
// bringing a window forward asks the window manager with a
// _NET_ACTIVE_WINDOW message. Edit-control messages and GUI-thread info
// have no analogue here and answer "unavailable"; no window reads as hung.
// Window ids are X window ids of client windows (not their frames). A dock
// window (_NET_WM_WINDOW_TYPE_DOCK) is the desktop's taskbar and answers the
// taskbar's class, "Shell_TrayWnd", so the core tells it apart as it does on
// Windows.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/surroundings.h"

namespace zelmapp::platform::lnx {

class LinuxDesktop final : public Desktop, public Surroundings {
public:
    LinuxDesktop();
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

    bool window_exists(WindowId window) const override;
    bool window_visible(WindowId window) const override;
    bool window_minimised(WindowId window) const override;
    uint32_t own_process_id() const override;
    Result<std::vector<WindowId>> child_windows(WindowId window) const override;

    // The pointer and the stacking order, for the pill's keepers. X has no
    // style word: the top-most bit is the window manager's "above" state (or,
    // with no window manager, nothing mapped above the window), and the
    // click-through bits are an empty input shape. Nothing is ever cloaked.
    Result<std::pair<double, double>> cursor_position() const override;
    bool left_button_down() const override;
    Result<uint32_t> extended_style(WindowId window) const override;
    Status set_extended_style(WindowId window, uint32_t style) override;
    Result<std::optional<WindowId>> window_above(WindowId window) const override;
    Result<bool> cloaked(WindowId window) const override;
    Result<ScreenRect> window_rect(WindowId window) const override;
    WindowId window_at_point(int32_t x, int32_t y) const override;
    // Heard on the desktop's own connection: every pointer device's raw
    // motion (XInput 2.1 or later, which sends it during other clients'
    // grabs too), the window's and its frames' structure events and their
    // input-shape events. Read from what the connection already holds, so
    // asking costs no round trip.
    std::optional<uint64_t> change_mark(WindowId window) const override;
    void stop_hearing() const override;
    // One wait on the connection, so that a rest through which nothing came
    // is one system call and the mark after it costs none; the wake is a
    // counter waited on beside it.
    std::optional<std::chrono::nanoseconds> rest_hearing(std::chrono::nanoseconds d) const override;
    void wake_rest() const override;

    // The requests sent on the desktop's connection so far (for the tests
    // that hold a question to its round trips).
    uint64_t requests_sent() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelmapp::platform::lnx
