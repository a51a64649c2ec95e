// Other applications' windows on Linux. Not wired to X11 yet: every question
// answers "unavailable" (no foreground window, nothing hung), and the core
// takes its "cannot tell" path.
#pragma once

#include "platform/desktop.h"

namespace zelmapp::platform::lnx {

class LinuxDesktop final : public Desktop {
public:
    WindowId foreground_window() const override { return 0; }
    WindowId root_ancestor(WindowId window) const override { return window; }
    Result<uint32_t> process_id(WindowId window) const override;
    Result<std::string> class_name(WindowId window) const override;
    Result<std::string> image_path(uint32_t pid) const override;
    bool is_hung(WindowId) const override { return false; }
    Status bring_to_front(WindowId window) override;
};

}  // namespace zelmapp::platform::lnx
