// Simulated accessibility probe.
//
// How a test scripts it (any thread): set_focused(element) says what has the
// focus; set_unavailable() (the initial state) makes the probe answer
// "unavailable", as when the focused program does not answer it.
#pragma once

#include <mutex>
#include <optional>

#include "platform/focus_probe.h"

namespace zelmapp::platform::sim {

class SimFocusProbe final : public FocusProbe {
public:
    Result<FocusedElement> focused_element() override;

    // ---- test side ----
    void set_focused(FocusedElement element);
    void set_unavailable();

private:
    std::mutex mu_;
    std::optional<FocusedElement> focused_;
};

}  // namespace zelmapp::platform::sim
