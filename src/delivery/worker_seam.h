// What text delivery uses of the session worker, as settable stand-ins until
// the worker lands: the failure kinds, the outcome filing, the recovery
// card and the line-break flattening. Tests replace the hooks to observe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

enum class DeliveryFailure : uint8_t {
    NoAudio, NoSpeech, ModelUnavailable, InferenceFailed, SilentModel, Hallucination, PromptEcho,
    EmptyAfterTransforms, TooLateToInject, TargetMoved, PillInTheWay, OurWindowInTheWay, ShellInTheWay,
    NoTextField, InjectFailed, DeliveryUnanswered, ClipboardBusy,
};

// What a filed outcome hands to the report queue.
struct SessionReport {
    uint64_t session_id = 0;
    DeliveryFailure kind = DeliveryFailure::DeliveryUnanswered;
    std::optional<std::string> row_id;
    std::optional<std::string> sentence;
};

struct RecoveryCard {
    std::string headline;
    std::optional<std::string> detail;
    bool fault = false;
};

struct WorkerHooks {
    std::function<SessionReport(App&, uint64_t session, DeliveryFailure, std::optional<std::string> row,
                                std::optional<std::string> sentence)>
        record_outcome;
    std::function<std::optional<RecoveryCard>(DeliveryFailure)> recovery_card;
};

// The hooks in force; reset_worker_hooks() puts the stand-ins back.
WorkerHooks& worker_hooks();
void reset_worker_hooks();

SessionReport record_outcome(App& app, uint64_t session, DeliveryFailure kind, std::optional<std::string> row,
                             std::optional<std::string> sentence);
std::optional<RecoveryCard> recovery_card(DeliveryFailure kind);

// With `flatten` on, every run of line breaks (and the white space around
// it) becomes one space; the text is copied unchanged otherwise.
std::string flatten_line_breaks(bool flatten, const std::string& text);

}  // namespace zelmapp::worker
