#include "platform/linux/focus_probe.h"

namespace zelmapp::platform::lnx {

Result<std::optional<FocusedElement>> LinuxFocusProbe::focused_element() {
    return fail("unavailable", "The focused element cannot be probed.");
}

}  // namespace zelmapp::platform::lnx
