// The least of delivery that the session machine relies on, until the
// delivery work provides it: the session's delivery verdict with its waits,
// the report rows, the failure window, the inject-error event and History's
// error rows. The integrator replaces this file and verdict_seam.cpp; the
// names are delivery's own. The verdict's fields beyond the session id and
// the pending count are kept here, under DeliveryVerdict's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/chunk.h"
#include "platform/clock.h"
#include "session/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::verdict {

inline constexpr const char* TARGET = "zelmapp_lib::verdict";
inline constexpr const char* CLEANUP_EMPTIED =
    "Your cleanup rules removed everything in that dictation, so there was nothing left to type.";

// Best to worst; a session's outcome is only ever raised.
enum class SessionOutcome : uint8_t { Delivered = 0, NothingHeard = 1, NoSound = 2, Unconfirmed = 3, Problem = 4 };
std::string_view outcome_name(SessionOutcome outcome);  // "delivered" … "problem"

// Points the verdict at a new session: nothing pending, every mark cleared; wakes its waiters.
void open_session(App& app, uint64_t session_id);
void mark_settled(App& app, uint64_t session_id);
void mark_transcribed(App& app, uint64_t session_id);
void mark_cleanup_emptied(App& app, uint64_t session_id);
void raise(App& app, uint64_t session_id, SessionOutcome outcome);

// One pending delivery of the current session, given back when the returned
// release runs (at most once); none for a session that is no longer current.
std::optional<std::function<void()>> touch_session(App& app, uint64_t session_id);
// The end-of-session marker: no samples, end byte 1, mode byte 2, and (for the
// current session) a drain hold whose release settles the session.
audio::AudioChunk add_pending_delivery(App& app, uint64_t session_id);

void queue_report_rows(App& app, uint64_t session_id, SessionOutcome outcome, std::vector<std::string> sentences);
void drain_reports(App& app);

// What a session that delivered nothing leaves: an ordinary absence (no
// sentence, no row) or a sentence filed as a notice row.
struct Absence {
    std::optional<std::string> sentence;
};
void file_session_row(App& app, uint64_t session_id, Absence absence);

// The finishing step's first wait: until the session settles with nothing
// pending and nothing recorded (then it counts as nothing heard and its
// absence is filed), something is recorded, another session opens, or the
// deadline passes.
void await_what_was_left(App& app, uint64_t session_id, platform::MonoTime deadline);
// The second wait: the session's outcome once nothing is pending; none when
// another session opened. At the deadline, at least Unconfirmed.
std::optional<SessionOutcome> settled_outcome(App& app, uint64_t session_id, platform::MonoTime deadline);

}  // namespace zelmapp::verdict

namespace zelmapp::seam {
// Forgets the verdict's marks kept by this seam (tests).
void reset_verdict_marks();
}

namespace zelmapp::failwin {
// Shows or hides the failure window from the machine state and the pending notice.
void present(App& app, bool flag);
// Main thread: shows the session's result on the pill, the done cue, the failure window.
void present_on_main_thread(App& app, uint64_t session_id, StopReason reason, verdict::SessionOutcome outcome);
}  // namespace zelmapp::failwin

namespace zelmapp::inject {
void emit_inject_error(App& app, uint64_t session_id, const std::string& error);
}

namespace zelmapp::history {
// An error row of severity problem for the session; raises its verdict to Problem.
void file_error_row_detail(App& app, uint64_t session_id, const std::string& sentence, const std::string& detail);
}
