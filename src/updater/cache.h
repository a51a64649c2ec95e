// The discipline around the updates folder: one process-wide update-cache
// lock, the reconciliation of a kept installer with what the feed says, the
// launch tidy, the keep step after a verified download, and the reports of
// what was removed or left on disk.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updater/kept.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

struct OfferedRelease;

inline constexpr std::string_view UPDATES_LABEL = "update download (app data)";
inline constexpr std::string_view UPDATES_STAGING_LABEL = "update download staging (app data)";

// Serialises every operation on the updates folder. Never held together
// with the service lock.
std::mutex& update_cache_lock();

std::optional<std::filesystem::path> updates_dir(App& app);
bool ensure_updates_dir(App& app, const std::filesystem::path& folder);

// What the feed said, for the reconciliation.
struct Verdict {
    enum class Kind { Offer, NothingNewer, None };
    Kind kind = Kind::None;
    std::string version;    // Offer
    std::string signature;  // Offer
};

struct KeptAnswer {
    enum class Kind { NothingKept, KeptAndMatching, KeptCopyFailed, KeptVersion };
    Kind kind = Kind::NothingKept;
    std::string version;  // KeptVersion
};

KeptAnswer reconcile_kept_installer(App& app, const Verdict& verdict);
bool remove_kept_installer(App& app, const std::filesystem::path& folder, const std::optional<PendingUpdateRecord>& record,
                           std::string_view reason);
bool report_removals(App& app, const RemovalReport& report);
void report_staging_sweep(App& app, const std::vector<std::string>& failures, uint64_t removed);

// Body of the thread "zelmapp-update-cache-tidy".
void tidy_cache_thread(App& app);
// Keeps a verified download, staged in the updates folder, on disk when it
// can; only the log says when not, and the staged file then stays for this
// session. Answers where the verified installer is now; none when a failed
// write took it with it.
std::optional<std::filesystem::path> keep_download_task(App& app, std::string_view version, std::string_view signature,
                                         const std::filesystem::path& staged);

}  // namespace zelmapp::updater
