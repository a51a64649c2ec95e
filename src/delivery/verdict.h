// The delivery verdict of the current session and the queue of session
// reports. The verdict says, for the current session, how many deliveries
// are undecided, whether its stream of work has drained and how badly it
// went; the finishing step waits on it, the announcer tells the pages when
// text may still be arriving, and get_delivery_activity answers the same.
// Reports are History rows and row outcomes from threads that must not touch
// History themselves; a short-lived "zelmapp-session-report" files them.
//
// Lock order: PendingReports before DeliveryVerdict; History is never locked
// while either is held (file_outcome holds only the History lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/chunk.h"
#include "delivery/state.h"
#include "platform/clock.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class ThreadHandle;
}

namespace zelmapp::verdict {

// The one actionable absence; the pages match this exact sentence.
inline constexpr std::string_view CLEANUP_EMPTIED =
    "Your cleanup rules removed everything in that dictation, so there was nothing left to type.";

// The longest the finishing step waits on the verdict, counted once from its start.
inline constexpr std::chrono::seconds OVERLAY_VERDICT_WAIT{17};

inline constexpr std::size_t MAX_PENDING_REPORTS = 32;

inline constexpr std::string_view DELIVERY_ACTIVITY_EVENT = "zelmapp://delivery-activity";
inline constexpr std::string_view ANNOUNCER_THREAD = "zelmapp-delivery-activity";
inline constexpr std::string_view REPORT_THREAD = "zelmapp-session-report";

// The token of one delivery in flight. Finished exactly once: explicitly, or
// by its destructor, so no path drops one unfinished. Finishing a guard of a
// session that is no longer current changes nothing but still notifies.
class DeliveryGuard {
public:
    enum class Kind {
        Ordinary,  // finishing lowers `pending` by one
        Drain,     // finishing first sets `settled`, then lowers `pending`
    };

    DeliveryGuard(App& app, uint64_t session_id, Kind kind) : app_(&app), session_id_(session_id), kind_(kind) {}
    DeliveryGuard(DeliveryGuard&& other) noexcept;
    DeliveryGuard& operator=(DeliveryGuard&& other) noexcept;
    DeliveryGuard(const DeliveryGuard&) = delete;
    DeliveryGuard& operator=(const DeliveryGuard&) = delete;
    ~DeliveryGuard() { finish(); }

    void finish();
    uint64_t session_id() const { return session_id_; }
    Kind kind() const { return kind_; }

private:
    App* app_;  // none once finished or moved from
    uint64_t session_id_;
    Kind kind_;
};

// ---- the verdict (each takes the lock for its own duration only) ----

// A new session: every field reset for `session_id`; notifies.
void open_session(DeliveryVerdict& verdict, uint64_t session_id);
// A delivery begins: pending + 1 and an ordinary guard, or none (nothing
// changed) when the session is not current.
std::optional<DeliveryGuard> touch_session(App& app, uint64_t session_id);
// The drain marker: an empty chunk of the session carrying a drain guard
// (none when the session is not current). Sent behind the session's last
// chunk, its guard finishes once every earlier chunk has been handled.
audio::AudioChunk add_pending_delivery(App& app, uint64_t session_id);
void mark_settled(DeliveryVerdict& verdict, uint64_t session_id);
void mark_transcribed(DeliveryVerdict& verdict, uint64_t session_id);
void mark_cleanup_emptied(DeliveryVerdict& verdict, uint64_t session_id);
void mark_audio_lost(DeliveryVerdict& verdict, uint64_t session_id);
// Raises the severity to `outcome` when that is worse; never lowers it.
void raise(DeliveryVerdict& verdict, uint64_t session_id, SessionOutcome outcome);

// What a session that delivered nothing leaves behind: nothing, or a notice row.
struct Absence {
    std::optional<std::string> sentence;  // none: ordinary, no row
    static Absence ordinary() { return {}; }
    static Absence actionable(std::string_view sentence) { return Absence{std::string(sentence)}; }
};
void file_session_row(App& app, uint64_t session_id, const Absence& absence);

// The finishing step's first wait: until the session left something (a
// transcription, a raised severity, lost audio) or drained with nothing in
// flight, or `deadline`. Drained with nothing left: NothingHeard, and the
// absence is filed (the cleanup notice when a chunk was emptied by cleanup).
void await_findings(App& app, uint64_t session_id, platform::MonoTime deadline);

// Both waits of the finishing step from `started`, OVERLAY_VERDICT_WAIT at
// most: the session's outcome, or none when a newer session owns the pill.
std::optional<SessionOutcome> finish_waits(App& app, uint64_t session_id, platform::MonoTime started);

// The reply of get_delivery_activity and the announcer's rule.
struct DeliveryActivity {
    bool active = false;
    uint64_t session_id = 0;
    bool operator==(const DeliveryActivity&) const = default;
};
DeliveryActivity delivery_activity(DeliveryVerdict& verdict);
nlohmann::ordered_json to_json(const DeliveryActivity& activity);

// ---- the announcer ----

// Starts "zelmapp-delivery-activity" once; a refusal is logged and leaves
// the pages without the event (the command still answers).
void start_activity_announcer(App& app);
// Ends and joins the announcer (exit and tests).
void stop_activity_announcer(App& app);

// ---- session reports ----

// Files a session's report rows: raises the verdict to `level` per row and
// queues an error row for each sentence (a notice below Unconfirmed), then
// starts the report thread. An empty list does nothing at all.
void queue_report_rows(App& app, uint64_t session_id, SessionOutcome level, std::vector<std::string> sentences);
// Appends to the locked list; past MAX_PENDING_REPORTS the oldest is
// dropped, counted and logged.
void push_report(PendingReports& locked, SessionReport report);
// Starts one "zelmapp-session-report" that drains once. The handle, or none
// when the thread could not be started (logged; the reports stay queued).
std::shared_ptr<platform::ThreadHandle> spawn_session_report(App& app);
// Takes every queued report and files each, in order, outside the report lock.
void drain_reports(App& app);
// Files one report into History now, then saves and announces History.
void file_outcome(App& app, SessionReport report);

// Files a problem row for a session: raises that session's verdict to
// Problem when it is the current one, then pushes the row and announces it.
void file_error_row(App& app, uint64_t session_number, std::string message);
void file_error_row_detail(App& app, uint64_t session_number, std::string_view message);

}  // namespace zelmapp::verdict
