// The updater's operations: the check, the launch work start-up asks for,
// the download and the install.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "updater/cache.h"
#include "updater/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

// The launch tidy of the updates folder, on its own thread.
void update_cache_tidy(App& app);
// The launch check: waits 12 seconds (ended early by stop_launch_check),
// then checks once if "Check for updates on launch" is still on.
void launch_check_task(App& app);
void stop_launch_check();

// One check of the feed: the stored outcome, or a refusal that changed nothing.
std::expected<UpdateSnapshot, UpdateRefusal> check(App& app);
KeptAnswer find_kept_download(App& app, const Verdict& verdict);

// Admits a download of candidate `candidate_id` and starts its task; a
// refusal changed nothing. `start_task` runs the task in the background and
// answers whether it started.
using TaskStarter = std::function<bool(std::function<void()>)>;
std::expected<void, UpdateRefusal> download_update(App& app, uint64_t candidate_id, const TaskStarter& start_task);

// The install up to the hand-over, on a blocking thread. Answers nothing
// useful when the installer started: the process has ended then.
// `admitted_op` gets the install's operation id once it is admitted.
std::expected<void, UpdateRefusal> install_step(App& app, uint64_t candidate_id, uint64_t* admitted_op);
// After the install's worker died: the lease goes and, while the operation
// is still its own, the state becomes failed internal, so nothing stays
// "in progress" until a restart.
void install_died(App& app, uint64_t op);

// The download task itself (normally started by download_update).
void download(App& app, UpdateCandidate candidate, uint64_t op, OfferedRelease release);

}  // namespace zelmapp::updater
