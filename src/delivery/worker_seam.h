// What text delivery uses of the session worker: the outcome filing, behind
// a hook that tests replace to observe (the default is the worker's own),
// and the line-break flattening. The recovery card is worker::recovery_card.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dictation/failure.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

// What a filed outcome hands to the report queue: the failure as raised and
// the History filing that records it.
struct SessionReport {
    uint64_t session_id = 0;
    DeliveryFailure kind = DeliveryFailure::DeliveryUnanswered;
    std::optional<std::string> row_id;
    std::optional<std::string> sentence;
    std::optional<FailureFiling> filing;  // none only from a test's own hook
};

struct WorkerHooks {
    std::function<SessionReport(App&, uint64_t session, DeliveryFailure, std::optional<std::string> row,
                                std::optional<std::string> sentence)>
        record_outcome;
};

// The hooks in force; reset_worker_hooks() puts the stand-ins back.
WorkerHooks& worker_hooks();
void reset_worker_hooks();

SessionReport record_outcome(App& app, uint64_t session, DeliveryFailure kind, std::optional<std::string> row,
                             std::optional<std::string> sentence);

// With `flatten` on, every run of line breaks (and the white space around
// it) becomes one space; the text is copied unchanged otherwise.
std::string flatten_line_breaks(bool flatten, const std::string& text);

}  // namespace zelmapp::worker
