// What delivery reaches beyond its own code: the session machine's answers
// about the session being delivered, which the wiring hands over when the
// state is registered, and delivery's own filing and notice, reached through
// here so that a test can watch what delivery files. (The tray, the pill and
// the failure window are reached through Surfaces.) Every member is set before a dictation can start and only read
// afterwards, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "delivery/failure.h"
#include "delivery/state.h"
#include "platform/clock.h"

namespace zelmapp {

struct App;

// Keeps one delivery of a session counted as pending until released.
class DeliveryHold {
public:
    DeliveryHold() = default;
    explicit DeliveryHold(std::function<void()> release) : release_(std::move(release)) {}
    DeliveryHold(DeliveryHold&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
    DeliveryHold& operator=(DeliveryHold&& o) noexcept {
        if (this != &o) {
            reset();
            release_ = std::exchange(o.release_, nullptr);
        }
        return *this;
    }
    ~DeliveryHold() { reset(); }
    void reset() {
        if (auto r = std::exchange(release_, nullptr)) r();
    }

private:
    std::function<void()> release_;
};

inline constexpr std::string_view NOTICE_THREAD_FAILED = "notice_thread_failed";

struct DeliveryLinks {
    // ---- the session machine ----
    std::function<uint64_t(App&)> current_session;
    std::function<bool(App&, uint64_t session)> is_session_cancelled;
    // Takes the session gate, trying for `limit` on the platform clock.
    std::function<bool(App&, platform::Duration limit)> try_lock_session_gate;
    std::function<void(App&)> unlock_session_gate;

    // ---- delivery's own filing and notice ----
    std::function<worker::SessionReport(App&, uint64_t session, worker::DeliveryFailure,
                                        std::optional<std::string> row, std::optional<std::string> sentence)>
        record_outcome;
    std::function<DeliveryHold(App&, uint64_t session)> touch_session;
    std::function<void(App&, worker::SessionReport)> push_report;
    std::function<void(App&)> spawn_session_report;
    std::function<void(App&, worker::SessionReport)> file_outcome;
    // History: an error row of the session, which also raises its verdict.
    std::function<void(App&, uint64_t session, std::string sentence)> file_error_row;
    // The pending notice and its announcement; an error (NOTICE_THREAD_FAILED)
    // when the announcing thread could not start.
    std::function<void(App&, DeliveryNotice)> set_pending;
    std::function<Status(App&)> announce;

    // Delivery's own filing and notice; the session machine's answers are
    // empty until the dictation hands them over.
    static DeliveryLinks own();
};

}  // namespace zelmapp
