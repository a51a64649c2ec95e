// Checking for updates: one read of the release manifest, decided into
// exactly one stored outcome; and the launch check shortly after start.
#include <chrono>
#include <condition_variable>

#include <fmt/format.h>

#include "base/strict_json.h"
#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/packaged.h"
#include "shell/tasks.h"
#include "transforms/unicode.h"
#include "updater/cache.h"
#include "updater/fetch.h"
#include "updater/state.h"
#include "updater/updates.h"

namespace zelmapp::updater {
namespace {

constexpr const char* LOG = "zelmapp_lib::updater";
// Added to the current time to make one deadline for the manifest fetch.
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(15);
constexpr auto LAUNCH_DELAY = std::chrono::seconds(12);
// The limit is inclusive: a body of exactly 1048576 bytes passes.
constexpr std::size_t MANIFEST_CAP = 1 << 20;  // 1 MiB
constexpr std::size_t MANIFEST_DEPTH = 16;

// The kind says which fields count: code and short_text for Failed, length for Implausible,
// release for Offer. A default Outcome is an internal failure, so one that is never filled in
// cannot pass for an answer.
struct Outcome {
    enum class Kind { Failed, NoBuild, NothingNewer, NoManifest, Implausible, Offer };
    Kind kind = Kind::Failed;
    FailureCode code = FailureCode::Internal;
    std::string short_text;
    std::size_t length = 0;
    OfferedRelease release;
};

Outcome failed(FailureCode code, std::string text) {
    Outcome o;
    o.code = code;
    o.short_text = std::move(text);
    return o;
}

Outcome failed(ServiceError error) {
    auto [code, text] = failure_text(error, false);
    return failed(code, std::move(text));
}

Outcome of(Outcome::Kind kind) {
    Outcome o;
    o.kind = kind;
    return o;
}

// The installer a system's installer launch can start, where the feed's
// entry must name that kind of file: a Linux desktop hands a Debian package
// to its package installer.
struct InstallerKind {
    std::string_view suffix, name;
};
// None means that the file name is not restricted for that platform, not that the platform is
// unsupported.
std::optional<InstallerKind> installer_kind(std::string_view platform_key) {
    if (platform_key == "linux-x86_64") return InstallerKind{".deb", "Debian package (.deb)"};
    return std::nullopt;
}

// Reads the manifest and decides what it offers this system.
Outcome read_feed(App& app, const Feed& feed) {
    // The policy is checked before the request is made. A refusal is an internal failure because
    // the address comes from the app itself, not from the feed.
    if (auto policy = check_url_policy(feed.manifest_url, *feed.allowed_hosts, feed.allow_http); !policy) {
        ZLOG_ERROR(LOG, "update check: the compiled-in manifest URL is refused — {}", policy.error().message);
        return failed(FailureCode::Internal, "manifest URL refused");
    }
    std::string platform_key = app.platform.framework.update_platform_key();
    if (feed.apple_silicon) {
        platform_key = "darwin-aarch64";
        ZLOG_INFO(LOG, "update check: asking the feed for the Apple Silicon build ({}) instead of this Intel build's own",
                  platform_key);
    }

    // A hook can only answer Stop, not say why, so each reason is left in a flag that is read once
    // fetch returns.
    bool no_content = false, bad_status = false, over_cap = false;
    std::string body;
    FetchHooks hooks;
    hooks.on_head = [&](const net::Head& head) {
        // 204 lies inside the 200 to 299 range, so it has to be caught before the range test or it
        // would go on as a normal body.
        if (head.status == 204) {
            no_content = true;
            return net::Next::Stop;
        }
        if (head.status < 200 || head.status > 299) {
            bad_status = true;
            return net::Next::Stop;
        }
        return net::Next::Body;
    };
    hooks.on_body = [&](std::span<const char> piece) {
        // Tested before appending, so the body never grows past the cap: with 1048000 bytes held,
        // a piece of 1000 would make 1049000 and stops the read.
        if (body.size() + piece.size() > MANIFEST_CAP) {
            over_cap = true;
            return net::Next::Stop;
        }
        body.append(piece.data(), piece.size());
        return net::Next::Body;
    };
    auto fetched = fetch(app, feed, feed.manifest_url.url, app.platform.clock.now() + REQUEST_TIMEOUT, hooks);
    if (!fetched) return failed(fetched.error());
    if (bad_status) return failed(ServiceError::ErrorStatus);
    // An answer without a document is no update, and never "current".
    if (no_content) return of(Outcome::Kind::NoManifest);
    if (over_cap) return failed(ServiceError::HttpDecode);

    strict_json::Options options;
    options.max_depth = MANIFEST_DEPTH;
    auto doc = strict_json::parse(body, options);
    if (!doc) return failed(ServiceError::HttpDecode);
    const auto& m = doc->value;
    // Each key is tested for presence, then type, before its value is used; keep that order when
    // adding fields.
    if (!m.is_object() || !m.contains("version") || !m["version"].is_string() || !m.contains("platforms") ||
        !m["platforms"].is_object())
        return failed(ServiceError::ManifestUnusable);
    const std::string version = m["version"].get<std::string>();
    std::string_view bare = version;
    // Only one leading v is dropped, so v1.4.0 is parsed and compared as 1.4.0.
    if (bare.starts_with('v')) bare.remove_prefix(1);
    if (!parse_semver(bare)) return failed(ServiceError::ManifestUnusable);
    // The version rule is consulted only once a document was read.
    if (!accept_release(APP_VERSION, bare, feed.accept_prereleases)) return of(Outcome::Kind::NothingNewer);

    const auto& platforms = m["platforms"];
    // Looked up only after the version rule, so a feed with nothing newer answers NothingNewer
    // even when it has no build for this platform.
    if (!platforms.contains(platform_key)) return of(Outcome::Kind::NoBuild);
    const auto& entry = platforms[platform_key];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
        !entry["signature"].is_string() || !parse_url(entry["url"].get<std::string>()))
        return failed(ServiceError::ManifestUnusable);
    if (auto kind = installer_kind(platform_key)) {
        // The same text has just parsed in the test above, so the result is used without another
        // check.
        auto named = parse_url(entry["url"].get<std::string>());
        const std::string_view path = named->path;
        // The length test comes first because the subtraction would wrap round on a path shorter
        // than the suffix. For /Setup.DEB, 10 characters less 4 gives the tail .DEB, which matches
        // .deb as case is ignored.
        if (path.size() < kind->suffix.size() ||
            !transforms::uni::ascii_iequal(path.substr(path.size() - kind->suffix.size()), kind->suffix)) {
            ZLOG_WARN(LOG, "update check: the feed's {} build is not a {}; nothing this system can install", platform_key,
                      kind->name);
            return of(Outcome::Kind::NoBuild);
        }
    }
    std::optional<std::string> notes;
    if (m.contains("notes")) {
        // A null counts as no notes, while any other type that is not text makes the whole
        // manifest unusable.
        if (!m["notes"].is_string() && !m["notes"].is_null()) return failed(ServiceError::ManifestUnusable);
        if (m["notes"].is_string()) notes = m["notes"].get<std::string>();
    }
    if (!plausible_version(version)) {
        Outcome o = of(Outcome::Kind::Implausible);
        // Only the length is carried on, so the log line can describe the version without printing
        // it.
        o.length = version.size();
        return o;
    }
    Outcome o = of(Outcome::Kind::Offer);
    o.release.version = version;
    o.release.notes = trim_release_notes(notes);
    // Unlike the notes, a date of the wrong type is simply left out and does not spoil the offer.
    if (m.contains("pub_date") && m["pub_date"].is_string()) o.release.pub_date = m["pub_date"].get<std::string>();
    o.release.url = entry["url"].get<std::string>();
    o.release.signature = entry["signature"].get<std::string>();
    return o;
}

// Shared by launch_check_task and stop_launch_check, with both flags guarded by mu. The condition
// variable works both ways: it wakes the delay when stop is set, and wakes the stopper when
// waiting is cleared.
struct LaunchStop {
    std::mutex mu;
    std::condition_variable_any cv;
    // Not reset once set, so a launch check that starts after the stop returns at once.
    bool stop = false;
    bool waiting = false;  // a launch check is in its delay
};

LaunchStop& launch_stop() {
    static LaunchStop s;
    return s;
}

}  // namespace

KeptAnswer find_kept_download(App& app, const Verdict& verdict) {
    std::optional<KeptAnswer> answer;
    // An exception must not escape here: check has already stored Checking and still has to
    // replace it with a result. The answer then stays empty and is treated as no kept download.
    try {
        if (app.tasks) {
            auto ran = app.tasks->run_blocking([&] { return reconcile_kept_installer(app, verdict); });
            if (ran) answer = *ran;
        } else {
            answer = reconcile_kept_installer(app, verdict);
        }
    } catch (const std::exception&) {
    }
    if (!answer) {
        ZLOG_WARN(LOG, "update cache: the kept-installer check did not finish; treating it as no kept download");
        return {};
    }
    return *answer;
}

// Works in three steps: claim an operation under the service lock, read the feed and the updates
// folder without it, then take it again to store the result. Callers get the stored snapshot; a
// failed check is a snapshot too, and only a check that could not start gives a refusal.
std::expected<UpdateSnapshot, UpdateRefusal> check(App& app) {
    if (auto refused = packaged_refusal(app)) return std::unexpected(*refused);
    auto& service = app.get<UpdaterService>();
    uint64_t op = 0;
    std::pair<UpdateView, bool> stored;
    {
        std::lock_guard lock(service.mu);
        // A second check joins the running one by getting its Checking snapshot, while another
        // kind of operation in progress is a refusal.
        if (std::holds_alternative<snapshot::Checking>(service.snapshot)) return service.snapshot;
        if (in_progress(service.snapshot)) return std::unexpected(refusal_text(RefusalCode::OperationInProgress));
        op = service.next_operation_id++;
        service.operation = op;
        stored = store_snapshot(service, snapshot::Checking{op});
    }
    broadcast_state(app, std::move(stored.first), stored.second);
    ZLOG_INFO(LOG, "update check: started");

    Outcome outcome = read_feed(app, service.feed);
    using K = Outcome::Kind;
    if (outcome.kind == K::Offer) {
        // The lock is held just long enough to draw the number, as the folder work below must run
        // without it. A number drawn for a result that is later dropped is not used again.
        std::lock_guard lock(service.mu);
        outcome.release.candidate_id = service.next_candidate_id++;
    }
    // Failed, NoBuild, NoManifest and Implausible leave the verdict at None, so a bad answer from
    // the feed does not cost the user a kept download that is still newer.
    Verdict verdict;
    if (outcome.kind == K::Offer) verdict = Verdict{Verdict::Kind::Offer, outcome.release.version, outcome.release.signature};
    else if (outcome.kind == K::NothingNewer) verdict.kind = Verdict::Kind::NothingNewer;
    const KeptAnswer kept = find_kept_download(app, verdict);

    {
        std::lock_guard lock(service.mu);
        // If another operation has taken over meanwhile, this result is dropped and the current
        // snapshot is answered instead.
        if (service.operation != op) return service.snapshot;
        service.operation.reset();
        UpdateSnapshot next;
        switch (outcome.kind) {
            case K::Failed:
                ZLOG_WARN(LOG, "update check: failed — {} ({})", log_name(outcome.code), outcome.short_text);
                next = failed_state(outcome.code, Retry::Check, std::nullopt);
                break;
            case K::NoBuild:
                ZLOG_INFO(LOG, "update check: the feed has no build for this platform");
                next = snapshot::NoBuildForThisSystem{checked_at_now(app)};
                break;
            case K::NothingNewer:
                ZLOG_INFO(LOG, "update check: current");
                next = snapshot::Current{checked_at_now(app)};
                break;
            case K::NoManifest:
                ZLOG_WARN(LOG, "update check: the feed answered with no manifest (204); not treating that as current");
                next = failed_state(FailureCode::FeedUnavailable, Retry::Check, std::nullopt);
                break;
            case K::Implausible:
                ZLOG_WARN(LOG, "update check: manifest version is not a plausible version string ({} chars); ignoring it",
                          outcome.length);
                next = failed_state(FailureCode::InvalidManifest, Retry::Check, std::nullopt);
                break;
            case K::Offer: {
                UpdateCandidate candidate{outcome.release.candidate_id, outcome.release.version, outcome.release.notes,
                                          service.feed.release_page};
                service.offered_release = outcome.release;
                // An installer held from before belongs to the earlier offer and must not be
                // paired with the new candidate.
                service.held_installer.reset();
                service.kept_on_disk = kept.kind == KeptAnswer::Kind::KeptAndMatching;
                if (service.kept_on_disk) {
                    ZLOG_INFO(LOG, "update check: {} is ready from the kept download (candidate {})", candidate.version,
                              candidate.id);
                    next = snapshot::Ready{std::move(candidate), 0, true};
                } else {
                    ZLOG_INFO(LOG, "update check: {} is available (candidate {})", candidate.version, candidate.id);
                    // The flag tells that a kept copy existed but was refused and removed, so the
                    // release has to be downloaded again.
                    next = snapshot::Available{std::move(candidate), kept.kind == KeptAnswer::Kind::KeptCopyFailed};
                }
                break;
            }
        }
        // Without an offer, the release remembered from an earlier check is cleared along with its
        // kept flag.
        if (outcome.kind != K::Offer) {
            service.offered_release.reset();
            service.kept_on_disk = false;
        }
        stored = store_snapshot(service, std::move(next));
    }
    // Passed as a copy this time, because the snapshot inside is returned on the next line.
    broadcast_state(app, stored.first, stored.second);
    return stored.first.snapshot;
}

void launch_check_task(App& app) {
    auto& stop = launch_stop();
    {
        std::unique_lock lock(stop.mu);
        if (stop.stop) return;
        stop.waiting = true;
        // The wait lets go of the mutex, which is how stop_launch_check can set stop during the
        // delay. It ends when the 12 seconds are over or stop is set.
        app.platform.clock.wait_until(lock, stop.cv, app.platform.clock.now() + LAUNCH_DELAY, [&] { return stop.stop; });
        stop.waiting = false;
        // Tells a waiting stop_launch_check that the clock is no longer in use; waiting must be
        // cleared first, as that is what it tests.
        stop.cv.notify_all();
        if (stop.stop) return;
    }
    // Read after the delay, so a user who switches the automatic check off in the first seconds is
    // still heeded.
    if (!app.get<UpdateAutoCheck>().enabled.load()) {
        ZLOG_INFO(LOG, "update check: launch check skipped — switched off during the delay");
        return;
    }
    auto result = check(app);
    if (!result) {
        ZLOG_INFO(LOG, "update check: launch check refused — {}", log_name(result.error().code));
        return;
    }
    if (auto* available = std::get_if<snapshot::Available>(&*result))
        ZLOG_INFO(LOG, "update check: launch check found {}", available->candidate.version);
}

// Returns at once when no launch check is in its delay. A check that has already left the delay is
// neither stopped nor waited for.
void stop_launch_check() {
    auto& stop = launch_stop();
    std::unique_lock lock(stop.mu);
    stop.stop = true;
    stop.cv.notify_all();
    // The delay waits on a clock that may end with the caller: it is left first.
    stop.cv.wait(lock, [&] { return !stop.waiting; });
}

void update_cache_tidy(App& app) { tidy_cache_thread(app); }

}  // namespace zelmapp::updater
