// The accessibility probe on Linux. Not wired to AT-SPI yet: "unavailable".
#pragma once

#include "platform/focus_probe.h"

namespace zelmapp::platform::lnx {

class LinuxFocusProbe final : public FocusProbe {
public:
    Result<std::optional<FocusedElement>> focused_element() override;
};

}  // namespace zelmapp::platform::lnx
