/*
 * Routes what text delivery files through one replaceable set of hooks. The free functions at the
 * end forward to the set that verdict_hooks() holds, and defaults() fills it with calls into the
 * verdict, the report queue, History and the notice. Reports arrive in the worker's wrapper and
 * are reduced here to the filing inside.
 */
#include "delivery/verdict_seam.h"

#include "delivery/notice.h"
#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "shell/app.h"

namespace zelmapp::verdict_seam {
namespace {

// The real verdict, report queue, History and notice; tests swap single
// hooks to watch what delivery files.
VerdictHooks defaults() {
    VerdictHooks h;
    h.touch_session = [](App& app, uint64_t session) {
        auto guard = verdict::touch_session(app, session);
        // An empty guard has no release to run, so a caller can hold it for a session that is not
        // current without checking.
        if (!guard) return DeliveryGuard();
        // The verdict's guard is move-only; the seam's release is a copyable
        // callable, so it holds the guard through a shared owner.
        auto held = std::make_shared<std::optional<verdict::DeliveryGuard>>(std::move(guard));
        // Resetting the optional destroys the verdict's guard, which finishes the delivery at
        // release instead of when the last copy of this callable goes.
        return DeliveryGuard([held] { held->reset(); });
    };
    h.push_report = [](App& app, worker::SessionReport report) {
        if (!report.filing) return;
        auto& reports = app.get<PendingReports>();
        // verdict::push_report expects a list that is already locked, so the lock is taken here
        // and covers the whole push.
        std::lock_guard lock(reports.mu);
        verdict::push_report(reports, std::move(*report.filing));
    };
    h.spawn_session_report = [](App& app) { (void)verdict::spawn_session_report(app); };
    h.file_outcome = [](App& app, worker::SessionReport report) {
        if (report.filing) verdict::file_outcome(app, std::move(*report.filing));
    };
    h.file_error_row = [](App& app, uint64_t session, std::string sentence) {
        history::file_error_row(app, session, std::move(sentence));
    };
    h.set_pending = [](App& app, DeliveryNotice n) {
        notice::set_pending(app, std::move(n.message), notice::RecoveryCard{std::move(n.headline), std::move(n.detail), n.fault},
                            std::move(n.row));
    };
    h.announce = [](App& app) -> std::expected<void, std::string> {
        if (!notice::announce_on_thread(app)) return std::unexpected(std::string("the notice thread could not start"));
        return {};
    };
    return h;
}

}  // namespace

VerdictHooks& verdict_hooks() {
    static VerdictHooks hooks = defaults();
    return hooks;
}

// Assigns into the same static object, so references handed out earlier stay valid and see the
// default hooks again.
void reset_verdict_hooks() { verdict_hooks() = defaults(); }

DeliveryGuard touch_session(App& app, uint64_t session) { return verdict_hooks().touch_session(app, session); }
void push_report(App& app, worker::SessionReport report) { verdict_hooks().push_report(app, std::move(report)); }
void spawn_session_report(App& app) { verdict_hooks().spawn_session_report(app); }
void file_outcome(App& app, worker::SessionReport report) { verdict_hooks().file_outcome(app, std::move(report)); }
void file_error_row(App& app, uint64_t session, std::string sentence) {
    verdict_hooks().file_error_row(app, session, std::move(sentence));
}
void set_pending_notice(App& app, DeliveryNotice notice) { verdict_hooks().set_pending(app, std::move(notice)); }
std::expected<void, std::string> announce_notice(App& app) { return verdict_hooks().announce(app); }

}  // namespace zelmapp::verdict_seam
