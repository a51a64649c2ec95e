// The download of an offered installer: streamed into a staged file in the
// updates folder within its size cap and deadline, its signature input
// computed as the pieces arrive, verified before anything else happens to
// it, then kept on disk for a later run and held (as that file) for the
// install. Memory stays flat whatever the installer's size. Nothing
// unverified is ever held, kept or started: a staged file that does not
// verify is removed.
#include <atomic>
#include <chrono>
#include <memory>

#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/packaged.h"
#include "shell/safe_write.h"
#include "shell/tasks.h"
#include "updater/cache.h"
#include "updater/fetch.h"
#include "updater/kept.h"
#include "updater/signature.h"
#include "updater/updates.h"

namespace zelmapp::updater {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG = "zelmapp_lib::updater";
// Thirty minutes for the whole run, counted from the start of run(), so opening the staged file
// and checking the signature use it up as well as the transfer. The keep step comes after the last
// deadline check and is not timed.
constexpr auto DEADLINE = std::chrono::seconds(1800);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);

// What each step hands to run(). Between steps Verified just means "go on"; `error` is read for
// Failed alone. The defaults are a failure, so an ending nobody filled in cannot pass for a
// verified one.
struct Ending {
    enum class Kind { Verified, OverCap, Deadline, KeepDied, Failed };
    Kind kind = Kind::Failed;
    ServiceError error = ServiceError::Other;
};

// Stores `next` only while `op` is still the current operation; the final
// store also clears it. Then broadcasts.
void store_if_current(App& app, uint64_t op, UpdateSnapshot next, bool final_store) {
    auto& service = app.get<UpdaterService>();
    std::optional<std::pair<UpdateView, bool>> stored;
    {
        std::lock_guard lock(service.mu);
        // Compared under the same lock as the store, so a task whose operation was cleared or
        // replaced cannot overwrite the newer state. Nothing is broadcast in that case either.
        if (service.operation != op) return;
        if (final_store) service.operation.reset();
        stored = store_snapshot(service, std::move(next));
    }
    // Sent after the lock is released, so service.mu is not held while the view goes out. `stored`
    // is set on every path that gets here.
    broadcast_state(app, std::move(stored->first), stored->second);
}

// One download, run from start to finish on the thread that calls run(). The steps go key and
// signature, staging file, transfer, verification and keeping; the first one that does not end in
// Verified skips the rest, and finish() turns the ending into the stored state. The candidate and
// the release are its own copies, so a later change to the service's offer does not alter what is
// being fetched.
class DownloadTask {
public:
    DownloadTask(App& app, UpdateCandidate candidate, uint64_t op, OfferedRelease release)
        : app_(app), candidate_(std::move(candidate)), op_(op), release_(std::move(release)),
          cap_(app.get<UpdaterService>().feed.size_cap) {}

    void run() {
        auto& clock = app_.platform.clock;
        const auto start = clock.now();
        last_progress_ = start;
        deadline_ = start + DEADLINE;
        Ending ending = begin_check();
        if (ending.kind == Ending::Kind::Verified) ending = open_staging();
        if (ending.kind == Ending::Kind::Verified) ending = transfer();
        if (ending.kind == Ending::Kind::Verified) ending = verify_and_keep();
        // `staging_` is set exactly while there is a staged file with unverified bytes.
        // verify_and_keep() empties it once the signature has passed, so a failure in the keep
        // step does not come through here. The writer is let go before the file is discarded.
        if (ending.kind != Ending::Kind::Verified && staging_) {
            // Unverified bytes are never kept.
            staging_->writer.reset();
            lib::atomic_write_discard(app_.platform.files, staging_->staged,
                                      platform::FsError{platform::fs_code::OTHER, 0, "the installer did not verify"});
        }
        // Reached after a failed step too: the operation has to be cleared and an end state
        // stored, or the state would stay in progress and download_update() would refuse each new
        // request.
        finish(ending);
    }

private:
    // The signature and the key are read before any byte is asked for, so
    // the bytes are checked as they arrive.
    Ending begin_check() {
        auto key = configured_public_key(app_);
        if (!key) return {Ending::Kind::Failed, ServiceError::Signature};
        auto check = SignatureCheck::begin(release_.signature, *key);
        if (!check) {
            ZLOG_WARN(LOG, "update download: the signature check failed — {}", check.error().message);
            return {Ending::Kind::Failed, ServiceError::Signature};
        }
        check_.emplace(std::move(*check));
        return {Ending::Kind::Verified};
    }

    Ending open_staging() {
        auto folder = updates_dir(app_);
        if (!folder) {
            ZLOG_WARN(LOG, "update download: the app data folder could not be named, so there is nowhere to put the installer");
            return {Ending::Kind::Failed, ServiceError::Io};
        }
        // Held until this function returns, so it covers preparing the folder and creating the
        // staging file, but not the long transfer that follows.
        std::lock_guard cache(update_cache_lock());
        if (!ensure_updates_dir(app_, *folder)) return {Ending::Kind::Failed, ServiceError::Io};
        auto& files = app_.platform.files;
        if (auto made = files.create_dirs(*folder); !made) {
            ZLOG_WARN(LOG, "update download: the updates folder could not be made ({})", made.error().what);
            return {Ending::Kind::Failed, ServiceError::Io};
        }
        // Opened under the name the installer is to be kept by, which comes from the release
        // version; the bytes themselves go to the separate path in `staged` for now.
        auto opened = lib::atomic_write_open_writer(files, *folder / kept_installer_name(release_.version));
        if (!opened) {
            ZLOG_WARN(LOG, "update download: the installer's staging file could not be made ({})", opened.error().what);
            return {Ending::Kind::Failed, ServiceError::Io};
        }
        staging_.emplace(std::move(*opened));
        return {Ending::Kind::Verified};
    }

    // Streams the installer through the hooks into the staging file and the signature check
    // together. The hooks only note why they stopped; the ending is chosen after fetch() returns.
    Ending transfer() {
        bool bad_status = false;
        std::optional<platform::FsError> write_failed;
        FetchHooks hooks;
        hooks.on_head = [&](const net::Head& head) {
            if (head.status < 200 || head.status > 299) {
                bad_status = true;
                return net::Next::Stop;
            }
            // Stays empty when no length is announced. The cap then rests on the running count in
            // on_body alone.
            total_ = head.content_length();
            // An announced length over the cap ends the transfer before any byte is kept.
            if (total_ && *total_ > cap_) {
                over_cap_.store(true);
                return net::Next::Stop;
            }
            return net::Next::Body;
        };
        hooks.on_body = [&](std::span<const char> piece) {
            // fetch_add gives the count before this piece, so the piece is added again to get the
            // new total. With a cap of 100 and 90 bytes received, a piece of 20 makes 110 and the
            // transfer stops before that piece is written.
            const uint64_t received = received_.fetch_add(piece.size()) + piece.size();
            if (received > cap_) {
                over_cap_.store(true);
                return net::Next::Stop;
            }
            progress(received);
            const std::string_view bytes(piece.data(), piece.size());
            // Written first and hashed second, so a piece that failed to reach the disk is not
            // counted in the signature input.
            if (auto written = staging_->writer->append(bytes); !written) {
                write_failed = written.error();
                return net::Next::Stop;
            }
            check_->update(bytes);
            return net::Next::Body;
        };
        hooks.keep_going = [this] { return !over_cap_.load(); };
        auto fetched = fetch(app_, app_.get<UpdaterService>().feed, release_.url, deadline_, hooks);
        // The causes found here are looked at before fetch()'s own result, because a stop asked
        // for by a hook would otherwise be reported as whatever fetch() made of it. A transfer
        // that completed but ran past the deadline is turned down as well.
        if (over_cap_.load()) return {Ending::Kind::OverCap};
        if (app_.platform.clock.now() >= deadline_) return {Ending::Kind::Deadline};
        if (write_failed) {
            ZLOG_WARN(LOG, "update download: the installer could not be written to disk ({})", write_failed->what);
            return {Ending::Kind::Failed, ServiceError::Io};
        }
        if (!fetched) return {Ending::Kind::Failed, fetched.error()};
        if (bad_status) return {Ending::Kind::Failed, ServiceError::ErrorStatus};
        // Closing can still fail on the last bytes, so its result counts as a write failure like
        // that of append(). The writer is gone before verification starts.
        auto closed = staging_->writer->close();
        staging_->writer.reset();
        if (!closed) {
            ZLOG_WARN(LOG, "update download: the installer could not be written to disk ({})", closed.error().what);
            return {Ending::Kind::Failed, ServiceError::Io};
        }
        return {Ending::Kind::Verified};
    }

    // Stores a Downloading state at most once per PROGRESS_EVERY. After a report at 1000 ms, a
    // piece at 1200 ms is skipped and one at 1250 ms is reported. The progress lock ends before
    // store_if_current() takes service.mu, so the two are not held together.
    void progress(uint64_t received) {
        {
            std::lock_guard lock(progress_mu_);
            const auto now = app_.platform.clock.now();
            if (now - last_progress_ < PROGRESS_EVERY) return;
            last_progress_ = now;
        }
        store_if_current(app_, op_, snapshot::Downloading{candidate_, op_, received, total_}, false);
    }

    Ending verify_and_keep() {
        store_if_current(app_, op_, snapshot::Verifying{candidate_, op_}, false);
        auto verified = check_->finish(release_.version, require_signed_version(app_));
        // Checked before the verdict, so a signature that verified too late still ends as
        // Deadline.
        if (app_.platform.clock.now() >= deadline_) return {Ending::Kind::Deadline};
        if (!verified) {
            ZLOG_WARN(LOG, "update download: the signature check failed — {}", verified.error().message);
            return {Ending::Kind::Failed,
                    verified.error().code == "signed_version" ? ServiceError::SignedVersion : ServiceError::Signature};
        }
        // From here the staged file holds verified bytes: the keep step moves
        // it into place, or leaves it where it is for this session.
        const fs::path staged = staging_->staged;
        // The path was copied out first, since this destroys the record it came from. It also
        // stops run() from discarding the file as unverified.
        staging_.reset();
        // Overwritten by the keep step with the installer's final place. Empty afterwards means
        // there is no file to hold, which ends as an Io failure below.
        std::optional<fs::path> where = staged;
        auto keep = [this, staged, &where] { where = keep_download_task(app_, release_.version, release_.signature, staged); };
        bool kept = false;
        try {
            // run_blocking() waits for the worker, which is what lets `keep` write to the local
            // `where`. An empty result means the worker died and reads as not kept. Without a task
            // runner the step runs on this thread.
            if (app_.tasks) kept = app_.tasks->run_blocking([&] { keep(); return true; }).value_or(false);
            else {
                keep();
                kept = true;
            }
        } catch (const std::exception&) {
            kept = false;
        }
        if (!kept) {
            ZLOG_WARN(LOG, "update cache: the thread keeping the download died, and the verified bytes with it");
            return {Ending::Kind::KeepDied};
        }
        if (!where) return {Ending::Kind::Failed, ServiceError::Io};
        held_ = *where;
        return {Ending::Kind::Verified};
    }

    // Ends the operation: the check that it is still current, its clearing, the held installer and
    // the new state all happen under one lock, so no reader of the service sees one without the
    // others.
    void finish(const Ending& ending) {
        auto& service = app_.get<UpdaterService>();
        std::pair<UpdateView, bool> stored;
        {
            std::lock_guard lock(service.mu);
            if (service.operation != op_) return;
            service.operation.reset();
            UpdateSnapshot next;
            switch (ending.kind) {
                case Ending::Kind::Verified:
                    // The offer may have changed during the transfer. A verified file is held for
                    // install only if its candidate is still the offered one; otherwise the state
                    // asks for a new check and names no candidate.
                    if (service.offered_release && service.offered_release->candidate_id == candidate_.id) {
                        ZLOG_INFO(LOG, "update download: verified {} ({} bytes)", candidate_.version, received_.load());
                        service.held_installer = HeldInstaller{candidate_.id, held_, received_.load()};
                        next = snapshot::Ready{candidate_, 0, false};
                    } else {
                        ZLOG_WARN(LOG, "update download: finished for a candidate that is no longer held");
                        next = failed_state(FailureCode::Internal, Retry::Check, std::nullopt);
                    }
                    break;
                case Ending::Kind::OverCap:
                    ZLOG_WARN(LOG, "update download: abandoned — over the {} MiB cap", cap_ / 1048576);
                    // Retry::Check rather than Retry::Download matters: download_update() accepts
                    // a failed state only with Retry::Download, so the same oversized offer cannot
                    // simply be fetched again.
                    next = failed_state(FailureCode::TooLarge, Retry::Check, candidate_);
                    break;
                case Ending::Kind::Deadline:
                    ZLOG_WARN(LOG, "update download: abandoned — deadline passed");
                    next = failed_state(FailureCode::Download, Retry::Download, candidate_);
                    break;
                case Ending::Kind::KeepDied:
                    next = failed_state(FailureCode::Internal, Retry::Download, candidate_);
                    break;
                case Ending::Kind::Failed: {
                    auto [code, text] = failure_text(ending.error, true);
                    ZLOG_WARN(LOG, "update download: failed — {} ({})", log_name(code), text);
                    // These failures put the offer itself in doubt, so the page must check again.
                    // SignedVersion, for example, becomes FailureCode::Signature and leads to
                    // Check, while HttpStalled becomes Stalled and leaves Download open.
                    const bool recheck =
                        code == FailureCode::UntrustedSource || code == FailureCode::Signature || code == FailureCode::Certificate;
                    next = failed_state(code, recheck ? Retry::Check : Retry::Download, candidate_);
                    break;
                }
            }
            stored = store_snapshot(service, std::move(next));
        }
        broadcast_state(app_, std::move(stored.first), stored.second);
    }

    App& app_;
    const UpdateCandidate candidate_;
    const uint64_t op_;
    const OfferedRelease release_;
    const uint64_t cap_;
    std::atomic<uint64_t> received_{0};
    std::atomic<bool> over_cap_{false};
    std::mutex progress_mu_;
    platform::MonoTime last_progress_{};
    platform::MonoTime deadline_{};
    std::optional<uint64_t> total_;
    std::optional<SignatureCheck> check_;
    std::optional<lib::StagedWriter> staging_;
    fs::path held_;  // where the verified installer is
};

}  // namespace

void download(App& app, UpdateCandidate candidate, uint64_t op, OfferedRelease release) {
    DownloadTask(app, std::move(candidate), op, std::move(release)).run();
}

// Admits or refuses a download and starts its task. A refusal comes back as the error and leaves
// the state alone. A missing key or a refused URL is instead stored as a Failed state and answered
// as success, so the caller learns of it from the view.
std::expected<void, UpdateRefusal> download_update(App& app, uint64_t candidate_id, const TaskStarter& start_task) {
    if (auto refused = packaged_refusal(app)) return std::unexpected(*refused);
    auto& service = app.get<UpdaterService>();
    std::pair<UpdateView, bool> stored;
    std::optional<uint64_t> started;
    UpdateCandidate candidate;
    OfferedRelease release;
    {
        std::lock_guard lock(service.mu);
        if (in_progress(service.snapshot)) return std::unexpected(refusal_text(RefusalCode::OperationInProgress));
        const UpdateCandidate* shown = nullptr;
        if (auto* a = std::get_if<snapshot::Available>(&service.snapshot)) shown = &a->candidate;
        else if (auto* f = std::get_if<snapshot::Failed>(&service.snapshot); f && f->retry == Retry::Download && f->candidate)
            shown = &*f->candidate;
        // The id must match both what the state shows and the release held behind it, so a page
        // that still paints an older offer gets StaleCandidate.
        if (!shown || shown->id != candidate_id || !service.offered_release ||
            service.offered_release->candidate_id != candidate_id)
            return std::unexpected(refusal_text(RefusalCode::StaleCandidate));
        // Copied before any store_snapshot() call, because `shown` points into the snapshot which
        // that call replaces.
        candidate = *shown;
        release = *service.offered_release;
        const auto& feed = service.feed;
        auto url = parse_url(release.url);
        Status policy = url ? check_url_policy(*url, *feed.allowed_hosts, feed.allow_http)
                            : Status(fail("policy", "the URL does not parse"));
        if (!has_public_key(app)) {
            ZLOG_WARN(LOG, "update download: refused — this build has no updater public key");
            stored = store_snapshot(service, failed_state(FailureCode::Unconfigured, Retry::Manual, candidate));
        } else if (!policy) {
            ZLOG_WARN(LOG, "update download: refusing the installer URL — {}", policy.error().message);
            stored = store_snapshot(service, failed_state(FailureCode::UntrustedSource, Retry::Check, candidate));
        } else {
            // The operation id and the Downloading state are set under the same lock as the
            // in_progress() test, so of two simultaneous requests one starts and the other is
            // refused.
            const uint64_t op = service.next_operation_id++;
            service.operation = op;
            started = op;
            stored = store_snapshot(service, snapshot::Downloading{candidate, op, 0, std::nullopt});
        }
    }
    broadcast_state(app, std::move(stored.first), stored.second);
    if (!started) return {};
    ZLOG_INFO(LOG, "update download: started for {} (candidate {}, operation {})", candidate.version, candidate.id,
              *started);
    const uint64_t op = *started;
    // The task owns copies of the candidate and the release but holds `app` by reference, so the
    // App must outlive it.
    const bool running = start_task([&app, candidate, op, release] { download(app, candidate, op, release); });
    if (!running) {
        // Nothing will ever end this download: give the state back.
        ZLOG_WARN(LOG, "update download: the download task did not start");
        store_if_current(app, op, failed_state(FailureCode::Internal, Retry::Download, candidate), true);
    }
    return {};
}

}  // namespace zelmapp::updater
