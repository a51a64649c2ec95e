#include "platform/sim/focus_probe.h"

namespace zelmapp::platform::sim {

Result<std::optional<FocusedElement>> SimFocusProbe::focused_element() {
    std::unique_lock lock(mu_);
    ++started_;
    ++running_;
    cv_.wait(lock, [&] { return !hung_; });
    if (delay_ > Duration::zero() && clock_) {
        Clock* clock = clock_;
        auto deadline = clock->now() + delay_;
        lock.unlock();
        clock->sleep_until(deadline);
        lock.lock();
    }
    --running_;
    switch (answer_) {
        case Answer::Element: return element_;
        case Answer::NoElement: return std::optional<FocusedElement>();
        case Answer::Fails: break;
    }
    return fail("unavailable", "The focused element cannot be probed.");
}

void SimFocusProbe::attach(Clock& clock) {
    std::lock_guard lock(mu_);
    clock_ = &clock;
}

void SimFocusProbe::set_focused(FocusedElement element) {
    std::lock_guard lock(mu_);
    answer_ = Answer::Element;
    element_ = std::move(element);
}

void SimFocusProbe::set_no_element() {
    std::lock_guard lock(mu_);
    answer_ = Answer::NoElement;
}

void SimFocusProbe::set_unavailable() {
    std::lock_guard lock(mu_);
    answer_ = Answer::Fails;
}

void SimFocusProbe::set_failing() { set_unavailable(); }

void SimFocusProbe::hang() {
    std::lock_guard lock(mu_);
    hung_ = true;
}

void SimFocusProbe::release() {
    {
        std::lock_guard lock(mu_);
        hung_ = false;
    }
    cv_.notify_all();
}

void SimFocusProbe::answer_after(Duration delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
}

int SimFocusProbe::probes_started() const {
    std::lock_guard lock(mu_);
    return started_;
}

int SimFocusProbe::probes_running() const {
    std::lock_guard lock(mu_);
    return running_;
}

}  // namespace zelmapp::platform::sim
