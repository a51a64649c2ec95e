// The update state's store, its view and the broadcast that announces it.
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "base/os.h"
#include "history/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/packaged.h"
#include "shell/redact.h"
#include "shell/surfaces.h"
#include "updater/state.h"

namespace zelmapp {

namespace updater {
namespace {

constexpr const char* LOG = "zelmapp_lib::updater";
constexpr const char* STATE_EVENT = "zelmapp://update-state-changed";

// word goes into the JSON for the windows, log is the name for log lines, and sentence is the text
// shown as the message.
struct CodeRow {
    std::string_view word, log, sentence;
};

// Rows follow the order of FailureCode, because the lookups index by enumerator value: Signature
// is 5 and takes the sixth row. A new code needs its row at the same position, and nothing here
// checks that at compile time.
constexpr CodeRow FAILURES[] = {
    {"network", "Network", "Couldn't reach the update service. You may be offline."},
    {"feed_unavailable", "FeedUnavailable",
     "The update service didn't have a release manifest to give. Your current app has not changed."},
    {"invalid_manifest", "InvalidManifest", "The release manifest couldn't be read. Your current app has not changed."},
    {"unconfigured", "Unconfigured",
     "This build can't verify updates (it was built without a signing key). Download the new version from the "
     "release page instead."},
    {"untrusted_source", "UntrustedSource",
     "The update pointed somewhere ZelmApp doesn't trust, so nothing was downloaded."},
    {"signature", "Signature",
     "The downloaded file didn't match its signature, so it was discarded. Your current app has not changed."},
    {"too_large", "TooLarge", "The download was larger than an installer should be, so it was abandoned."},
    {"download", "Download", "The download didn't finish. Your current app has not changed."},
    {"busy_dictating", "BusyDictating", "Finish or cancel your dictation first. The update is downloaded and waiting."},
    {"busy_mic_test", "BusyMicTest", "Stop the microphone test first. The update is downloaded and waiting."},
    {"busy_zelm_pad", "BusyZelmPad",
     "Close the ZelmPad window first, so your note is saved. The update is downloaded and waiting."},
    {"installer_launch", "InstallerLaunch", "Windows didn't start the installer. Your current app has not changed."},
    {"internal", "Internal",
     "Something went wrong inside ZelmApp while updating. Your current app has not changed."},
    {"certificate", "Certificate",
     "The update service's certificate couldn't be verified, so ZelmApp didn't trust the connection. Your current "
     "app has not changed."},
    {"stalled", "Stalled", "The update service stopped answering. Your current app has not changed."},
};

// Rows follow the order of RefusalCode in the same way: PackagedInstall is 4 and takes the fifth
// row.
constexpr CodeRow REFUSALS[] = {
    {"stale_candidate", "StaleCandidate", "That update is no longer the current one. Check again."},
    {"operation_in_progress", "OperationInProgress", "An update step is already running."},
    {"wrong_window", "WrongWindow", "Updates can only be driven from the main window."},
    {"internal", "Internal", "Something went wrong inside ZelmApp. Your current app has not changed."},
    {"packaged_install", "PackagedInstall", "This copy of ZelmApp gets its updates from the Microsoft Store."},
};

// Indexed by the variant's index, so the words follow the order of alternatives in UpdateSnapshot:
// Ready is alternative 7 and gives "ready". Reordering the variant without this list would send
// wrong state words.
constexpr std::string_view STATE_WORDS[] = {
    "idle",  "checking", "current",           "no_build_for_this_system", "available", "downloading",
    "verifying", "ready", "preparing_install", "installing",               "failed",
};

using Json = nlohmann::ordered_json;

Json candidate_json(const UpdateCandidate& c) {
    return Json{{"id", c.id}, {"version", c.version}, {"notes", c.notes}, {"release_page", c.release_page}};
}

// An absent value becomes an explicit null, so the key is present either way.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The variant's own fields, in their order.
void put_fields(Json& out, const UpdateSnapshot& snapshot) {
    // The last branch takes what is left: Verifying, PreparingInstall and Installing, which share
    // a candidate and an operation id. A new alternative with those two members would land there
    // unnoticed; one lacking either would not compile.
    std::visit(
        [&out](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            using namespace snapshot;
            if constexpr (std::is_same_v<T, Idle>) {
                out["kept_version"] = optional_text(s.kept_version);
            } else if constexpr (std::is_same_v<T, Checking>) {
                out["operation_id"] = s.operation_id;
            } else if constexpr (std::is_same_v<T, Current> || std::is_same_v<T, NoBuildForThisSystem>) {
                out["checked_at"] = s.checked_at;
            } else if constexpr (std::is_same_v<T, Available>) {
                out["candidate"] = candidate_json(s.candidate);
                out["kept_copy_failed"] = s.kept_copy_failed;
            } else if constexpr (std::is_same_v<T, Downloading>) {
                out["candidate"] = candidate_json(s.candidate);
                out["operation_id"] = s.operation_id;
                out["downloaded_bytes"] = s.downloaded_bytes;
                // Null while the total size is not known.
                out["total_bytes"] = s.total_bytes ? Json(*s.total_bytes) : Json(nullptr);
            } else if constexpr (std::is_same_v<T, Ready>) {
                out["candidate"] = candidate_json(s.candidate);
                out["history_in_memory"] = s.history_in_memory;
                out["restored"] = s.restored;
            } else if constexpr (std::is_same_v<T, Failed>) {
                out["code"] = code_word(s.code);
                out["message"] = s.message;
                out["retry"] = retry_word(s.retry);
                out["candidate"] = s.candidate ? candidate_json(*s.candidate) : Json(nullptr);
            } else {
                out["candidate"] = candidate_json(s.candidate);
                out["operation_id"] = s.operation_id;
            }
        },
        snapshot);
}

// Changes the view's copy, not the stored snapshot. The count needs the history lock, so both
// callers run this after they are done with the service lock.
void fill_history_count(App& app, UpdateView& view) {
    if (auto* ready = std::get_if<snapshot::Ready>(&view.snapshot)) ready->history_in_memory = history_in_memory(app);
}

}  // namespace

// The value indexes the table directly with no range check, so it must be a real enumerator; the
// same holds for the four lookups below.
std::string_view code_word(FailureCode code) { return FAILURES[std::size_t(code)].word; }
std::string_view log_name(FailureCode code) { return FAILURES[std::size_t(code)].log; }
std::string_view sentence(FailureCode code) { return FAILURES[std::size_t(code)].sentence; }
std::string_view code_word(RefusalCode code) { return REFUSALS[std::size_t(code)].word; }
std::string_view log_name(RefusalCode code) { return REFUSALS[std::size_t(code)].log; }

std::string_view retry_word(Retry retry) {
    switch (retry) {
        case Retry::Check: return "check";
        case Retry::Download: return "download";
        case Retry::Install: return "install";
        case Retry::Manual: return "manual";
    }
    // Reached only by a value outside the enum; it falls back to a new check.
    return "check";
}

std::string_view state_word(const UpdateSnapshot& snapshot) { return STATE_WORDS[snapshot.index()]; }

// The pointer leads into the snapshot passed in and dangles once that is replaced, so copy the
// candidate before storing a new snapshot.
const UpdateCandidate* candidate_of(const UpdateSnapshot& snapshot) {
    return std::visit(
        [](const auto& s) -> const UpdateCandidate* {
            using T = std::decay_t<decltype(s)>;
            // Failed comes first because its candidate is optional: the general branch below would
            // match it too, but with the address of the optional, which is the wrong type.
            if constexpr (std::is_same_v<T, snapshot::Failed>) return s.candidate ? &*s.candidate : nullptr;
            else if constexpr (requires { s.candidate; }) return &s.candidate;
            else return nullptr;
        },
        snapshot);
}

bool in_progress(const UpdateSnapshot& s) {
    using namespace snapshot;
    return std::holds_alternative<Checking>(s) || std::holds_alternative<Downloading>(s) ||
           std::holds_alternative<Verifying>(s) || std::holds_alternative<PreparingInstall>(s) ||
           std::holds_alternative<Installing>(s);
}

std::optional<std::string> offered_in(const UpdateSnapshot& snapshot) {
    // candidate_of would answer a failed snapshot's retry candidate, so this case has to leave
    // before it is asked.
    if (std::holds_alternative<snapshot::Failed>(snapshot)) return std::nullopt;
    if (const auto* c = candidate_of(snapshot)) return c->version;
    return std::nullopt;
}

std::pair<UpdateView, bool> store_snapshot(UpdaterService& service, UpdateSnapshot next) {
    // Read before the move, as the old snapshot is gone afterwards. Going from Available 1.2.0 to
    // Downloading 1.2.0 leaves the offer unchanged; going on to Failed turns it into none and
    // reports a change.
    auto before = offered_in(service.snapshot);
    service.snapshot = std::move(next);
    // Rises on each store, even when the offer stays the same, so of two views the one with the
    // higher revision is the newer.
    service.revision += 1;
    auto after = offered_in(service.snapshot);
    const bool changed = before != after;
    // The view gets its own copy of the snapshot, which lets the caller broadcast it after
    // releasing the lock.
    return {UpdateView{service.snapshot, std::move(after), service.revision}, changed};
}

uint32_t history_in_memory(App& app) {
    // Either state may not be registered; the count is then 0 rather than a failed lookup.
    if (!app.state.contains<PersistHistory>() || !app.state.contains<History>()) return 0;
    // With persistence on, no transcript counts as held only in memory.
    if (app.get<PersistHistory>().enabled.load()) return 0;
    auto& history = app.get<History>();
    // Takes the history lock, so a caller must not already hold it.
    std::lock_guard lock(history.mu);
    return static_cast<uint32_t>(history.rows.size());
}

void broadcast_state(App& app, UpdateView view, bool offered_changed) {
    fill_history_count(app, view);
    std::string failure;
    try {
        // Strict serialising throws on text that is not valid UTF-8. The catch below turns that
        // into the same log line as a failed emit, so a broadcast that fails this way does not
        // stop the caller.
        auto payload = Json::parse(serialize_view(view));
        if (auto sent = app.platform.framework.emit(STATE_EVENT, payload); !sent) failure = sent.error().message;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) ZLOG_WARN(LOG, "update: could not broadcast state: {}", redact::tag(failure));
    // Runs even when the event could not be sent, since the tray does not depend on it.
    if (offered_changed) app.get<Surfaces>().refresh_tray_menu(app);
}

void store_and_broadcast(App& app, UpdateSnapshot next) {
    auto& service = app.get<UpdaterService>();
    std::pair<UpdateView, bool> stored;
    {
        std::lock_guard lock(service.mu);
        stored = store_snapshot(service, std::move(next));
    }
    broadcast_state(app, std::move(stored.first), stored.second);
}

UpdateView current_view(App& app) {
    auto& service = app.get<UpdaterService>();
    UpdateView view;
    // Snapshot and revision are copied in one step so that they belong together; the offer is then
    // worked out from the copy.
    Guarded(service).with([&](auto& s) { view.snapshot = s.snapshot; view.revision = s.revision; });
    fill_history_count(app, view);
    view.offered = offered_in(view.snapshot);
    return view;
}

snapshot::Failed failed_state(FailureCode code, Retry retry, std::optional<UpdateCandidate> candidate) {
    return snapshot::Failed{code, std::string(sentence(code)), retry, std::move(candidate)};
}

snapshot::Failed installer_launch_failed(std::string_view system, Retry retry,
                                         std::optional<UpdateCandidate> candidate) {
    // The table's sentence names Windows; elsewhere the system's own name stands in its place.
    constexpr std::string_view WINDOWS = "Windows";
    auto failed = failed_state(FailureCode::InstallerLaunch, retry, std::move(candidate));
    // Replaces the first seven characters of the table's sentence: for "Linux" the message begins
    // "Linux didn't start the installer." The InstallerLaunch sentence must keep starting with
    // "Windows", or this cuts into other words.
    failed.message = std::string(system) + failed.message.substr(WINDOWS.size());
    return failed;
}

UpdateRefusal refusal_text(RefusalCode code) { return UpdateRefusal{code, std::string(REFUSALS[std::size_t(code)].sentence)}; }

// Keys keep the order they are added in. An idle state at revision 3 with nothing kept gives
// {"state":"idle","kept_version":null,"offered":null,"revision":3}.
std::string serialize_view(const UpdateView& view) {
    Json out;
    out["state"] = state_word(view.snapshot);
    put_fields(out, view.snapshot);
    out["offered"] = optional_text(view.offered);
    out["revision"] = view.revision;
    // Throws when a text in the view, such as the release notes, is not valid UTF-8, so callers
    // must be ready for an exception.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string serialize_refusal(const UpdateRefusal& refusal) {
    // Unlike the view, a refusal replaces invalid UTF-8 instead of throwing.
    return Json{{"code", code_word(refusal.code)}, {"message", refusal.message}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string checked_at_now(App& app) {
    const std::time_t t = std::chrono::system_clock::to_time_t(app.platform.clock.wall_now());
    // If the local time cannot be worked out, the zeroed fields print as "00:00". Five past seven
    // prints as "07:05".
    const std::tm local = os::local_time(t).value_or(std::tm{});
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// An empty answer means the copy is not an app package and the operation may go on.
std::optional<UpdateRefusal> packaged_refusal(App& app) {
    if (packaged::install_kind(app.platform.system).kind != packaged::InstallKind::Packaged) return std::nullopt;
    ZLOG_INFO(LOG, "update: refused; this copy is updated by the Microsoft Store");
    return refusal_text(RefusalCode::PackagedInstall);
}

void check_install_refusal(App& app, FailureCode busy_code, std::string_view reason) {
    ZLOG_INFO(LOG, "update install: refused for now — {}", reason);
    auto& service = app.get<UpdaterService>();
    std::pair<UpdateView, bool> stored;
    {
        std::lock_guard lock(service.mu);
        std::optional<UpdateCandidate> candidate;
        // Copied now because the pointer leads into the snapshot that store_snapshot is about to
        // replace. Keeping the candidate lets the user retry the install.
        if (const auto* c = candidate_of(service.snapshot)) candidate = *c;
        // Cleared in the same hold that stores the failed state, so no other thread sees the
        // failure with the operation still claimed. An install of 1.2.0 that ends here withdraws
        // the offer, so the broadcast also refreshes the tray.
        service.operation.reset();
        stored = store_snapshot(service, failed_state(busy_code, Retry::Install, std::move(candidate)));
    }
    broadcast_state(app, std::move(stored.first), stored.second);
}

}  // namespace updater

std::optional<std::string> UpdaterService::offered_version() {
    // Takes the service lock itself, and std::mutex is not recursive, so code already holding mu
    // must call offered_in instead.
    std::lock_guard lock(mu);
    return updater::offered_in(snapshot);
}

}  // namespace zelmapp
