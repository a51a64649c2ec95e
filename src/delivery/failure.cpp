/*
 * Turns a failure kind into its name, log form, sentence, card, History tag and verdict level,
 * each by a function that looks only at the failure. report_failure ties them together: it makes
 * the sentence, has record_outcome raise the verdict and build the History filing, files that, and
 * then keeps and announces the card as the pending notice. A kind without a sentence ends the
 * report before any of this. Some functions rely on the numbering of the kinds, so the enum, the
 * name table and the delivery range have to change together.
 */
#include "delivery/failure.h"

#include <array>

#include <fmt/format.h>

#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "shell/app.h"

namespace zelmapp::worker {
namespace {

using K = DeliveryFailure::Kind;

// Indexed by the kind's number, so the order must be the enum's: TargetMoved is 9 and its name is
// entry 9. One name too many does not compile, but one too few does, and leaves an empty last
// name.
constexpr std::array<std::string_view, DELIVERY_FAILURE_KINDS> NAMES = {
    "NoAudio",      "NoSpeech",          "ModelUnavailable", "InferenceFailed",      "SilentModel",
    "Hallucination", "PromptEcho",       "EmptyAfterTransforms", "TooLateToInject",  "TargetMoved",
    "PillInTheWay", "OurWindowInTheWay", "ShellInTheWay",    "NoTextField",          "InjectFailed",
    "DeliveryUnanswered", "ClipboardBusy", "KeysHeld",
};

// These must stay the same kinds for which failure_sentence gives nothing; report_failure relies
// on the missing sentence, record_outcome and failure_level on this test.
bool nothing_heard(K kind) {
    return kind == K::NoAudio || kind == K::NoSpeech || kind == K::Hallucination || kind == K::PromptEcho ||
           kind == K::EmptyAfterTransforms;
}

// A range over the numbering, 8 to 17, so it takes in a kind added between the two ends. One added
// after KeysHeld stays outside until the upper end is moved.
bool from_delivery(K kind) { return kind >= K::TooLateToInject && kind <= K::KeysHeld; }

// What the card adds when part of the text went out before the stop.
std::optional<std::string> partly_typed(const DeliveryFailure& f, std::optional<std::string> detail) {
    // Zero means nothing went out, so the whole text is still on offer and the detail stays as it
    // was.
    if (f.typed_chars == 0) return detail;
    // With 12 typed this says "The first 12 characters went out", with 1 "The first 1 character
    // went out". It follows an existing detail after a space, or stands as the detail alone.
    std::string part = fmt::format("The first {} character{} went out; Copy the text takes only the rest.",
                                   f.typed_chars, f.typed_chars == 1 ? "" : "s");
    return detail ? *detail + " " + part : part;
}

// Used only for kinds that pass from_delivery. An unanswered delivery gets its own tag because the
// text may have arrived, so "not typed" would claim too much.
history::RowTag row_tag(K kind) {
    if (kind == K::InjectFailed) return history::RowTag::TypingFailed;
    if (kind == K::DeliveryUnanswered) return history::RowTag::MaybeNotTyped;
    return history::RowTag::NotTyped;
}

}  // namespace

DeliveryFailure DeliveryFailure::silent_model(uint32_t speech_ms) {
    DeliveryFailure f(SilentModel);
    f.speech_ms = speech_ms;
    return f;
}

DeliveryFailure DeliveryFailure::inject_failed(std::string error) {
    DeliveryFailure f(InjectFailed);
    f.error = std::move(error);
    return f;
}

// `repeat` decides whether a card is made at all: whole_text_card gives none when it is true,
// though the sentence is still produced and filed.
DeliveryFailure DeliveryFailure::clipboard_busy(bool repeat) {
    DeliveryFailure f(ClipboardBusy);
    f.repeat = repeat;
    return f;
}

// The bounds test keeps a number outside the enum from reading past the table.
std::string_view failure_name(DeliveryFailure::Kind kind) {
    return kind < NAMES.size() ? NAMES[kind] : std::string_view("Unknown");
}

// KeysHeld writes its count even when it is 0, which shows that the stop came before the first
// character. Kinds in the default branch add a count only when something went out.
std::string failure_log_form(const DeliveryFailure& f) {
    switch (f.kind) {
        case K::SilentModel: return fmt::format("SilentModel(speech_ms {})", f.speech_ms);
        case K::ClipboardBusy: return fmt::format("ClipboardBusy(repeat {})", f.repeat);
        case K::InjectFailed: return fmt::format("InjectFailed({})", f.error);
        case K::KeysHeld: return fmt::format("KeysHeld(typed {})", f.typed_chars);
        default:
            if (f.typed_chars > 0) return fmt::format("{}(typed {})", failure_name(f.kind), f.typed_chars);
            return std::string(failure_name(f.kind));
    }
}

// Without a default branch, a compiler that warns about unhandled enumerators can point at a new
// kind that has no sentence yet.
std::optional<std::string> failure_sentence(const DeliveryFailure& f) {
    switch (f.kind) {
        case K::NoAudio:
        case K::NoSpeech:
        case K::Hallucination:
        case K::PromptEcho:
        case K::EmptyAfterTransforms: return std::nullopt;
        case K::ModelUnavailable:
            return "The speech model isn't loaded, so part of that dictation was lost. Wait for it to finish loading, "
                   "then try again.";
        case K::InferenceFailed:
            return "Transcription failed partway through that dictation, so some of what you said was lost.";
        case K::SilentModel: {
            // Nearest whole second, halves up, in integer arithmetic.
            uint64_t seconds = (static_cast<uint64_t>(f.speech_ms) + 500) / 1000;
            // 2499 ms gives (2499 + 500) / 1000 = 2 and 2500 ms gives 3; anything under 500 ms
            // gives 0. Widening to 64 bits first keeps the addition from wrapping near the top of
            // the 32-bit range.
            return fmt::format(
                "Your microphone caught about {} seconds of what sounded like speech, but the speech model built no "
                "text from it. Music or loud noise under your voice can do this. If it happens every time in a quiet "
                "room, the model is the likely cause, not your microphone: pick a different model in Settings.",
                seconds);
        }
        case K::TooLateToInject:
            return "A phrase finished transcribing after that dictation had ended, so it wasn't typed — it's saved in "
                   "History.";
        case K::TargetMoved: return std::string(TARGET_MOVED);
        case K::PillInTheWay: return std::string(PILL_IN_THE_WAY);
        case K::OurWindowInTheWay:
            return "A ZelmApp window was in front when that text was ready, so it wasn't typed where you dictated it "
                   "— it's saved in History.";
        case K::ShellInTheWay:
            return "The taskbar was in front when that text was ready, so it wasn't typed — it's saved in History.";
        case K::NoTextField: return "Nothing to type into — click a text box first. The words are saved in History.";
        // Even an empty error is a present sentence here, so report_failure still files it.
        case K::InjectFailed: return f.error;
        case K::DeliveryUnanswered:
            return "The application didn't answer when ZelmApp sent it your text, so that text may not have arrived — "
                   "check the document; it's saved in History.";
        case K::ClipboardBusy:
            return "Another app has stopped responding and is holding the clipboard, so ZelmApp couldn't paste that "
                   "text — it's saved in History.";
        case K::KeysHeld:
            if (f.typed_chars == 0)
                return "Keys were held down while ZelmApp was about to type, so it typed nothing — the text is saved in "
                       "History.";
            return fmt::format(
                "Keys were held down while ZelmApp was typing, so it stopped after {} character{} — the rest wasn't "
                "typed; the whole text is saved in History.",
                f.typed_chars, f.typed_chars == 1 ? "" : "s");
    }
    // Reached only by a value that is none of the enumerators; report_failure then treats it like
    // a nothing-heard kind and files nothing.
    return std::nullopt;
}

namespace {

// The card before any partly typed text is taken into account; recovery_card adds that.
// ModelUnavailable, InferenceFailed and SilentModel have a sentence but fall to the default here,
// so they are filed in History without a card.
std::optional<RecoveryCard> whole_text_card(const DeliveryFailure& f) {
    switch (f.kind) {
        case K::TooLateToInject: return RecoveryCard{"Not typed — the dictation had ended", std::nullopt, false};
        case K::TargetMoved: return RecoveryCard{"Not typed — you'd switched applications", std::nullopt, false};
        case K::PillInTheWay:
            return RecoveryCard{"Not typed — ZelmApp's dictation bar had the keyboard",
                                "Starting and stopping with the keyboard shortcut avoids this.", false};
        case K::OurWindowInTheWay: return RecoveryCard{"Not typed — a ZelmApp window was in front", std::nullopt, false};
        case K::ShellInTheWay:
            return RecoveryCard{"Not typed — the taskbar was in front",
                                "Click where you want the words before you start, or start with the keyboard shortcut.",
                                false};
        case K::NoTextField:
            return RecoveryCard{"Not typed — there was no text box to type into", "Click in a text box before you start.",
                                false};
        // The one card whose last field, `fault`, is true; its detail is the routine's own error
        // text.
        case K::InjectFailed: return RecoveryCard{"Typing failed", f.error, true};
        case K::DeliveryUnanswered:
            return RecoveryCard{"Maybe not typed — the application didn't answer",
                                "Check the document before pasting it again.", false};
        case K::ClipboardBusy:
            // A repeat of the same holder already has its card on screen.
            if (f.repeat) return std::nullopt;
            return RecoveryCard{"Not pasted — another app is holding the clipboard",
                                "Pasting works again once that app responds.", false};
        case K::KeysHeld:
            // The headline follows the count: 0 typed reads "Not typed", 5 typed reads "Partly
            // typed", and recovery_card then adds which part went out.
            return RecoveryCard{f.typed_chars == 0 ? "Not typed — keys were held down" : "Partly typed — keys were held down",
                                "Let go of every key while ZelmApp types.", false};
        default: return std::nullopt;
    }
}

}  // namespace

// Adds the partial-typing note to the detail and puts the count on the card, so whoever offers the
// text back knows how many characters to leave out.
std::optional<RecoveryCard> recovery_card(const DeliveryFailure& f) {
    auto card = whole_text_card(f);
    if (!card) return card;
    card->detail = partly_typed(f, std::move(card->detail));
    card->typed_chars = f.typed_chars;
    return card;
}

// Unconfirmed is kept for the one kind where the text may have arrived. Kinds from before
// delivery, such as InferenceFailed, count as a Problem.
SessionOutcome failure_level(DeliveryFailure::Kind kind) {
    if (nothing_heard(kind)) return SessionOutcome::NothingHeard;
    if (kind == K::DeliveryUnanswered) return SessionOutcome::Unconfirmed;
    return SessionOutcome::Problem;
}

// Three delivery kinds are left out: TooLateToInject, TargetMoved and DeliveryUnanswered. They
// still get their sentence, History outcome and card.
bool shows_on_pill(DeliveryFailure::Kind kind) {
    return kind == K::PillInTheWay || kind == K::OurWindowInTheWay || kind == K::ShellInTheWay ||
           kind == K::NoTextField || kind == K::InjectFailed || kind == K::ClipboardBusy || kind == K::KeysHeld;
}

FailureReport report_failure(App& app, uint64_t session_id, const DeliveryFailure& failure,
                             const std::optional<std::string>& row_id) {
    FailureReport report;
    report.sentence = failure_sentence(failure);
    if (!report.sentence) return report;
    // The outcome is filed before the notice that points at the row is set.
    verdict::file_outcome(app, record_outcome(app, app.get<DeliveryVerdict>(), session_id, failure, row_id,
                                              *report.sentence));
    auto card = recovery_card(failure);
    if (!card) return report;
    // A notice needs a row to point at. Without one the card is dropped and the caller is told
    // through the flag; the sentence has been filed by then.
    if (!row_id) {
        report.card_without_row = true;
        return report;
    }
    // record_outcome took its row id by value, so `row_id` is still intact here.
    notice::set_pending(app, *report.sentence, std::move(*card), *row_id);
    notice::announce(app);
    return report;
}

// The level is raised for every kind, whichever filing follows. A delivery kind with a row puts
// its outcome on that transcript row. Everything else becomes an error row of its own, even when a
// row id was given: InferenceFailed with a row id leaves that row alone.
FailureFiling record_outcome(App& app, DeliveryVerdict& verdict, uint64_t session_id, const DeliveryFailure& failure,
                             std::optional<std::string> row_id, std::string sentence) {
    verdict::raise(verdict, session_id, failure_level(failure.kind));
    if (row_id && from_delivery(failure.kind)) {
        // The full qualification matters, because this namespace has a SessionReport of its own
        // with other members.
        return FailureFiling{::zelmapp::SessionReport::Outcome{
            std::move(*row_id), history::RowOutcome{row_tag(failure.kind), std::move(sentence)}, false}};
    }
    // Marks the error row as a notice instead of a problem, for the nothing-heard kinds only.
    bool notice = nothing_heard(failure.kind);
    return FailureFiling{::zelmapp::SessionReport::Row{lib::record_with_time(app, std::move(sentence), notice)}};
}

}  // namespace zelmapp::worker
