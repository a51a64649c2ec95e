/*
 * Keeps a verified download in the app data "updates" folder between runs and decides when it has
 * to go. A download enters through keep_download_task, which writes the installer with a record of
 * its version and signature. The launch tidy and later checks then pass through
 * reconcile_kept_installer, which holds that record against the running version and the feed's
 * verdict. Work on the folder runs under update_cache_lock and starts with ensure_updates_dir, and
 * what was removed or left behind is reported through report_removals or report_staging_sweep. The
 * service lock is taken only once the cache lock has been released.
 */
#include "updater/cache.h"

#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/state.h"
#include "shell/sweep.h"
#include "updater/state.h"

namespace zelmapp::updater {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG = "zelmapp_lib::updater";

void emit_leftovers(App& app) { (void)app.platform.framework.emit(lib::STAGING_LEFTOVERS_EVENT, nullptr); }

// Sweeps the folder's staging folder when the folder exists, and reports it.
void sweep_staging(App& app, const fs::path& folder) {
    // When the path is missing or is not a directory, the report stays empty but is still passed
    // on.
    lib::SweepReport sweep;
    auto kind = app.platform.files.kind_of(folder);
    if (kind && *kind == platform::EntryKind::Directory) sweep = lib::sweep_staging_dir(app.platform.files, folder);
    report_staging_sweep(app, sweep.failures, sweep.removed);
}

// A version that does not parse is not newer. Prereleases are settled here first: with them
// switched off, 1.5.0-beta.1 is refused whatever is running, so accept_release can be asked with
// prereleases allowed and only has to compare.
bool newer_than_running(const App& app, std::string_view version) {
    auto parsed = parse_semver(version);
    if (!parsed) return false;
    if (!parsed->pre.empty() && !app.get<UpdaterService>().feed.accept_prereleases) return false;
    return accept_release(APP_VERSION, version, true);
}

}  // namespace

// The mutex is not recursive, so a function that takes it must not be called by one that holds it.
// remove_kept_installer and report_removals do not take it themselves.
std::mutex& update_cache_lock() {
    static std::mutex mu;
    return mu;
}

std::optional<fs::path> updates_dir(App& app) {
    auto data = lib::data_dir(app.platform.system);
    if (!data) return std::nullopt;
    return *data / "updates";
}

// Failures win over successes in the log: with three files removed and one left, only the one left
// is logged. The answer is true when nothing failed, even if there was nothing to remove.
bool report_removals(App& app, const RemovalReport& report) {
    std::vector<std::string> lines;
    if (!report.failures.empty()) {
        ZLOG_WARN(LOG, "update cache: disk_removal_failed ({} path(s) left)", report.failures.size());
        lines.push_back(lib::join_messages(report.failures));
    } else if (report.removed > 0) {
        ZLOG_INFO(LOG, "update download (app data): removed {} file(s)", report.removed);
    }
    // An empty list is recorded too, so a run without failures also reaches the leftovers.
    if (app.state.contains<DiskLeftovers>()) lib::record_disk_leftovers(app.get<DiskLeftovers>(), UPDATES_LABEL, lines);
    emit_leftovers(app);
    return report.failures.empty();
}

void report_staging_sweep(App& app, const std::vector<std::string>& failures, uint64_t removed) {
    // Without a leftovers state there is nowhere to record the sweep, so failures are only logged
    // and no event goes out.
    if (!app.state.contains<DiskLeftovers>()) {
        if (!failures.empty()) ZLOG_WARN(LOG, "update cache: disk_removal_failed ({} path(s) left)", failures.size());
        return;
    }
    lib::SweepReport report{failures, removed};
    lib::log_lines(report, app.get<DiskLeftovers>(), UPDATES_STAGING_LABEL);
    emit_leftovers(app);
}

// On false the caller must leave the folder alone. The refusal is reported as a failed removal,
// which puts it among the disk leftovers as well as in the log.
bool ensure_updates_dir(App& app, const fs::path& folder) {
    auto check = check_updates_folder(app.platform.files, folder);
    if (check) return true;
    ZLOG_WARN(LOG, "update cache: {}; nothing is kept on disk", check.error().message);
    RemovalReport report;
    report.failures.push_back("updates: " + check.error().message);
    report_removals(app, report);
    return false;
}

bool remove_kept_installer(App& app, const fs::path& folder, const std::optional<PendingUpdateRecord>& record,
                           std::string_view reason) {
    ZLOG_INFO(LOG, "update cache: removing the kept installer — {}", reason);
    return report_removals(app, remove_kept_files(app.platform.files, folder, record));
}

// Tests run from the record outwards: is it readable, is it newer than this app, does the feed
// still offer it, is the file itself usable. A default answer means NothingKept. The cache lock is
// held to the end, so record and installer cannot change between two tests.
KeptAnswer reconcile_kept_installer(App& app, const Verdict& verdict) {
    using K = KeptAnswer::Kind;
    auto folder = updates_dir(app);
    if (!folder) return {};
    std::lock_guard cache(update_cache_lock());
    if (!ensure_updates_dir(app, *folder)) return {};
    auto& files = app.platform.files;
    auto read = read_pending_record(files, *folder);
    if (std::holds_alternative<NoRecord>(read)) return {};
    // A refused record gives no version to find its installer by, so the removal goes without one
    // and a sweep for kept installers follows.
    if (auto* refused = std::get_if<RecordRefused>(&read)) {
        ZLOG_INFO(LOG, "update cache: removing the kept installer — {}", refused->reason);
        report_removals(app, remove_kept_files(files, *folder, std::nullopt));
        report_removals(app, sweep_kept_installers(files, *folder));
        return {};
    }
    const auto& record = std::get<PendingUpdateRecord>(read);
    // Asked before the verdict, so a record for 1.4.0 goes once 1.4.0 is running, even when the
    // feed could not be read.
    if (!newer_than_running(app, record.version)) {
        remove_kept_installer(app, *folder, record, "it is not newer than this app (installed, or another channel)");
        return {};
    }
    // A record whose installer is gone (the program was stopped between
    // writing the two, or between removing them) keeps nothing: wherever the
    // files would be left as they are, the record goes.
    const uint64_t cap = app.get<UpdaterService>().feed.size_cap;
    auto installer_gone = [&] {
        if (!std::holds_alternative<InstallerMissing>(inspect_installer_file(files, *folder, record, cap))) return false;
        remove_kept_installer(app, *folder, record, "the installer file is missing");
        return true;
    };
    switch (verdict.kind) {
        case Verdict::Kind::NothingNewer:
            remove_kept_installer(app, *folder, record, "the feed no longer offers it");
            return {};
        // No verdict says nothing about the release, so the files stay and only the version is
        // answered.
        case Verdict::Kind::None:
            if (installer_gone()) return {};
            return {K::KeptVersion, record.version};
        case Verdict::Kind::Offer: break;
    }
    // The signature counts as well as the version: a release published again under the same number
    // is a different file.
    if (verdict.version != record.version || verdict.signature != record.signature) {
        remove_kept_installer(app, *folder, record, "the feed now offers a different release");
        return {};
    }
    if (!has_public_key(app)) {
        (void)installer_gone();
        return {};
    }
    auto look = inspect_installer_file(files, *folder, record, cap);
    if (std::holds_alternative<InstallerMissing>(look)) {
        remove_kept_installer(app, *folder, record, "the installer file is missing");
        return {};
    }
    if (auto* refused = std::get_if<InstallerRefused>(&look)) {
        const bool clean = remove_kept_installer(app, *folder, record, refused->reason);
        // KeptCopyFailed is answered only when the refused copy was really removed.
        return {clean ? K::KeptCopyFailed : K::NothingKept, {}};
    }
    ZLOG_INFO(LOG, "update cache: a kept installer for {} is on disk; it is verified at Install", record.version);
    return {K::KeptAndMatching, {}};
}

void tidy_cache_thread(App& app) {
    auto folder = updates_dir(app);
    if (!folder) return;
    {
        // This block ends before the reconciliation, which takes the same lock again.
        std::lock_guard cache(update_cache_lock());
        if (!ensure_updates_dir(app, *folder)) return;
        sweep_staging(app, *folder);
    }
    auto answer = reconcile_kept_installer(app, Verdict{});
    if (answer.kind != KeptAnswer::Kind::KeptVersion) return;
    auto& service = app.get<UpdaterService>();
    std::optional<std::pair<UpdateView, bool>> stored;
    {
        // The snapshot is stored under the service lock and broadcast after it is released.
        std::lock_guard lock(service.mu);
        // A check that started meanwhile is not overwritten.
        if (std::holds_alternative<snapshot::Idle>(service.snapshot))
            stored = store_snapshot(service, snapshot::Idle{answer.version});
    }
    if (stored) broadcast_state(app, std::move(stored->first), stored->second);
}

// Each failure short of losing the file answers the staged path, so the session can still install
// from it.
std::optional<fs::path> keep_download_task(App& app, std::string_view version, std::string_view signature, const fs::path& staged) {
    auto folder = updates_dir(app);
    if (!folder) {
        ZLOG_WARN(LOG, "update cache: the app data folder could not be named; the download is kept for this session only");
        return staged;
    }
    std::lock_guard cache(update_cache_lock());
    if (!ensure_updates_dir(app, *folder)) return staged;
    sweep_staging(app, *folder);
    const PendingUpdateRecord record{std::string(version), std::string(signature)};
    auto outcome = write_pending_record(app.platform.files, app.platform.clock, *folder, record, staged);
    // Reported before the outcome is looked at, so removals are recorded even when the keep step
    // failed.
    report_removals(app, outcome.report);
    switch (outcome.kind) {
        case KeepOutcomeKind::EarlierNotRemoved:
            ZLOG_WARN(LOG, "update cache: an earlier download could not be removed, so this one is kept for this session only");
            break;
        case KeepOutcomeKind::FolderRefused:
            ZLOG_WARN(LOG, "update cache: {}; the download is kept for this session only", outcome.reason);
            break;
        case KeepOutcomeKind::WriteFailed:
            if (outcome.installer_lost) {
                ZLOG_WARN(LOG, "update cache: could not write the download to disk ({}); the verified installer is lost",
                          outcome.reason);
                return std::nullopt;
            }
            ZLOG_WARN(LOG, "update cache: could not write the download to disk ({}); it is kept for this session only",
                      outcome.reason);
            break;
        case KeepOutcomeKind::Kept:
            ZLOG_INFO(LOG, "update cache: kept {} on disk until it is installed or replaced", version);
            return *folder / kept_installer_name(version);
    }
    return staged;
}

}  // namespace zelmapp::updater
