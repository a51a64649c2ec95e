// SEAM — see session_seam.h.
#include "audio/session_seam.h"

#include "shell/app.h"

namespace zelmapp::machine {

// The App argument is not used: every caller in the process shares this one latch, built on the
// first call.
FlowSegmentLatch& flow_segment_latch(App&) {
    static FlowSegmentLatch latch;
    return latch;
}

void open_flow_segment_latch(App& app, uint64_t session_id) {
    auto& latch = flow_segment_latch(app);
    // All three fields change under one lock, so stop_target_state cannot pair the new id with the
    // old session's flags.
    std::lock_guard lock(latch.mu);
    latch.session_id = session_id;
    latch.stop_requested = false;
    latch.segmented = false;
}

// Each lock is released before the next is taken, so no lock order arises between the mode and the
// latch.
AppState stop_target_state(App& app) {
    std::optional<DictationMode> mode;
    {
        auto& m = app.get<SessionDictationMode>();
        std::lock_guard lock(m.mu);
        mode = m.mode;
    }
    const uint64_t current = app.get<SessionId>().value.load();
    bool segmented = false;
    {
        auto& latch = flow_segment_latch(app);
        std::lock_guard lock(latch.mu);
        // A latch left from another session is neither marked nor consulted, and segmented then
        // stays false.
        if (latch.session_id == current) {
            latch.stop_requested = true;
            segmented = latch.segmented;
        }
    }
    // A missing mode counts as Flow, so an unsegmented session without one goes to Thinking.
    const bool polished = mode.value_or(DictationMode::Flow) == DictationMode::Flow;
    return polished && !segmented ? AppState::Thinking : AppState::Idle;
}

bool try_transition(App& app, AppState from, AppState to, StopReason reason, uint32_t trailing_silence_ms) {
    {
        auto& holder = app.get<StateHolder>();
        std::lock_guard lock(holder.mu);
        // A refused transition returns here, before the stop reason and trailing silence are
        // overwritten.
        if (holder.state != from || from == to) return false;
        holder.state = to;
    }
    {
        auto& r = app.get<LastStopReason>();
        std::lock_guard lock(r.mu);
        r.reason = reason;
    }
    {
        auto& t = app.get<SessionTrailingSilenceMs>();
        std::lock_guard lock(t.mu);
        t.ms = trailing_silence_ms;
    }
    return true;
}

}  // namespace zelmapp::machine
