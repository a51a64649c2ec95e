// The accessibility probe on Linux, over AT-SPI 2.
//
// The focused accessible is found by walking from the desktop to the active
// window of each application and on to the descendant that has the focus
// (bounded in depth and count). Its role gives the control type (text,
// entry and password text are edit controls; document; list; list item),
// the EDITABLE state tells a writable value from a read-only one, the Text
// interface and the process id are read as they are.
//
// The AT-SPI library ends the process when it cannot reach the
// accessibility bus, so every probe first checks that the bus answers (with
// a short time-out) and fails with "unavailable" when it does not; delivery
// then takes its "cannot tell" path. Called on the probe thread only, one
// probe at a time. The library's connection stays with the main loop: GTK's
// own accessibility bridge in this process shares it, and its requests must
// be answered on the main thread; the probe's calls wait for their replies
// themselves.
#pragma once

#include "platform/focus_probe.h"

namespace zelmapp::platform::lnx {

class LinuxFocusProbe final : public FocusProbe {
public:
    Result<std::optional<FocusedElement>> focused_element() override;
};

// Whether the accessibility bus can be reached now.
bool accessibility_bus_reachable();

}  // namespace zelmapp::platform::lnx
