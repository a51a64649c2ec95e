// Other applications' windows, and messages to their focused controls.
// Where a platform has no analogue of a Windows service it answers
// "unavailable" (error code "unavailable") and the core takes its
// "cannot tell" path.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace zelmapp::platform {

using WindowId = uint64_t;  // 0 = no window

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
};

}  // namespace zelmapp::platform
