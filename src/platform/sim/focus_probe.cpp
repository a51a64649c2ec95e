#include "platform/sim/focus_probe.h"

namespace zelmapp::platform::sim {

Result<FocusedElement> SimFocusProbe::focused_element() {
    std::lock_guard lock(mu_);
    if (!focused_) return fail("unavailable", "The focused element cannot be probed.");
    return *focused_;
}

void SimFocusProbe::set_focused(FocusedElement element) {
    std::lock_guard lock(mu_);
    focused_ = std::move(element);
}

void SimFocusProbe::set_unavailable() {
    std::lock_guard lock(mu_);
    focused_.reset();
}

}  // namespace zelmapp::platform::sim
