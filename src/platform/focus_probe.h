// The accessibility probe of the focused element.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace zelmapp::platform {

struct FocusedElement {
    std::string control_type;      // "Edit", "Document", ...
    std::string framework;         // "Win32", "Chrome", ...
    uint32_t process_id = 0;
    bool has_value_pattern = false;
    bool has_text_pattern = false;
    std::optional<bool> read_only;
};

class FocusProbe {
public:
    virtual ~FocusProbe() = default;
    // The focused element; "unavailable" where the platform cannot tell.
    virtual Result<FocusedElement> focused_element() = 0;
};

}  // namespace zelmapp::platform
