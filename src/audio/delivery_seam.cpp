// SEAM — see delivery_seam.h.
#include "audio/delivery_seam.h"

#include <algorithm>
#include <mutex>

#include "shell/app.h"

namespace zelmapp::seam {
namespace {
// Taken last: callers of record may already hold the verdict's or the reports' lock, so code under
// this mutex must not take either of those.
std::mutex mu;
Recorded& store() {
    static Recorded r;
    return r;
}
}  // namespace

Recorded recorded() {
    std::lock_guard lock(mu);
    // Returned by value while the lock is held, so a test reads a snapshot that later calls do not
    // change.
    return store();
}
void reset_recorded() {
    std::lock_guard lock(mu);
    store() = Recorded{};
}

namespace {
// The callable runs under the mutex, which is not recursive, so it must not call record, recorded
// or reset_recorded itself.
template <class F>
void record(F&& f) {
    std::lock_guard lock(mu);
    f(store());
}
}  // namespace

}  // namespace zelmapp::seam

namespace zelmapp::verdict {

namespace {
std::function<void()> release_for(DeliveryVerdict* v, uint64_t session_id, bool settle) {
    // Captures a bare pointer, so the verdict must outlive each hold made from it.
    return [v, session_id, settle] {
        std::lock_guard lock(v->mu);
        // Once the verdict belongs to another session, its pending count does too; a late release
        // from session 7 must not lower the count of session 8.
        if (v->session_id != session_id) return;
        if (settle) seam::record([&](seam::Recorded& r) { r.settled.push_back(session_id); });
        if (v->pending > 0) --v->pending;
        v->changed.notify_all();
    };
}
}  // namespace

std::optional<std::function<void()>> touch_session(App& app, uint64_t session_id) {
    auto& v = app.get<DeliveryVerdict>();
    std::lock_guard lock(v.mu);
    if (v.session_id != session_id) return std::nullopt;
    ++v.pending;
    v.changed.notify_all();
    // Building the release takes no lock, so it can be done here under v.mu; the lock is taken
    // when the hold runs.
    return release_for(&v, session_id, false);
}

audio::AudioChunk add_pending_delivery(App& app, uint64_t session_id) {
    std::optional<std::function<void()>> hold;
    {
        auto& v = app.get<DeliveryVerdict>();
        std::lock_guard lock(v.mu);
        if (v.session_id == session_id) {
            ++v.pending;
            v.changed.notify_all();
            hold = release_for(&v, session_id, true);
        }
    }
    // The marker is made even without a hold, so the end of the session is still sent on. Having
    // no samples, it adds nothing to the loss count when it ends and only gives back its hold.
    audio::AudioChunk marker({}, session_id, &audio::DESTROYED_CHUNK_SAMPLES, std::move(hold));
    marker.end_of_session = 1;
    marker.session_mode = audio::CHUNK_MODE_NONE;
    return marker;
}

void push_report(PendingReports& reports, PendingReport row) {
    // The line is copied into the record before the row is moved away.
    seam::record([&](seam::Recorded& r) { r.pushed.push_back(row.line); });
    reports.rows.push_back(std::move(row));
}

void queue_report_rows(App& app, uint64_t session_id, uint8_t severity, const std::vector<std::string>& sentences) {
    if (sentences.empty()) return;
    {
        auto& reports = app.get<PendingReports>();
        std::lock_guard lock(reports.mu);
        for (const auto& s : sentences) {
            seam::record([&](seam::Recorded& r) { r.rows.push_back({session_id, severity, s}); });
            // Severity 2 is filed as a notice and 4 as a problem; the line between them lies at 3.
            reports.rows.push_back(PendingReport{(severity < 3 ? "notice: " : "problem: ") + s});
        }
    }
    // Called after the reports lock is released, and not at all when there are no sentences.
    spawn_session_report(app);
}

void spawn_session_report(App&) {
    seam::record([](seam::Recorded& r) { ++r.session_reports; });
}

void mark_capture_failed(App& app, uint64_t session_id) {
    auto& v = app.get<DeliveryVerdict>();
    std::lock_guard lock(v.mu);
    if (v.session_id != session_id) return;
    seam::record([&](seam::Recorded& r) { r.capture_failed.push_back(session_id); });
    v.changed.notify_all();
}

}  // namespace zelmapp::verdict

namespace zelmapp::lib {
PendingReport record_with_time_detail(App&, const std::string& sentence) { return PendingReport{"problem: " + sentence}; }
}  // namespace zelmapp::lib

namespace zelmapp::history {
void file_error_row(App&, uint64_t session_id, const std::string& text) {
    seam::record([&](seam::Recorded& r) { r.history_errors.push_back({session_id, 4, text}); });
}
}  // namespace zelmapp::history
