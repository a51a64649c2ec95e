// What the recognition subsystem adds to the facts block: the catalogue's
// ids, how the model load went, and the processor variant the speech
// library runs on.
#pragma once

#include "shell/facts.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::transcribe {

// Reads the transcriber's status (when registered) and opens the speech
// library if nothing has yet. Setup hands this to diag::log_system_facts.
diag::ModelFacts model_facts(App& app);

}  // namespace zelmapp::transcribe
