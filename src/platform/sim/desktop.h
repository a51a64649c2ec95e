// Simulated other applications' windows.
//
// How a test scripts it (any thread): add_window(id, {...}) puts a window of
// another program on the desktop, set_foreground(id) brings it to the front
// (0 = nothing in front), set_image_path(pid, path) names a process's program
// file, set_hung(id, true) makes it stop answering. Unknown windows and
// processes fail with code "no_window" / "no_process", as the Windows calls do
// for a handle that is gone. brought_to_front() records bring_to_front calls.
//
// Foreground identification (windows_table.cpp): set_own_process_id(pid)
// names this process (default 4242); set_children(parent, {ids}) lists a
// window's child windows (each child is also add_window'ed, with its own
// process and class, as the frame host's hosted core window is);
// set_process_id_unreadable(id) makes the process-id query of a window fail
// while the window stays; set_gui_thread(id, thread, info) gives a window's
// owning thread and its GUI state (none: the query fails); a window with no
// thread set answers "no_window" for its thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/desktop.h"

namespace zelmapp::platform::sim {

struct SimDesktopWindow {
    WindowId root = 0;  // 0 = the window is its own root
    uint32_t process_id = 0;
    std::string class_name;
    bool hung = false;
};

class SimDesktop final : public Desktop {
public:
    WindowId foreground_window() const override;
    // A window not on the desktop is its own root.
    WindowId root_ancestor(WindowId window) const override;
    Result<uint32_t> process_id(WindowId window) const override;
    Result<std::string> class_name(WindowId window) const override;
    Result<std::string> image_path(uint32_t pid) const override;
    bool is_hung(WindowId window) const override;
    // Makes `window` the foreground window; fails with "no_window" for an unknown one.
    Status bring_to_front(WindowId window) override;

    // ---- test side ----
    void add_window(WindowId id, SimDesktopWindow window);
    void remove_window(WindowId id);
    void set_foreground(WindowId id);
    void set_hung(WindowId id, bool hung);
    void set_image_path(uint32_t pid, std::string path);
    std::vector<WindowId> brought_to_front() const;

    // ---- foreground identification (windows_table.cpp) ----
    uint32_t own_process_id() const override;
    Result<std::vector<WindowId>> child_windows(WindowId window) const override;
    Result<uint32_t> thread_id(WindowId window) const override;
    Result<GuiThreadInfo> gui_thread_info(uint32_t thread) const override;

    void set_own_process_id(uint32_t pid);
    void set_children(WindowId parent, std::vector<WindowId> children);
    void set_process_id_unreadable(WindowId id, bool unreadable = true);
    // `info` none: the thread's GUI state cannot be read.
    void set_gui_thread(WindowId id, uint32_t thread, std::optional<GuiThreadInfo> info);

private:
    // Foreground identification's part of the table, apart from the rest.
    struct IdentityTable {
        uint32_t own_pid = 4242;
        std::map<WindowId, std::vector<WindowId>> children;
        std::set<WindowId> pid_unreadable;
        std::map<WindowId, uint32_t> threads;
        std::map<uint32_t, std::optional<GuiThreadInfo>> gui;
    };
    IdentityTable identity_;

    mutable std::mutex mu_;
    std::map<WindowId, SimDesktopWindow> windows_;
    std::map<uint32_t, std::string> images_;
    WindowId foreground_ = 0;
    std::vector<WindowId> brought_;
};

}  // namespace zelmapp::platform::sim
