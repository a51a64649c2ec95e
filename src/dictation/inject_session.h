// Delivering one session's text (a whole Polished dictation or one Live
// chunk) into the window in front: checked against the session's target,
// the target brought back from behind the pill or the taskbar, the focused
// element asked whether it takes text, then typed or pasted. Every refusal
// comes back as a value. Holds the session gate for its whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "delivery/break_kind.h"
#include "delivery/failure.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

// The outcome of a delivery that the program's end stopped before or while
// it typed: its row keeps the words.
inline constexpr std::string_view QUIT_MID_DELIVERY =
    "ZelmApp was quit while this dictation was being typed, so it may not all have arrived — it's saved in History.";

// The verdict on the window in front; the numbers are the log's.
enum class TargetCheckKind : uint8_t {
    Yes = 0,
    YesUnverified = 1,
    SupersededBySession = 2,
    YesLate = 3,
    TargetMoved = 4,
    PillHasFocus = 5,
    OurWindowHasFocus = 6,
    ClipboardBusy = 7,
    ShellHasFocus = 8,
    NoTextField = 9,
    KeysHeld = 10,
};

struct TargetCheck {
    TargetCheckKind kind = TargetCheckKind::Yes;
    // YesUnverified: the time since listening ended, none while still recording.
    std::optional<platform::Duration> since_end;
    bool repeat = false;  // ClipboardBusy: the paste routine's flag
    bool operator==(const TargetCheck&) const = default;
};

// The verdict's log name ("Yes", "TargetMoved", ...).
std::string_view target_check_name(TargetCheckKind kind);

// What became of one session's text: the target check's refusal, or the
// send's own outcome (inject::SendOutcome) as the session files it.
struct DeliveryOutcome {
    enum class Kind : uint8_t { Delivered, NotTyped, Failed, Unanswered, Cancelled };
    Kind kind = Kind::Delivered;
    TargetCheck check;  // NotTyped
    std::string error;  // Failed
    // NotTyped: the characters typed before delivery stopped part way (the rest was not).
    std::size_t typed = 0;
    bool operator==(const DeliveryOutcome&) const = default;
};

// The delivery-failure kind the caller files; none for Delivered and Cancelled.
std::optional<DeliveryFailure> failure_of(const DeliveryOutcome& outcome);

// `lead` and `trailing`: the breaks typed before and after the text. `row_id`
// names the History row of the text, empty when none belongs to it (a break
// delivered alone).
DeliveryOutcome inject_for_session(App& app, uint64_t session_id, const std::string& text, inject::BreakKind lead,
                                   inject::BreakKind trailing, const std::string& row_id);

// Whether the user cancelled that session.
bool is_session_cancelled(App& app, uint64_t session_id);

// What the workers call: the delivery routine of the app's dictation links
// (inject_for_session, unless a test handed over its own).
DeliveryOutcome deliver_for_session(App& app, uint64_t session_id, const std::string& text, inject::BreakKind lead,
                                    inject::BreakKind trailing, const std::string& row_id);

}  // namespace zelmapp::worker
