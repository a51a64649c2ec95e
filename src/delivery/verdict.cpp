/*
 * Tracks how the current session's deliveries went and files the History rows that tell the user
 * about it. Opening a session resets the record; guards then count deliveries in and out of
 * `pending`, while the marks and `raise` add findings. The finishing step waits on `changed` until
 * nothing is pending or its deadline passes, then reads one outcome. Findings that name an older
 * session leave the record alone. Two side paths run on their own threads: one emits an event when
 * the activity changes, the other drains the queue of reports into History.
 */
#include "delivery/verdict.h"

#include <atomic>
#include <utility>

#include "history/new_entry.h"
#include "history/persist.h"
#include "history/store.h"
#include "platform/threads.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::verdict {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::verdict";

// A drain marker carries no samples, so nothing is ever counted here.
std::atomic<uint64_t> NOTHING_COUNTED{0};

// The announcer's thread and its stop flag, made when it is first started.
struct ActivityAnnouncer {
    // Shared with the thread, whose copy stays valid when `stop_activity_announcer` puts a new
    // flag here.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<platform::ThreadHandle> thread;
};

// Session 0 is "no session yet": nobody can name it as current.
bool is_current(const DeliveryVerdict& verdict, uint64_t session_id) {
    return session_id != 0 && verdict.session_id == session_id;
}

// The caller holds `mu`. A session is active until it is both settled and out of deliveries:
// settled with one pending is still active, and so is unsettled with none.
DeliveryActivity activity_locked(const DeliveryVerdict& v) {
    return DeliveryActivity{v.session_id != 0 && (!v.settled || v.pending > 0), v.session_id};
}

// Sets one flag of the current session; notifies only when asked to.
void mark(DeliveryVerdict& verdict, uint64_t session_id, bool DeliveryVerdict::*flag, bool notify) {
    {
        std::lock_guard lock(verdict.mu);
        if (!is_current(verdict, session_id)) return;
        verdict.*flag = true;
    }
    if (notify) verdict.changed.notify_all();
}

// `last` is the reading taken when the announcer was started; it is not announced.
void announce_activity(App& app, std::shared_ptr<std::atomic<bool>> stop, DeliveryActivity last) {
    auto& verdict = app.get<DeliveryVerdict>();
    std::unique_lock lock(verdict.mu);
    for (;;) {
        // Compared with the last reading, so a signal that changes neither the activity nor the
        // session emits nothing. Changes that follow each other before this thread runs become one
        // event.
        verdict.changed.wait(lock, [&] { return stop->load() || activity_locked(verdict) != last; });
        if (stop->load()) return;
        last = activity_locked(verdict);
        // Emitted without the lock, so a listener can call `delivery_activity`. A change made
        // meanwhile is not lost, because the wait tests its predicate before it sleeps. The event
        // carries no data.
        lock.unlock();
        (void)app.platform.framework.emit(std::string(DELIVERY_ACTIVITY_EVENT), nullptr);
        lock.lock();
    }
}

// The History row an outcome is about: a transcript that was heard. The
// caller holds the History lock.
RowPtr* outcome_row_locked(History& history, const std::string& row_id) {
    // The result points into `history.rows`, so it is good only while the lock is held and the
    // rows are not added to or removed.
    for (auto& row : history.rows)
        if (row->id == row_id && row->type == history::EntryKind::Transcription && !row->unheard) return &row;
    return nullptr;
}

// A "maybe not typed" never overwrites a firmer verdict on the same row.
bool keeps_old_outcome(const std::optional<history::RowOutcome>& old, const std::optional<history::RowOutcome>& next) {
    // Only two real outcomes can conflict: an empty `next` still clears the row, and a row without
    // an outcome takes whatever comes.
    return old && next && next->tag == history::RowTag::MaybeNotTyped && old->tag != history::RowTag::MaybeNotTyped;
}

}  // namespace

// What the record says once nothing is pending, or the deadline passed with
// deliveries still undecided (`timed_out`). The caller holds the lock.
static SessionOutcome answer_locked(const DeliveryVerdict& v, bool timed_out) {
    // Lost audio sets a floor: Unconfirmed if some words were transcribed, Problem if none were.
    // `timed_out` needs no test in this branch, since both answers are already at least
    // Unconfirmed.
    if (v.audio_lost)
        return v.transcribed ? later_outcome(v.severity, SessionOutcome::Unconfirmed) : SessionOutcome::Problem;
    return timed_out ? later_outcome(v.severity, SessionOutcome::Unconfirmed) : v.severity;
}

// ---- the guard ----

DeliveryGuard::DeliveryGuard(DeliveryGuard&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)), session_id_(other.session_id_), kind_(other.kind_) {}

DeliveryGuard& DeliveryGuard::operator=(DeliveryGuard&& other) noexcept {
    if (this != &other) {
        // The delivery this guard already stands for is counted out first; overwriting it would
        // leave `pending` too high. The source is then emptied, so only one guard counts the new
        // one out.
        finish();
        app_ = std::exchange(other.app_, nullptr);
        session_id_ = other.session_id_;
        kind_ = other.kind_;
    }
    return *this;
}

void DeliveryGuard::finish() {
    // Emptying `app_` first makes a second call do nothing, so one delivery is never subtracted
    // twice.
    App* app = std::exchange(app_, nullptr);
    if (!app) return;
    auto& verdict = app->get<DeliveryVerdict>();
    {
        std::lock_guard lock(verdict.mu);
        // If a newer session has opened, `pending` is that session's count and must not be lowered
        // by this guard.
        if (is_current(verdict, session_id_)) {
            // Settled and counted out under one lock, so no waiter sees the drain finished but the
            // session unsettled.
            if (kind_ == Kind::Drain) verdict.settled = true;
            if (verdict.pending > 0) --verdict.pending;
        }
    }
    verdict.changed.notify_all();
}

// ---- the verdict ----

void open_session(DeliveryVerdict& verdict, uint64_t session_id) {
    {
        std::lock_guard lock(verdict.mu);
        // The new number cuts off guards and findings of the previous session. The signal below
        // wakes its waiters, and `settled_outcome` then answers none for it.
        verdict.session_id = session_id;
        verdict.pending = 0;
        verdict.severity = SessionOutcome::Delivered;
        verdict.transcribed = false;
        verdict.settled = false;
        verdict.cleanup_emptied = false;
        verdict.audio_lost = false;
    }
    verdict.changed.notify_all();
}

// Counts a delivery in; the returned guard's `finish` counts it out again. An empty result means
// the session is not current and nothing was counted.
std::optional<DeliveryGuard> touch_session(App& app, uint64_t session_id) {
    auto& verdict = app.get<DeliveryVerdict>();
    {
        std::lock_guard lock(verdict.mu);
        if (!is_current(verdict, session_id)) return std::nullopt;
        ++verdict.pending;
    }
    verdict.changed.notify_all();
    return DeliveryGuard(app, session_id, DeliveryGuard::Kind::Ordinary);
}

audio::AudioChunk add_pending_delivery(App& app, uint64_t session_id) {
    auto& verdict = app.get<DeliveryVerdict>();
    bool current;
    {
        std::lock_guard lock(verdict.mu);
        current = is_current(verdict, session_id);
        if (current) ++verdict.pending;
    }
    // The marker is made for a session that is no longer current too, but then without a hold, as
    // nothing was counted for it.
    std::optional<std::function<void()>> hold;
    if (current) {
        verdict.changed.notify_all();
        // `std::function` needs a callable that can be copied, so the guard sits behind a shared
        // pointer. Copies of the hold share one guard, and the first call alone counts.
        auto guard = std::make_shared<DeliveryGuard>(app, session_id, DeliveryGuard::Kind::Drain);
        hold = [guard] { guard->finish(); };
    }
    audio::AudioChunk marker({}, session_id, &NOTHING_COUNTED, std::move(hold));
    marker.trailing_silence_ms = 0;
    marker.end_of_session = 1;
    marker.session_mode = audio::CHUNK_MODE_NONE;
    return marker;
}

void mark_settled(DeliveryVerdict& verdict, uint64_t session_id) {
    mark(verdict, session_id, &DeliveryVerdict::settled, true);
}
void mark_transcribed(DeliveryVerdict& verdict, uint64_t session_id) {
    mark(verdict, session_id, &DeliveryVerdict::transcribed, true);
}
void mark_cleanup_emptied(DeliveryVerdict& verdict, uint64_t session_id) {
    mark(verdict, session_id, &DeliveryVerdict::cleanup_emptied, false);
}
void mark_audio_lost(DeliveryVerdict& verdict, uint64_t session_id) {
    mark(verdict, session_id, &DeliveryVerdict::audio_lost, false);
}

// Takes `mu` itself, so the caller must not hold it. A milder finding that arrives late changes
// nothing: Problem followed by NothingHeard stays Problem.
void raise(DeliveryVerdict& verdict, uint64_t session_id, SessionOutcome outcome) {
    std::lock_guard lock(verdict.mu);
    if (is_current(verdict, session_id)) verdict.severity = later_outcome(verdict.severity, outcome);
}

void file_session_row(App& app, uint64_t session_id, const Absence& absence) {
    raise(app.get<DeliveryVerdict>(), session_id, SessionOutcome::NothingHeard);
    // The severity is raised either way; a row is filed only when there is a sentence to show.
    if (!absence.sentence) return;
    history::file_row(app, lib::record_with_time_detail(app, *absence.sentence, true));
}

void await_findings(App& app, uint64_t session_id, platform::MonoTime deadline) {
    auto& verdict = app.get<DeliveryVerdict>();
    // This and `drained` read the record and need `mu` held; the wait calls them with it locked.
    auto left_nothing_yet = [&] {
        return verdict.session_id == session_id && !verdict.transcribed &&
               verdict.severity == SessionOutcome::Delivered && !verdict.audio_lost;
    };
    auto drained = [&] { return verdict.settled && verdict.pending == 0; };
    std::unique_lock lock(verdict.mu);
    app.platform.clock.wait_until(lock, verdict.changed, deadline, [&] { return !left_nothing_yet() || drained(); });
    // Goes on only if the session drained without a finding. After a finding, a newer session or a
    // timeout with deliveries still open, the answer is left to `settled_outcome`.
    if (!left_nothing_yet() || !drained()) return;
    // Set under the same lock as the test, so no finding can slip in between. The `raise` in
    // `file_session_row` then repeats it without effect.
    verdict.severity = SessionOutcome::NothingHeard;
    const bool emptied = verdict.cleanup_emptied;
    // Must come before `file_session_row`, whose `raise` locks `mu` again.
    lock.unlock();
    file_session_row(app, session_id, emptied ? Absence::actionable(CLEANUP_EMPTIED) : Absence::ordinary());
}

std::optional<SessionOutcome> finish_waits(App& app, uint64_t session_id, platform::MonoTime started) {
    const platform::MonoTime deadline = started + OVERLAY_VERDICT_WAIT;
    // Runs first so that a NothingHeard it finds is already in the severity read next. Both waits
    // share one deadline, so the second gets only the time the first left over.
    await_findings(app, session_id, deadline);
    return app.get<DeliveryVerdict>().settled_outcome(app.platform.clock, session_id, deadline);
}

DeliveryActivity delivery_activity(DeliveryVerdict& verdict) {
    std::lock_guard lock(verdict.mu);
    return activity_locked(verdict);
}

nlohmann::ordered_json to_json(const DeliveryActivity& activity) {
    nlohmann::ordered_json out;
    out["active"] = activity.active;
    out["session_id"] = activity.session_id;
    return out;
}

// ---- the announcer ----

void start_activity_announcer(App& app) {
    if (!app.state.contains<ActivityAnnouncer>()) app.state.emplace<ActivityAnnouncer>();
    auto& announcer = app.get<ActivityAnnouncer>();
    // A thread already kept here makes a repeated start do nothing.
    if (announcer.thread) return;
    auto stop = announcer.stop;
    // Read here rather than on the new thread, so a change made right after
    // the start is never mistaken for the starting state.
    const DeliveryActivity first = delivery_activity(app.get<DeliveryVerdict>());
    // The thread refers to `app` directly, so `stop_activity_announcer` must join it before `app`
    // goes away.
    auto spawned = app.platform.threads.spawn(std::string(ANNOUNCER_THREAD), 0,
                                              [&app, stop, first] { announce_activity(app, stop, first); });
    if (!spawned) {
        // `thread` stays empty on failure, so a later start can try again.
        ZLOG_ERROR(LOG, "could not spawn the delivery-activity announcer ({})", spawned.error().code);
        return;
    }
    announcer.thread = std::shared_ptr<platform::ThreadHandle>(std::move(*spawned));
}

void stop_activity_announcer(App& app) {
    if (!app.state.contains<ActivityAnnouncer>()) return;
    auto& announcer = app.get<ActivityAnnouncer>();
    if (!announcer.thread) return;
    auto& verdict = app.get<DeliveryVerdict>();
    announcer.stop->store(true);
    {
        std::lock_guard lock(verdict.mu);  // a waiter between its test and its sleep still gets the wake-up
    }
    verdict.changed.notify_all();
    // Joined with `mu` free, because the thread needs that lock to wake and see the flag. For the
    // same reason this must not be called with `mu` held, nor from the announcer thread itself.
    announcer.thread->join();
    announcer.thread.reset();
    // The old flag stays true, so a later start needs a new one or its thread would end at once.
    announcer.stop = std::make_shared<std::atomic<bool>>(false);
}

// ---- session reports ----

void push_report(PendingReports& locked, SessionReport report) {
    locked.reports.push_back(std::move(report));
    // The caller holds the queue's lock. With 32 reports waiting, one more pushes the first out
    // and raises `dropped` by one.
    while (locked.reports.size() > MAX_PENDING_REPORTS) {
        locked.reports.pop_front();
        ++locked.dropped;
        ZLOG_WARN(LOG, "verdict: the session report queue is full — dropped the oldest report unfiled ({} dropped this run)",
                  locked.dropped);
    }
}

void queue_report_rows(App& app, uint64_t session_id, SessionOutcome level, std::vector<std::string> sentences) {
    // With no sentences, neither the severity nor the queue changes and no thread starts.
    if (sentences.empty()) return;
    auto& reports = app.get<PendingReports>();
    auto& verdict = app.get<DeliveryVerdict>();
    {
        std::lock_guard lock(reports.mu);
        for (auto& sentence : sentences) {
            // Locks the verdict while the report queue is locked, which is the permitted order.
            raise(verdict, session_id, level);
            // Levels below Unconfirmed make a notice: NoSound gives true, Problem gives false.
            bool notice = level < SessionOutcome::Unconfirmed;
            push_report(reports, SessionReport{SessionReport::Row{lib::record_with_time(app, std::move(sentence), notice)}});
        }
    }
    (void)spawn_session_report(app);
}

std::shared_ptr<platform::ThreadHandle> spawn_session_report(App& app) {
    auto spawned = app.platform.threads.spawn(std::string(REPORT_THREAD), 0, [&app] { drain_reports(app); });
    // Null tells the caller there is nothing to join; the queue is untouched and waits for the
    // next drain.
    if (!spawned) {
        ZLOG_ERROR(LOG, "audio: no thread for the session report ({}) — rows stay queued", spawned.error().code);
        return nullptr;
    }
    return std::shared_ptr<platform::ThreadHandle>(std::move(*spawned));
}

void drain_reports(App& app) {
    std::deque<SessionReport> taken;
    {
        auto& reports = app.get<PendingReports>();
        std::lock_guard lock(reports.mu);
        if (reports.reports.empty()) return;
        // The whole queue is taken at once and filed after the lock is gone, so threads adding
        // reports do not wait for History. A second drain finds the queue empty and returns.
        taken.swap(reports.reports);
    }
    for (auto& report : taken) file_outcome(app, std::move(report));
}

void file_outcome(App& app, SessionReport report) {
    auto& history = app.get<History>();
    if (auto* row = std::get_if<SessionReport::Row>(&report.value)) {
        history::push(history, std::move(row->entry));
    } else {
        auto& outcome = std::get<SessionReport::Outcome>(report.value);
        // Means the row exists, even when its firmer outcome was kept, so such a report is not
        // filed again as a row of its own.
        bool found;
        {
            std::lock_guard lock(history.mu);
            RowPtr* target = outcome_row_locked(history, outcome.row_id);
            found = target != nullptr;
            // Rows are shared with snapshots being saved: replace, never edit in place.
            if (target && !keeps_old_outcome((*target)->outcome, outcome.outcome)) {
                auto updated = std::make_shared<HistoryEntry>(**target);
                updated->outcome = outcome.outcome;
                *target = std::move(updated);
            }
        }
        // A report that only clears an outcome has nothing to say once its row is gone, and is
        // dropped.
        if (!found && outcome.outcome) {
            history::push(history, lib::record_with_time(app, std::move(outcome.outcome->reason), outcome.notice_flag));
            ZLOG_INFO(LOG, "history: a transcript row had left History before its outcome arrived; filed as its own row");
        }
    }
    history::push_history(app);
}

// The row is filed whichever session is named; the severity changes only if that session is the
// one on record.
void file_error_row(App& app, uint64_t session_number, std::string message) {
    {
        auto& verdict = app.get<DeliveryVerdict>();
        std::lock_guard lock(verdict.mu);
        if (verdict.session_id == session_number && verdict.severity < SessionOutcome::Problem)
            verdict.severity = SessionOutcome::Problem;
    }
    history::file_row(app, lib::record_with_time(app, std::move(message), false));
}

void file_error_row_detail(App& app, uint64_t session_number, std::string_view message) {
    file_error_row(app, session_number, std::string(message));
}

}  // namespace zelmapp::verdict

namespace zelmapp {

std::optional<SessionOutcome> DeliveryVerdict::settled_outcome(platform::Clock& clock, uint64_t session,
                                                               platform::MonoTime deadline) {
    std::unique_lock lock(mu);
    for (;;) {
        // Tested before `pending`, since after a new session opens that count no longer belongs to
        // the caller.
        if (session_id != session) return std::nullopt;
        if (pending == 0) return verdict::answer_locked(*this, false);
        bool woke = clock.wait_until(lock, changed, deadline, [&] { return session_id != session || pending == 0; });
        // The wait ends for either condition, so the tests at the top decide which one it was.
        if (woke) continue;
        if (session_id != session) return std::nullopt;
        const uint64_t undecided = pending;
        const SessionOutcome so_far = severity;
        // Two deliveries still open with severity Delivered answer Unconfirmed, while Problem
        // stays Problem. The record keeps its own severity, so a delivery that finishes later can
        // still raise it.
        const SessionOutcome answer = verdict::answer_locked(*this, true);
        // The values for the log were copied above, so the warning is written without holding up
        // deliveries that want to finish.
        lock.unlock();
        ZLOG_WARN("zelmapp_lib::verdict",
                  "verdict: session {} still has {} undecided delivery(ies) past the wait — reporting Unconfirmed "
                  "(settled outcome so far was {})",
                  session, undecided, session_outcome_debug(so_far));
        return answer;
    }
}

}  // namespace zelmapp
