// What text delivery uses of the delivery verdict, the report queue, History
// and the pending notice. The hooks call the real ones; tests replace single
// hooks to observe what delivery files.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <functional>
#include <memory>
#include <string>

#include "delivery/state.h"
#include "delivery/worker_seam.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::verdict_seam {

// Keeps one delivery of a session counted as pending until released.
class DeliveryGuard {
public:
    DeliveryGuard() = default;
    explicit DeliveryGuard(std::function<void()> release) : release_(std::move(release)) {}
    DeliveryGuard(DeliveryGuard&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
    DeliveryGuard& operator=(DeliveryGuard&& o) noexcept {
        if (this != &o) {
            reset();
            release_ = std::exchange(o.release_, nullptr);
        }
        return *this;
    }
    ~DeliveryGuard() { reset(); }
    void reset() {
        if (auto r = std::exchange(release_, nullptr)) r();
    }

private:
    std::function<void()> release_;
};

struct VerdictHooks {
    std::function<DeliveryGuard(App&, uint64_t session)> touch_session;
    std::function<void(App&, worker::SessionReport)> push_report;
    std::function<void(App&)> spawn_session_report;
    std::function<void(App&, worker::SessionReport)> file_outcome;
    // History: an error row of the session, which also raises its verdict.
    std::function<void(App&, uint64_t session, std::string sentence)> file_error_row;
    // The pending notice and its announcement; false when the announcing
    // thread could not start, with its error text.
    std::function<void(App&, DeliveryNotice)> set_pending;
    std::function<std::expected<void, std::string>(App&)> announce;
};

VerdictHooks& verdict_hooks();
void reset_verdict_hooks();

DeliveryGuard touch_session(App& app, uint64_t session);
void push_report(App& app, worker::SessionReport report);
void spawn_session_report(App& app);
void file_outcome(App& app, worker::SessionReport report);
void file_error_row(App& app, uint64_t session, std::string sentence);
void set_pending_notice(App& app, DeliveryNotice notice);
std::expected<void, std::string> announce_notice(App& app);

}  // namespace zelmapp::verdict_seam
