// Shared state objects of the updater.
//
// The whole update state is one snapshot under the service lock. Every
// operation (check, launch tidy, download, install) changes it the same way:
// under the lock it stores a new snapshot (store_snapshot stamps the next
// revision), and after releasing the lock it broadcasts the resulting view.
//
// Lock order: the service lock is never held together with the update-cache
// lock, and `StartGate` is taken by an install only around its idle test and
// the setting of `InstallLease`. No file, network or event work happens while
// the service lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "updater/feed.h"

namespace zelmapp {

struct App;

namespace updater {

enum class FailureCode : uint8_t {
    Network,
    FeedUnavailable,
    InvalidManifest,
    Unconfigured,
    UntrustedSource,
    Signature,
    TooLarge,
    Download,
    BusyDictating,
    BusyMicTest,
    BusyZelmPad,
    InstallerLaunch,
    Internal,
    Certificate,
    Stalled,
};

enum class Retry : uint8_t { Check, Download, Install, Manual };

enum class RefusalCode : uint8_t { StaleCandidate, OperationInProgress, WrongWindow, Internal, PackagedInstall };

std::string_view code_word(FailureCode code);  // "network"
std::string_view log_name(FailureCode code);   // "Network"
std::string_view sentence(FailureCode code);
std::string_view retry_word(Retry retry);
std::string_view code_word(RefusalCode code);
std::string_view log_name(RefusalCode code);

// What a failed install says where this desktop has no installer launch.
inline constexpr std::string_view NO_INSTALLER_LAUNCH_SENTENCE =
    "ZelmApp can't install updates on this system. Download the new version from the release page instead.";

struct UpdateCandidate {
    uint64_t id = 0;
    std::string version;
    std::string notes;
    std::string release_page;
    bool operator==(const UpdateCandidate&) const = default;
};

namespace snapshot {
struct Idle {
    std::optional<std::string> kept_version;
};
struct Checking {
    uint64_t operation_id = 0;
};
struct Current {
    std::string checked_at;
};
struct NoBuildForThisSystem {
    std::string checked_at;
};
struct Available {
    UpdateCandidate candidate;
    bool kept_copy_failed = false;
};
struct Downloading {
    UpdateCandidate candidate;
    uint64_t operation_id = 0;
    uint64_t downloaded_bytes = 0;
    std::optional<uint64_t> total_bytes;
};
struct Verifying {
    UpdateCandidate candidate;
    uint64_t operation_id = 0;
};
struct Ready {
    UpdateCandidate candidate;
    uint32_t history_in_memory = 0;
    bool restored = false;
};
struct PreparingInstall {
    UpdateCandidate candidate;
    uint64_t operation_id = 0;
};
struct Installing {
    UpdateCandidate candidate;
    uint64_t operation_id = 0;
};
struct Failed {
    FailureCode code = FailureCode::Internal;
    std::string message;
    Retry retry = Retry::Check;
    std::optional<UpdateCandidate> candidate;
};
}  // namespace snapshot

using UpdateSnapshot =
    std::variant<snapshot::Idle, snapshot::Checking, snapshot::Current, snapshot::NoBuildForThisSystem,
                 snapshot::Available, snapshot::Downloading, snapshot::Verifying, snapshot::Ready,
                 snapshot::PreparingInstall, snapshot::Installing, snapshot::Failed>;

std::string_view state_word(const UpdateSnapshot& snapshot);  // "idle", "checking", ...
// The candidate the snapshot carries, if any (also a failed one's).
const UpdateCandidate* candidate_of(const UpdateSnapshot& snapshot);
// checking, downloading, verifying, preparing_install, installing.
bool in_progress(const UpdateSnapshot& snapshot);

// The version on offer: the candidate's for available, downloading,
// verifying, ready, preparing_install and installing; none otherwise (a
// failed download keeps its candidate for a retry but is not an offer).
std::optional<std::string> offered_in(const UpdateSnapshot& snapshot);

struct UpdateView {
    UpdateSnapshot snapshot;
    std::optional<std::string> offered;
    uint64_t revision = 0;
};

struct UpdateRefusal {
    RefusalCode code = RefusalCode::Internal;
    std::string message;
};

// The release record the feed named for this system, with the candidate it
// belongs to.
struct OfferedRelease {
    uint64_t candidate_id = 0;
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// The verified installer of a download in this run: the file that holds it
// (the kept installer, or its staged file when it could not be kept) and its size.
struct HeldInstaller {
    uint64_t candidate_id = 0;
    std::filesystem::path file;
    uint64_t size = 0;
};

}  // namespace updater

// The updater's one state object per process, registered once at start.
struct UpdaterService {
    explicit UpdaterService(updater::Feed feed_) : feed(std::move(feed_)) {}

    const updater::Feed feed;
    std::mutex mu;  // the service lock; guards everything below
    std::optional<uint64_t> operation;
    std::optional<updater::OfferedRelease> offered_release;
    std::optional<updater::HeldInstaller> held_installer;
    bool kept_on_disk = false;
    updater::UpdateSnapshot snapshot = updater::snapshot::Idle{};
    uint64_t next_candidate_id = 1;
    uint64_t next_operation_id = 1;
    uint64_t revision = 0;

    // What the tray reads when it builds its menu.
    std::optional<std::string> offered_version();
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

namespace updater {

// Stores `next` with the service lock held by the caller: answers the stored
// view and whether the offered version changed.
std::pair<UpdateView, bool> store_snapshot(UpdaterService& service, UpdateSnapshot next);
// Sends the view to every window as zelmapp://update-state-changed and, when
// the offer changed, refreshes the tray menu. After the lock is released.
void broadcast_state(App& app, UpdateView view, bool offered_changed);
// Store and broadcast in one call, for callers with nothing else to do under the lock.
void store_and_broadcast(App& app, UpdateSnapshot next);
// The current view, `history_in_memory` filled for a ready state.
UpdateView current_view(App& app);
// Transcripts held only in memory (history persistence off), else 0.
uint32_t history_in_memory(App& app);

snapshot::Failed failed_state(FailureCode code, Retry retry, std::optional<UpdateCandidate> candidate);
// A launch the system did not carry out, in words that name that system
// (the platform's system name).
snapshot::Failed installer_launch_failed(std::string_view system, Retry retry,
                                         std::optional<UpdateCandidate> candidate);
UpdateRefusal refusal_text(RefusalCode code);

std::string serialize_view(const UpdateView& view);
// {"code": ..., "message": ...}
std::string serialize_refusal(const UpdateRefusal& refusal);

// The local wall-clock time as "%H:%M".
std::string checked_at_now(App& app);

// The refusal of an app-package install (logged), which gets its updates elsewhere.
std::optional<UpdateRefusal> packaged_refusal(App& app);

// A busy install ends waiting for the user: logs the reason, stores failed
// with the busy code and retry install, clears `operation`, broadcasts.
void check_install_refusal(App& app, FailureCode busy_code, std::string_view reason);

}  // namespace updater
}  // namespace zelmapp
