// SEAM — the least of dictation session control that the listen worker
// needs, until the session-machine work lands. The integrator replaces this
// file and session_seam.cpp with the real machine; the names are the
// machine's own.
#pragma once

#include <cstdint>
#include <mutex>

#include "session/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::machine {

// Settles the race between a keep-listening Polished session's first
// segment and its stop.
struct FlowSegmentLatch {
    std::mutex mu;
    uint64_t session_id = 0;
    bool stop_requested = false;
    bool segmented = false;
};

// SEAM: the process-wide latch (the machine keeps it as a state object).
FlowSegmentLatch& flow_segment_latch(App& app);

// What machine::on_enter_listening writes for a new session:
// {session id, stop requested false, segmented false}.
void open_flow_segment_latch(App& app, uint64_t session_id);

// Where a stop of the current session leads: thinking for a Polished session
// that is not segmented, idle otherwise. Sets the latch's stop requested when
// the latch holds the current session.
AppState stop_target_state(App& app);

// SEAM: the guarded transition. Applies `from` → `to` only when the machine
// is in `from` and `to` differs; records the stop reason and the trailing
// silence. The real machine also runs the entry actions.
bool try_transition(App& app, AppState from, AppState to, StopReason reason, uint32_t trailing_silence_ms);

}  // namespace zelmapp::machine
