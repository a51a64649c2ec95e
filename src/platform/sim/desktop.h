// Simulated other applications' windows.
//
// How a test scripts it (any thread): add_window(id, {...}) puts a window of
// another program on the desktop, set_foreground(id) brings it to the front
// (0 = nothing in front), set_image_path(pid, path) names a process's program
// file, set_hung(id, true) makes it stop answering. Unknown windows and
// processes fail with code "no_window" / "no_process", as the Windows calls do
// for a handle that is gone. brought_to_front() records bring_to_front calls.
#pragma once

#include <map>
#include <mutex>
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

private:
    mutable std::mutex mu_;
    std::map<WindowId, SimDesktopWindow> windows_;
    std::map<uint32_t, std::string> images_;
    WindowId foreground_ = 0;
    std::vector<WindowId> brought_;
};

}  // namespace zelmapp::platform::sim
