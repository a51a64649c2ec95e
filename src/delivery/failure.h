// Why the words of a dictation, or of one Live chunk, were not (all) typed,
// and everything that follows from it: the verdict level, what History keeps,
// the recovery card of the failure window and the sentence the pill says.
// The same kind gives the same texts wherever it is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/notice.h"
#include "delivery/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

struct DeliveryFailure {
    // The order is the kinds' numbering.
    enum Kind : uint8_t {
        NoAudio,
        NoSpeech,
        ModelUnavailable,
        InferenceFailed,
        SilentModel,
        Hallucination,
        PromptEcho,
        EmptyAfterTransforms,
        TooLateToInject,
        TargetMoved,
        PillInTheWay,
        OurWindowInTheWay,
        ShellInTheWay,
        NoTextField,
        InjectFailed,
        DeliveryUnanswered,
        ClipboardBusy,
        KeysHeld,
    };

    Kind kind = NoAudio;
    uint32_t speech_ms = 0;  // SilentModel: what the speech detector heard
    std::string error;       // InjectFailed: the routine's own explanation
    bool repeat = false;     // ClipboardBusy: the paste routine saw the holder before
    // A delivery that stopped part way: the characters that went out before
    // the stop; what follows them is what the failure window offers back.
    std::size_t typed_chars = 0;

    DeliveryFailure(Kind k = NoAudio) : kind(k) {}  // NOLINT: a bare kind is a failure
    static DeliveryFailure silent_model(uint32_t speech_ms);
    static DeliveryFailure inject_failed(std::string error);
    static DeliveryFailure clipboard_busy(bool repeat);

    bool operator==(const DeliveryFailure&) const = default;
};

inline constexpr std::size_t DELIVERY_FAILURE_KINDS = 18;

// The kind's name, as log lines write it.
std::string_view failure_name(DeliveryFailure::Kind kind);
// The log form: the name, with the payload of SilentModel, ClipboardBusy and InjectFailed.
std::string failure_log_form(const DeliveryFailure& failure);

inline constexpr std::string_view TARGET_MOVED =
    "That text finished transcribing after you had switched to another application, so it wasn't typed — it's "
    "saved in History.";
inline constexpr std::string_view PILL_IN_THE_WAY =
    "ZelmApp's dictation bar had the keyboard when that text was ready, so it wasn't typed into your app — it's "
    "saved in History. Starting and stopping with the keyboard shortcut avoids this.";

// What the failure window shows and the pending notice keeps; `fault` is
// true only where the program admits a fault of its own.
using RecoveryCard = notice::RecoveryCard;

// The long sentence; none for the five nothing-heard kinds.
std::optional<std::string> failure_sentence(const DeliveryFailure& failure);
std::optional<RecoveryCard> recovery_card(const DeliveryFailure& failure);

// What History gets: a complete error row (`SessionReport::Row`), or the
// outcome to put on the transcript row with that id (`SessionReport::Outcome`,
// whose error-row fallback is always a problem). verdict::file_outcome files it.
using FailureFiling = ::zelmapp::SessionReport;

// The verdict level a kind raises its session to.
SessionOutcome failure_level(DeliveryFailure::Kind kind);

// Raises the session's level in `verdict` (only while it names the session,
// only upwards) and says how History records the failure. `sentence` is the
// one the caller also shows. Takes only the verdict's lock, once; `app`
// stamps and numbers an error row.
FailureFiling record_outcome(App& app, DeliveryVerdict& verdict, uint64_t session_id,
                             const DeliveryFailure& failure, std::optional<std::string> row_id, std::string sentence);

// The kinds whose sentence the pill shows as the session's delivery issue
// (with the inject-error event to the pages).
bool shows_on_pill(DeliveryFailure::Kind kind);

// One failure reported in the callers' order: the sentence, the outcome
// recorded and filed in History, then the recovery card kept as the pending
// notice and announced when there is a card and a row to point at.
struct FailureReport {
    std::optional<std::string> sentence;  // none: a nothing-heard kind, nothing was filed
    bool card_without_row = false;        // a card that no notice could hold
};
FailureReport report_failure(App& app, uint64_t session_id, const DeliveryFailure& failure,
                             const std::optional<std::string>& row_id);

// What a filed outcome hands to the report queue: the failure as raised and
// the History filing that records it.
struct SessionReport {
    uint64_t session_id = 0;
    DeliveryFailure kind = DeliveryFailure::DeliveryUnanswered;
    std::optional<std::string> row_id;
    std::optional<std::string> sentence;
    std::optional<FailureFiling> filing;  // none only from a test's own link
};

}  // namespace zelmapp::worker
