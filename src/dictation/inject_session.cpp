/*
 * Turns the outcome of one session's delivery into what the workers act on, and gives them their
 * way into delivery. A text goes out through the routine held in the app's DictationLinks, and the
 * DeliveryOutcome that comes back is reduced to an optional DeliveryFailure, where an empty result
 * means there is nothing to file. Nothing is stored here: the links and the cancelled state are
 * looked up through the App on each call.
 */
#include "dictation/links.h"
#include "dictation/inject_session.h"

#include "dictation/machine.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::worker {

std::string_view target_check_name(TargetCheckKind kind) {
    switch (kind) {
        case TargetCheckKind::Yes: return "Yes";
        case TargetCheckKind::YesUnverified: return "YesUnverified";
        case TargetCheckKind::SupersededBySession: return "SupersededBySession";
        case TargetCheckKind::YesLate: return "YesLate";
        case TargetCheckKind::TargetMoved: return "TargetMoved";
        case TargetCheckKind::PillHasFocus: return "PillHasFocus";
        case TargetCheckKind::OurWindowHasFocus: return "OurWindowHasFocus";
        case TargetCheckKind::ClipboardBusy: return "ClipboardBusy";
        case TargetCheckKind::ShellHasFocus: return "ShellHasFocus";
        case TargetCheckKind::NoTextField: return "NoTextField";
        case TargetCheckKind::KeysHeld: return "KeysHeld";
    }
    // Reached only when the value matches no enumerator, such as 11 cast to the enum. Having no
    // default case lets a compiler that checks enum switches point out a newly added verdict
    // without a name.
    return "Yes";
}

namespace {

// Reads only the check, so it is meaningful for NotTyped alone; the caller adds the typed count
// afterwards.
DeliveryFailure refusal_of(const DeliveryOutcome& outcome) {
    switch (outcome.check.kind) {
        case TargetCheckKind::SupersededBySession: return DeliveryFailure(DeliveryFailure::TooLateToInject);
        case TargetCheckKind::TargetMoved: return DeliveryFailure(DeliveryFailure::TargetMoved);
        case TargetCheckKind::PillHasFocus: return DeliveryFailure(DeliveryFailure::PillInTheWay);
        case TargetCheckKind::OurWindowHasFocus: return DeliveryFailure(DeliveryFailure::OurWindowInTheWay);
        case TargetCheckKind::ShellHasFocus: return DeliveryFailure(DeliveryFailure::ShellInTheWay);
        case TargetCheckKind::NoTextField: return DeliveryFailure(DeliveryFailure::NoTextField);
        case TargetCheckKind::ClipboardBusy: return DeliveryFailure::clipboard_busy(outcome.check.repeat);
        case TargetCheckKind::KeysHeld: return DeliveryFailure(DeliveryFailure::KeysHeld);
        case TargetCheckKind::Yes:
        case TargetCheckKind::YesUnverified:
        case TargetCheckKind::YesLate: break;
    }
    // A refusal always names why; a "yes" here would be a fault of the caller.
    return DeliveryFailure(DeliveryFailure::TargetMoved);
}

}  // namespace

std::optional<DeliveryFailure> failure_of(const DeliveryOutcome& outcome) {
    switch (outcome.kind) {
        case DeliveryOutcome::Kind::Delivered:
        case DeliveryOutcome::Kind::Cancelled: return std::nullopt;
        // The error text travels with the failure; check and typed play no part for this kind.
        case DeliveryOutcome::Kind::Failed: return DeliveryFailure::inject_failed(outcome.error);
        case DeliveryOutcome::Kind::Unanswered: return DeliveryFailure(DeliveryFailure::DeliveryUnanswered);
        case DeliveryOutcome::Kind::NotTyped: break;
    }
    // Only NotTyped gets this far. With KeysHeld and typed = 12, the result is a KeysHeld failure
    // whose typed_chars is 12; a count of 0 means the refusal came before the first character.
    auto failure = refusal_of(outcome);
    failure.typed_chars = outcome.typed;
    return failure;
}

bool is_session_cancelled(App& app, uint64_t session_id) { return machine::is_cancelled(app, session_id); }

DeliveryOutcome deliver_for_session(App& app, uint64_t session_id, const std::string& text, inject::BreakKind lead,
                                    inject::BreakKind trailing, const std::string& row_id) {
    // The member is looked up at call time, so a replacement set on the App takes effect here. It
    // must hold a function: calling an empty std::function throws.
    return app.get<DictationLinks>().deliver(app, session_id, text, lead, trailing, row_id);
}

}  // namespace zelmapp::worker
