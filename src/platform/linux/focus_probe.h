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
// probe at a time.
//
// The library is not safe to use from two threads at once, and its
// connection, which GTK's own accessibility bridge in this process shares, is
// dispatched on the main thread (its requests must be answered there). So one
// lock is held by the main thread while it dispatches the default main
// context (`lock_for_main_thread()`) and by the probe for its walk, which
// makes way for a waiting main thread between its steps. The walk passes over
// this process's own windows, which only the main thread could answer for. A
// probe that cannot have the lock soon (a dialog of ours is open) fails with
// "busy".
#pragma once

#include <mutex>

#include "platform/focus_probe.h"

namespace zelmapp::platform::lnx {

class LinuxFocusProbe final : public FocusProbe {
public:
    Result<std::optional<FocusedElement>> focused_element() override;
};

// Whether the accessibility bus can be reached now.
bool accessibility_bus_reachable();

// The main thread holds this while it dispatches the default main context
// (the accessibility library's events) or runs a dialog's loop. A probe's
// walk makes way for it between its steps.
std::unique_lock<std::recursive_timed_mutex> lock_for_main_thread();

}  // namespace zelmapp::platform::lnx
