/*
 * Keeps one pending notice in a shared slot and tells the tray, the failure window and the pages
 * when it changes. A notice is stored first and announced second, directly or from a spawned
 * thread, and the event has no payload, so a page has to ask for the notice itself. Each read
 * checks the notice's row against History and drops the notice when the row is gone. Whether the
 * card is up is separate state under its own lock, and a change there sends the same event.
 */
#include "delivery/notice.h"

#include <mutex>
#include <utility>

#include "history/state.h"
#include "platform/threads.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/surfaces.h"

namespace zelmapp::notice {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::notice";

bool row_in_history(History& history, const std::string& row) {
    std::lock_guard lock(history.mu);
    for (const auto& entry : history.rows)
        if (entry->id == row) return true;
    return false;
}

}  // namespace

void set_pending(App& app, std::string message, RecoveryCard card, std::string row) {
    auto& slot = app.get<PendingNotice>();
    std::lock_guard lock(slot.mu);
    // The notice is filled by position, so this order must match the fields of DeliveryNotice.
    slot.notice = DeliveryNotice{std::move(message), std::move(card.headline), std::move(card.detail), card.fault,
                                 std::move(row), card.typed_chars};
}

void announce(App& app) {
    app.get<Surfaces>().refresh_tray_menu(app);
    if (auto sent = app.platform.framework.emit(std::string(NOTICE_EVENT), nullptr); !sent)
        ZLOG_WARN(LOG, "notice: could not tell the window ({}); it is still pending", sent.error().code);
}

void run_notice_thread(App& app) { announce(app); }

std::shared_ptr<platform::ThreadHandle> announce_on_thread(App& app) {
    // The thread holds `app` by reference, so the App must outlive it.
    auto spawned = app.platform.threads.spawn(std::string(NOTICE_THREAD), 0, [&app] { run_notice_thread(app); });
    if (!spawned) {
        ZLOG_WARN(LOG, "notice: no thread to show the notice ({}); it stays pending", spawned.error().code);
        return nullptr;
    }
    return std::shared_ptr<platform::ThreadHandle>(std::move(*spawned));
}

Reading pending(App& app) {
    auto& slot = app.get<PendingNotice>();
    {
        std::lock_guard lock(slot.mu);
        if (!slot.notice) return Reading{};
        if (row_in_history(app.get<History>(), slot.notice->row)) return Reading{Reading::Kind::Held, slot.notice};
        // The lookup and the drop share one hold of the lock, so a notice set meanwhile by another
        // thread cannot be the one thrown away.
        slot.notice.reset();
    }
    app.get<Surfaces>().hide_failure_window(app);
    return Reading{Reading::Kind::Cleared, std::nullopt};
}

namespace {

bool clear_row(App& app, std::string_view row) {
    auto& slot = app.get<PendingNotice>();
    std::lock_guard lock(slot.mu);
    // False means nothing was dropped, and both callers then leave the tray and the window alone.
    if (!slot.notice || slot.notice->row != row) return false;
    slot.notice.reset();
    return true;
}

}  // namespace

void clear_and_refresh(App& app, std::string_view row) {
    if (!clear_row(app, row)) return;
    app.get<Surfaces>().refresh_tray_menu(app);
    app.get<Surfaces>().present_failure_window(app, true);
}

void clear_keeping_card(App& app, std::string_view row) {
    if (clear_row(app, row)) app.get<Surfaces>().refresh_tray_menu(app);
}

void card_shown(App& app, bool up) {
    {
        auto& presented = app.get<Presented>();
        std::lock_guard lock(presented.mu);
        // Repeating the same state sends no event, so the pages hear only of real changes.
        if (presented.up == up) return;
        presented.up = up;
    }
    if (auto sent = app.platform.framework.emit(std::string(NOTICE_EVENT), nullptr); !sent)
        ZLOG_WARN(LOG, "notice: could not tell the window that the card went {} ({})", up ? "up" : "down",
                  sent.error().code);
}

bool on_card(App& app, std::string_view row) {
    return with_state<Presented>(app, [&](auto& presented) { return presented.up && presented.row == row; });
}

nlohmann::ordered_json to_json(const std::optional<DeliveryNotice>& notice, bool on_card) {
    if (!notice) return nullptr;
    nlohmann::ordered_json out;
    out["message"] = notice->message;
    out["headline"] = notice->headline;
    // Both branches are made the same JSON type; a missing detail keeps its key, with null as the
    // value.
    out["detail"] = notice->detail ? nlohmann::ordered_json(*notice->detail) : nlohmann::ordered_json(nullptr);
    out["fault"] = notice->fault;
    out["row"] = notice->row;
    out["on_card"] = on_card;
    return out;
}

}  // namespace zelmapp::notice
