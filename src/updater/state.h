// Shared state objects of the updater.
//
// The service lock is never held together with the update-cache lock, and
// `StartGate` is taken by an install only around its idle test and the
// setting of `InstallLease`.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "updater/feed.h"

namespace zelmapp {

// Where the update stands, as the pages see it.
enum class UpdatePhase : uint8_t {
    Idle,
    Checking,
    Current,
    NoBuildForThisSystem,
    Available,
    Downloading,
    Verifying,
    Ready,
    PreparingInstall,
    Installing,
    Failed,
};

// The update state, all of it under the service lock.
struct UpdateState {
    UpdatePhase phase = UpdatePhase::Idle;
    std::optional<std::string> kept_version;  // an installer kept on disk from an earlier run
    std::optional<uint64_t> operation;        // the operation whose outcome may still be stored
    uint64_t revision = 0;                    // raised by one on every store
    uint64_t next_candidate_id = 1;
    uint64_t next_operation_id = 1;
};

// The update feed, fixed for the life of the process, and the update state.
struct UpdaterService {
    explicit UpdaterService(updater::Feed feed_) : feed(std::move(feed_)) {}

    const updater::Feed feed;
    std::mutex mu;
    UpdateState state;
};

// Check for updates at each launch (settings key update_auto_check).
struct UpdateAutoCheck {
    std::atomic<bool> enabled{true};
};

// An update install is under way and dictation triggers are refused. Set
// under `StartGate`, released by an atomic swap.
struct InstallLease {
    std::atomic<bool> held{false};
};

}  // namespace zelmapp
