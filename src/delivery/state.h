// Shared state objects of text delivery.
//
// Lock order: `PendingReports` before `DeliveryVerdict`; `PendingNotice`
// before `History`. No code takes them the other way round.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/entry.h"
#include "platform/clock.h"
#include "settings/values.h"

namespace zelmapp {

// The delivery method and the trailing-space switch, each behind its own
// lock. Readers take the method's lock only to copy it.
struct InjectSettings {
    std::mutex method_mu;
    InjectMethod method = InjectMethod::Paste;
    std::mutex trailing_space_mu;
    bool trailing_space = true;
};

// A dictation that was filed but not typed. It never carries the words: `row`
// names the History row that holds them.
struct DeliveryNotice {
    std::string message;   // the sentence the pill already said
    std::string headline;  // the failure window's headline
    std::optional<std::string> detail;
    bool fault = false;
    std::string row;
    std::size_t typed_chars = 0;  // the row's characters already typed; Copy takes the rest
};

// The notice waiting for a window to show it; a new one replaces the old.
struct PendingNotice {
    std::mutex mu;
    std::optional<DeliveryNotice> notice;
};

// The History row whose card the failure window last put up; hiding the
// window keeps it, so a dismissed card does not come back. `up` says whether
// that card is on screen now: while it is, the card alone says the failure.
struct Presented {
    std::mutex mu;
    std::optional<std::string> row;
    bool up = false;
};

// How a session went, in severity order: a later value is worse, and a
// session's outcome is only ever raised.
enum class SessionOutcome : uint8_t { Delivered = 0, NothingHeard = 1, NoSound = 2, Unconfirmed = 3, Problem = 4 };

constexpr std::string_view session_outcome_wire(SessionOutcome outcome) {
    switch (outcome) {
        case SessionOutcome::NothingHeard: return "nothing-heard";
        case SessionOutcome::NoSound: return "no-sound";
        case SessionOutcome::Unconfirmed: return "unconfirmed";
        case SessionOutcome::Problem: return "problem";
        case SessionOutcome::Delivered: break;
    }
    return "delivered";
}

constexpr std::string_view session_outcome_debug(SessionOutcome outcome) {
    switch (outcome) {
        case SessionOutcome::NothingHeard: return "NothingHeard";
        case SessionOutcome::NoSound: return "NoSound";
        case SessionOutcome::Unconfirmed: return "Unconfirmed";
        case SessionOutcome::Problem: return "Problem";
        case SessionOutcome::Delivered: break;
    }
    return "Delivered";
}

constexpr SessionOutcome later_outcome(SessionOutcome a, SessionOutcome b) { return a < b ? b : a; }

// The current session's delivery record. Fields other than `session_id`
// change only for a caller naming the current session. Every change of
// `pending`, `settled`, `transcribed` and every reset is signalled on
// `changed` with notify-all; raising `severity` and the two loss flags are
// not (the settling that follows them wakes the readers).
struct DeliveryVerdict {
    std::mutex mu;
    std::condition_variable_any changed;
    uint64_t session_id = 0;  // 0 before the first session; only grows
    uint64_t pending = 0;     // deliveries begun and not yet finished
    SessionOutcome severity = SessionOutcome::Delivered;
    bool transcribed = false;
    bool settled = false;  // no further delivery of this session will begin
    bool cleanup_emptied = false;
    bool audio_lost = false;

    // The finishing step's last reading, made after its first wait; defined
    // with the verdict's operations (delivery/verdict.cpp). None when a newer
    // session owns the record. Waits on `clock` until `deadline` at most.
    std::optional<SessionOutcome> settled_outcome(platform::Clock& clock, uint64_t session,
                                                  platform::MonoTime deadline);
};

// One report waiting to be filed in History by a thread that may touch it.
struct SessionReport {
    // A complete History row, filed as it is.
    struct Row {
        HistoryEntry entry;
    };
    // The delivery outcome of a transcript row already in History.
    struct Outcome {
        std::string row_id;
        std::optional<history::RowOutcome> outcome;  // none clears the row's outcome
        bool notice_flag = false;  // of the error row filed instead when the row has gone
    };
    std::variant<Row, Outcome> value;
};

// Reports queued for the next drain, oldest first, at most 32; past that the
// oldest goes, and `dropped` counts what went this run.
struct PendingReports {
    std::mutex mu;
    std::deque<SessionReport> reports;
    uint64_t dropped = 0;
};

}  // namespace zelmapp
