/*
 * Fills a table of callables with delivery's own filing and notice code, so delivery reaches that
 * code through replaceable members. A failure travels as a SessionReport: record_outcome builds
 * one together with its filing, and push_report queues that filing or file_outcome files it at
 * once.
 */
#include "delivery/links.h"

#include <memory>

#include "delivery/notice.h"
#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "shell/app.h"

namespace zelmapp {

DeliveryLinks DeliveryLinks::own() {
    DeliveryLinks l;
    l.record_outcome = [](App& app, uint64_t session, worker::DeliveryFailure kind, std::optional<std::string> row,
                          std::optional<std::string> sentence) {
        // The caller's sentence wins; otherwise the kind's own sentence is filed, or an empty one
        // when it has none. The report returned below keeps the caller's optional as it came.
        std::string said = sentence ? *sentence : worker::failure_sentence(kind).value_or(std::string());
        auto filing = worker::record_outcome(app, app.get<DeliveryVerdict>(), session, kind, row, std::move(said));
        return worker::SessionReport{session, std::move(kind), std::move(row), std::move(sentence), std::move(filing)};
    };
    l.touch_session = [](App& app, uint64_t session) {
        auto guard = verdict::touch_session(app, session);
        // With no guard for the session, the caller gets an empty hold, whose release does
        // nothing.
        if (!guard) return DeliveryHold();
        // The verdict's guard is move-only; the hold's release is a copyable
        // callable, so it holds the guard through a shared owner.
        auto held = std::make_shared<std::optional<verdict::DeliveryGuard>>(std::move(guard));
        return DeliveryHold([held] { held->reset(); });
    };
    l.push_report = [](App& app, worker::SessionReport report) {
        // A report without a filing has nothing to queue, so it is dropped before the lock is
        // taken.
        if (!report.filing) return;
        auto& reports = app.get<PendingReports>();
        std::lock_guard lock(reports.mu);
        verdict::push_report(reports, std::move(*report.filing));
    };
    l.spawn_session_report = [](App& app) { (void)verdict::spawn_session_report(app); };
    l.file_outcome = [](App& app, worker::SessionReport report) {
        if (report.filing) verdict::file_outcome(app, std::move(*report.filing));
    };
    l.file_error_row = [](App& app, uint64_t session, std::string sentence) {
        verdict::file_error_row(app, session, std::move(sentence));
    };
    l.set_pending = [](App& app, DeliveryNotice n) {
        notice::set_pending(app, std::move(n.message),
                            notice::RecoveryCard{std::move(n.headline), std::move(n.detail), n.fault}, std::move(n.row));
    };
    l.announce = [](App& app) -> Status {
        if (!notice::announce_on_thread(app)) return fail(std::string(NOTICE_THREAD_FAILED), "the notice thread could not start");
        return {};
    };
    return l;
}

}  // namespace zelmapp
