// The one way in for page commands: the page host hands every call to
// lib::dispatch_command, on the main thread, in the order the pages sent them.
#pragma once

#include "platform/command.h"
#include "shell/app.h"

namespace zelmapp::lib {

// Finds the command by the exact bytes of its name and hands it the whole
// call. True when a handler took the call: an immediate command has answered
// by the time this returns, a background command answers later from its task
// (and is rejected at once when no task can be started). False when the name
// is not registered: the call is then released without an answer, and the
// page host rejects it with "Command {name} not found". Nothing is logged for
// an unknown name.
bool dispatch_command(App& app, platform::CommandCall call);

}  // namespace zelmapp::lib
