// Simulated accessibility probe.
//
// How a test scripts it (any thread):
//   - set_focused(element) says what has the focus; set_no_element() makes the
//     service report no focused element; set_unavailable() (the initial
//     state) and set_failing() make every probe fail.
//   - hang() makes the next probes block until release(), as a hung program
//     keeps UI Automation waiting; answer_after(d) makes each probe answer
//     only after `d` on the simulated clock (attach the clock first).
//   - probes_started() counts the calls, so a test can see that none was made.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/focus_probe.h"

namespace zelmapp::platform::sim {

class SimFocusProbe final : public FocusProbe {
public:
    Result<std::optional<FocusedElement>> focused_element() override;

    // ---- test side ----
    void attach(Clock& clock);
    void set_focused(FocusedElement element);
    void set_no_element();
    void set_unavailable();
    void set_failing();
    void hang();
    void release();
    void answer_after(Duration delay);
    int probes_started() const;
    // Probes that have been called and have not returned yet.
    int probes_running() const;

private:
    enum class Answer { Element, NoElement, Fails };
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Clock* clock_ = nullptr;
    Answer answer_ = Answer::Fails;
    std::optional<FocusedElement> element_;
    bool hung_ = false;
    Duration delay_{};
    int started_ = 0;
    int running_ = 0;
};

}  // namespace zelmapp::platform::sim
