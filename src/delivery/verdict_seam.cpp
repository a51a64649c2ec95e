#include "delivery/verdict_seam.h"

#include "shell/app.h"

namespace zelmapp::verdict_seam {
namespace {

VerdictHooks defaults() {
    VerdictHooks h;
    h.touch_session = [](App& app, uint64_t session) {
        auto& v = app.get<DeliveryVerdict>();
        {
            std::lock_guard lock(v.mu);
            if (v.session_id != session) return DeliveryGuard();
            ++v.pending;
        }
        return DeliveryGuard([&v] {
            {
                std::lock_guard lock(v.mu);
                if (v.pending > 0) --v.pending;
            }
            v.changed.notify_all();
        });
    };
    h.push_report = [](App&, worker::SessionReport) {};
    h.spawn_session_report = [](App&) {};
    h.file_outcome = [](App&, worker::SessionReport) {};
    h.file_error_row = [](App&, uint64_t, std::string) {};
    h.set_pending = [](App& app, DeliveryNotice notice) {
        auto& p = app.get<PendingNotice>();
        std::lock_guard lock(p.mu);
        p.notice = std::move(notice);
    };
    h.announce = [](App&) -> std::expected<void, std::string> { return {}; };
    return h;
}

}  // namespace

VerdictHooks& verdict_hooks() {
    static VerdictHooks hooks = defaults();
    return hooks;
}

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
