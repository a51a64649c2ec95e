// The one pending delivery notice: a dictation that was filed but not typed.
// It never carries the words, only the History row that holds them, and it
// is read, never consumed, until the user deals with it or its row goes.
//
// Lock order: PendingNotice, then History (pending() looks the row up inside
// the notice's lock). The tray is rebuilt and the failure window touched
// only after the notice's lock is released.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "delivery/state.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class ThreadHandle;
}

namespace zelmapp::notice {

inline constexpr std::string_view NOTICE_EVENT = "zelmapp://notice";
inline constexpr std::string_view NOTICE_THREAD = "zelmapp-notice";

// What the failure window says about a failure, beside the pill's sentence.
struct RecoveryCard {
    std::string headline;
    std::optional<std::string> detail;
    bool fault = false;  // a fault owned up to, not a withholding that worked as designed
    // The characters of the row's text that were typed before delivery
    // stopped; the card's Copy offers what follows them.
    std::size_t typed_chars = 0;
};

// Holds a new notice, replacing any held one. The row must already be in
// History; the caller announces next.
void set_pending(App& app, std::string message, RecoveryCard card, std::string row);

// Rebuilds the tray menu, then tells every page that a notice is waiting.
void announce(App& app);
void run_notice_thread(App& app);
// announce() on a "zelmapp-notice" thread, for callers that must not do it
// themselves. The handle, or none when the thread could not be started.
std::shared_ptr<platform::ThreadHandle> announce_on_thread(App& app);

struct Reading {
    enum class Kind { NothingPending, Cleared, Held };
    Kind kind = Kind::NothingPending;
    std::optional<DeliveryNotice> notice;  // Held
};
// The only read of the slot. A notice whose row has left History is dropped
// (Cleared) and the failure window hidden; the caller rebuilds the tray.
Reading pending(App& app);

// Drops the held notice when it is about `row`, then rebuilds the tray and
// refreshes the failure window; a notice about another row stays.
void clear_and_refresh(App& app, std::string_view row);
// As clear_and_refresh, but the failure window is left as it is: its card,
// whose button did this, says so and then takes itself down.
void clear_keeping_card(App& app, std::string_view row);

// Records whether the failure window shows its card now and, when that
// changed, tells the pages: one failure has one place that says it, the card
// while it is up and the main window's notice otherwise.
void card_shown(App& app, bool up);
// Whether the failure window shows the card of the notice about `row` now.
bool on_card(App& app, std::string_view row);

// {"message", "headline", "detail", "fault", "row", "on_card"} in that order,
// or null. `on_card`: the failure window shows this notice's card now.
nlohmann::ordered_json to_json(const std::optional<DeliveryNotice>& notice, bool on_card);

}  // namespace zelmapp::notice
