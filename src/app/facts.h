// The facts block of the running program: the settings it reports read from
// the state objects that hold them, rendered and queued by the spine's facts
// block (shell/facts.h).
#pragma once

#include "shell/facts.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::diag {

// Reads the typing method, the dictation mode and the model selection, each
// under its own lock, one at a time, and asks the system for its version.
SystemFacts summary_facts(App& app, const ModelFacts& model = {});

// Setup's facts step: gathers, renders and queues the block.
void log_system_facts(App& app, const ModelFacts& model = {});

}  // namespace zelmapp::diag
