// Installing an update: admitted only for the current candidate, refused for
// now while anything the user is doing would be lost, the installer file
// verified at download in this run, or the kept one read back a piece at a
// time and verified again, then handed to the desktop's installer launch,
// which ends the process. A desktop without one ends with the release page offered.
#include "audio/state.h"
#include "base/guarded.h"
#include "base/result.h"
#include "delivery/inject.h"
#include "history/persist.h"
#include "notes/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/packaged.h"
#include "updater/links.h"
#include "updater/signature.h"
#include "updater/updates.h"

namespace zelmapp::updater {
namespace {

constexpr const char* LOG = "zelmapp_lib::updater";

void release_lease(App& app) { app.get<InstallLease>().held.store(false); }

// Stores under the lock and broadcasts after it.
template <class F>
void locked_store(App& app, F&& decide) {
    auto& service = app.get<UpdaterService>();
    std::optional<std::pair<UpdateView, bool>> stored;
    {
        std::lock_guard lock(service.mu);
        if (auto next = decide(service)) stored = store_snapshot(service, std::move(*next));
    }
    if (stored) broadcast_state(app, std::move(stored->first), stored->second);
}

enum class KeptResult { Verified, Gone, DidNotVerify };

// The kept copy, read a piece at a time through its signature check with the
// update-cache lock held; `verified` is then the file.
KeptResult read_kept_copy(App& app, const OfferedRelease& release, HeldInstaller& verified, bool& removal_clean) {
    removal_clean = true;
    auto folder = updates_dir(app);
    if (!folder) return KeptResult::Gone;
    std::lock_guard cache(update_cache_lock());
    if (!ensure_updates_dir(app, *folder)) return KeptResult::Gone;
    auto& files = app.platform.files;
    auto read = read_pending_record(files, *folder);
    if (std::holds_alternative<NoRecord>(read)) return KeptResult::Gone;
    if (auto* refused = std::get_if<RecordRefused>(&read)) {
        remove_kept_installer(app, *folder, std::nullopt, refused->reason);
        return KeptResult::Gone;
    }
    const auto record = std::get<PendingUpdateRecord>(read);
    if (record.version != release.version || record.signature != release.signature) {
        remove_kept_installer(app, *folder, record, "the kept record changed since the check");
        return KeptResult::Gone;
    }
    const uint64_t cap = app.get<UpdaterService>().feed.size_cap;
    // What the file is decides before the signature is looked at.
    std::optional<SignatureCheck> check;
    InstallerRead installer = InstallerMissing{};
    auto look = inspect_installer_file(files, *folder, record, cap);
    if (std::holds_alternative<InstallerMissing>(look)) installer = InstallerMissing{};
    else if (auto* refused = std::get_if<InstallerRefused>(&look)) installer = *refused;
    else if (auto begun = signature_policy(app, release, record.signature); !begun) {
        removal_clean = remove_kept_installer(app, *folder, record, begun.error().message);
        return KeptResult::DidNotVerify;
    } else {
        check.emplace(std::move(*begun));
        installer = check_installer_file(files, *folder, record, cap, [&](std::string_view piece) { check->update(piece); });
    }
    if (std::holds_alternative<InstallerMissing>(installer)) {
        remove_kept_installer(app, *folder, record, "the installer file is missing");
        return KeptResult::Gone;
    }
    if (auto* refused = std::get_if<InstallerRefused>(&installer)) {
        removal_clean = remove_kept_installer(app, *folder, record, refused->reason);
        return KeptResult::DidNotVerify;
    }
    auto& kept = std::get<KeptInstaller>(installer);
    if (auto ok = finish_for(app, release, *check); !ok) {
        removal_clean = remove_kept_installer(app, *folder, record, ok.error().message);
        return KeptResult::DidNotVerify;
    }
    ZLOG_INFO(LOG, "update cache: the kept installer for {} verified at Install ({} bytes)", release.version, kept.size);
    verified = HeldInstaller{0, kept.file, kept.size};
    return KeptResult::Verified;
}

// Where there is no installer launch: the install ends before anything is
// handed over, the verified installer stays held, and the release page is offered.
void end_without_launch(App& app, uint64_t op, const UpdateCandidate& candidate, HeldInstaller installer) {
    ZLOG_WARN(LOG, "update install: the installer did not launch ({}); the app is unchanged", "unavailable");
    release_lease(app);
    locked_store(app, [&](UpdaterService& s) -> std::optional<UpdateSnapshot> {
        if (s.operation != op) return std::nullopt;
        s.operation.reset();
        if (s.offered_release && s.offered_release->candidate_id == candidate.id) {
            installer.candidate_id = candidate.id;
            s.held_installer = std::move(installer);
        }
        auto failed = failed_state(FailureCode::InstallerLaunch, Retry::Manual, candidate);
        failed.message = std::string(NO_INSTALLER_LAUNCH_SENTENCE);
        return failed;
    });
}

// What must outlive the program is saved and the log drained, then the
// verified installer is handed to the system; a launch that fails, or that
// comes back without ending the process, keeps the installer for a retry.
void launch_installer(App& app, uint64_t op, const UpdateCandidate& candidate, HeldInstaller installer) {
    app.get<UpdaterLinks>().record_window_mode(app);
    inject::restore_clipboard_before_exit(app);
    history::save(app);
    ZLOG_INFO(LOG, "update install: launching the installer for {} ({} bytes); ZelmApp will exit", candidate.version,
              installer.size);
    if (!diag::flush())
        ZLOG_WARN(LOG, "update install: the diagnostic file did not drain in time; its last lines may be missing");
    auto launched = app.platform.framework.launch_installer(installer.file);
    if (!launched) {
        ZLOG_WARN(LOG, "update install: the installer did not launch ({}); the app is unchanged",
                  failure_text(ServiceError::Io, true).second);
        release_lease(app);
        locked_store(app, [&](UpdaterService& s) -> std::optional<UpdateSnapshot> {
            // The installer goes back first, so a retry starts it without a download.
            if (s.offered_release && s.offered_release->candidate_id == candidate.id) {
                installer.candidate_id = candidate.id;
                s.held_installer = installer;
            }
            if (s.operation != op) return std::nullopt;
            s.operation.reset();
            return installer_launch_failed(app.platform.system.system_name(), Retry::Install, candidate);
        });
        return;
    }
    // The launch came back without ending the process.
    release_lease(app);
    Guarded(app.get<UpdaterService>()).with([&](UpdaterService& s) {
        if (s.operation == op) s.operation.reset();
    });
    if (auto folder = updates_dir(app)) {
        std::lock_guard cache(update_cache_lock());
        auto read = read_pending_record(app.platform.files, *folder);
        if (auto* record = std::get_if<PendingUpdateRecord>(&read); record && record->version == candidate.version)
            remove_kept_installer(app, *folder, *record, "it was installed");
    }
    locked_store(app, [&](UpdaterService&) -> std::optional<UpdateSnapshot> {
        return snapshot::Installing{candidate, op};
    });
}

std::optional<std::string_view> busy_reason(App& app, FailureCode& code) {
    if (Guarded(app.get<MicTest>()).with([](const MicTest& m) { return m.test.has_value(); })) {
        code = FailureCode::BusyMicTest;
        return "the microphone test is running";
    }
    auto& framework = app.platform.framework;
    code = FailureCode::BusyZelmPad;
    if (framework.has_window("notes")) {
        auto visible = framework.window_visible("notes");
        if (!visible || *visible) return "the ZelmPad window is open";
    }
    // A hidden notes window may still hold edits that were not saved.
    if (app.state.contains<NotesUnsaved>() && app.get<NotesUnsaved>().unsaved.load())
        return "the ZelmPad window holds unsaved edits";
    return std::nullopt;
}

// An install admitted as a new operation of the updater.
struct Admitted {
    uint64_t op = 0;
    UpdateCandidate candidate;
};

// Admitted only for the candidate on show, as Ready or as a failed install
// to retry, with its installer still held or kept on disk, and while no
// other operation runs; the snapshot then says it is preparing.
std::expected<Admitted, UpdateRefusal> admit_install(App& app, uint64_t candidate_id, uint64_t* admitted_op) {
    auto& service = app.get<UpdaterService>();
    Admitted admitted;
    std::pair<UpdateView, bool> stored;
    {
        std::lock_guard lock(service.mu);
        if (in_progress(service.snapshot)) return std::unexpected(refusal_text(RefusalCode::OperationInProgress));
        const UpdateCandidate* shown = nullptr;
        if (auto* r = std::get_if<snapshot::Ready>(&service.snapshot)) shown = &r->candidate;
        else if (auto* f = std::get_if<snapshot::Failed>(&service.snapshot); f && f->retry == Retry::Install && f->candidate)
            shown = &*f->candidate;
        if (!shown || shown->id != candidate_id || !service.offered_release ||
            service.offered_release->candidate_id != candidate_id || (!service.held_installer && !service.kept_on_disk))
            return std::unexpected(refusal_text(RefusalCode::StaleCandidate));
        admitted.candidate = *shown;
        admitted.op = service.next_operation_id++;
        service.operation = admitted.op;
        if (admitted_op) *admitted_op = admitted.op;
        stored = store_snapshot(service, snapshot::PreparingInstall{admitted.candidate, admitted.op});
    }
    broadcast_state(app, std::move(stored.first), stored.second);
    return admitted;
}

// Whether the install waits because of what the user is doing; the refusal
// is then shown. The lease is taken in the same hold of StartGate as the
// idle test, so no dictation can start between the two.
bool refused_while_busy(App& app) {
    if (!app.get<UpdaterLinks>().take_lease_if_idle(app)) {
        check_install_refusal(app, FailureCode::BusyDictating, "a dictation is in progress");
        return true;
    }
    FailureCode busy = FailureCode::Internal;
    auto reason = busy_reason(app, busy);
    if (!reason) return false;
    release_lease(app);
    check_install_refusal(app, busy, *reason);
    return true;
}

// The installer this install runs: the one held since its download, taken
// out of the service, or the copy kept on disk (`from_disk`), read later.
struct ChosenInstaller {
    HeldInstaller held;
    OfferedRelease release;
    bool from_disk = false;
};

std::expected<ChosenInstaller, UpdateRefusal> choose_installer(App& app, uint64_t op) {
    auto& service = app.get<UpdaterService>();
    std::lock_guard lock(service.mu);
    if (service.operation != op || !service.offered_release) {
        release_lease(app);
        if (!service.offered_release) service.operation.reset();
        return std::unexpected(refusal_text(RefusalCode::StaleCandidate));
    }
    ChosenInstaller chosen;
    chosen.release = *service.offered_release;
    if (service.held_installer) {
        chosen.held = std::move(*service.held_installer);
        service.held_installer.reset();
    } else if (service.kept_on_disk) {
        chosen.from_disk = true;
    } else {
        release_lease(app);
        service.operation.reset();
        return std::unexpected(refusal_text(RefusalCode::StaleCandidate));
    }
    return chosen;
}

// The installer verified at its download in this run goes straight to the launch.
void install_held(App& app, const Admitted& a, HeldInstaller installer, bool can_launch) {
    if (!can_launch) {
        end_without_launch(app, a.op, a.candidate, std::move(installer));
        return;
    }
    locked_store(app, [&](UpdaterService&) -> std::optional<UpdateSnapshot> {
        return snapshot::Installing{a.candidate, a.op};
    });
    launch_installer(app, a.op, a.candidate, std::move(installer));
}

// The copy kept on disk is verified again first; one that is gone or does not
// verify ends the install with the update offered again.
void install_kept(App& app, const Admitted& a, const OfferedRelease& release, bool can_launch) {
    const uint64_t op = a.op;
    const UpdateCandidate& candidate = a.candidate;
    locked_store(app, [&](UpdaterService&) -> std::optional<UpdateSnapshot> { return snapshot::Verifying{candidate, op}; });
    HeldInstaller kept;
    bool removal_clean = true;
    const KeptResult result = read_kept_copy(app, release, kept, removal_clean);
    bool go = false;
    locked_store(app, [&](UpdaterService& s) -> std::optional<UpdateSnapshot> {
        if (s.operation != op) {
            release_lease(app);
            return std::nullopt;
        }
        const bool offer_stands = s.offered_release.has_value();
        if (result == KeptResult::Verified) {
            if (!can_launch) return std::nullopt;
            if (offer_stands) s.kept_on_disk = false;
            go = true;
            return snapshot::Installing{candidate, op};
        }
        if (result == KeptResult::Gone) ZLOG_WARN(LOG, "update install: the kept installer is gone; nothing was installed");
        else ZLOG_WARN(LOG, "update install: the kept installer did not verify; nothing was installed");
        release_lease(app);
        s.operation.reset();
        if (offer_stands) s.kept_on_disk = false;
        return snapshot::Available{candidate, result == KeptResult::DidNotVerify && removal_clean};
    });
    if (result == KeptResult::Verified && !can_launch) {
        end_without_launch(app, op, candidate, std::move(kept));
        return;
    }
    if (go) launch_installer(app, op, candidate, std::move(kept));
}

}  // namespace

std::expected<void, UpdateRefusal> install_step(App& app, uint64_t candidate_id, uint64_t* admitted_op) {
    if (auto refused = packaged_refusal(app)) return std::unexpected(*refused);
    const Admitted admitted = ZELM_TRY(admit_install(app, candidate_id, admitted_op));
    if (refused_while_busy(app)) return {};
    ChosenInstaller chosen = ZELM_TRY(choose_installer(app, admitted.op));
    const bool can_launch = app.platform.framework.has_installer_launch();
    if (chosen.from_disk) install_kept(app, admitted, chosen.release, can_launch);
    else install_held(app, admitted, std::move(chosen.held), can_launch);
    return {};
}

void install_died(App& app, uint64_t op) {
    release_lease(app);
    locked_store(app, [&](UpdaterService& s) -> std::optional<UpdateSnapshot> {
        if (op == 0 || s.operation != op) return std::nullopt;
        s.operation.reset();
        const UpdateCandidate* shown = candidate_of(s.snapshot);
        std::optional<UpdateCandidate> candidate;
        if (shown) candidate = *shown;
        const bool bytes_left = s.held_installer.has_value() || s.kept_on_disk;
        return failed_state(FailureCode::Internal, bytes_left && candidate ? Retry::Install : Retry::Check, candidate);
    });
}

}  // namespace zelmapp::updater
