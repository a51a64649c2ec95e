/*
 * Fetches, reports on and removes the live-caption model. A request runs its checks on the
 * caller's thread, claims the download slot, clears the remains of an old copy and hands the
 * claim, the entry and a cancel flag to a detached thread. That thread installs the files, writes
 * the notice, turns the caption on and sends the closing event. The shared state is the flag
 * pointer in PreviewDownload, guarded by its mutex: non-null means a download is under way.
 * Removal claims the same slot, so the two never work on the folder together.
 */
#include "recognition/preview_download.h"

#include <fmt/format.h>

#include "recognition/download_slot.h"
#include "recognition/state.h"
#include "settings/document.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"

namespace zelmapp::preview_download {
namespace {

namespace fs = std::filesystem;
using models::DownloadRefusal;

constexpr std::string_view LOG = "zelmapp_lib::preview_download";
constexpr std::string_view NOTICE_TAIL =
    "\r\n\r\nThese files are provided under CC BY 4.0 as above. ZelmApp's own licence does not\r\n"
    "apply to them and places no further restriction on them.\r\n";

// Adds up the sizes the manifest declares, not those on disk, so the total is known before
// anything is fetched.
uint64_t size_of(const preview::PreviewModel& model) {
    uint64_t sum = 0;
    for (const auto& f : model.files) sum += f.size_bytes;
    return sum;
}

void emit(App& app, const PreviewDownloadPayload& payload) {
    (void)app.platform.framework.emit(std::string(EVENT), to_json(payload));
}

// A missing file and a missing parent folder both count as already removed, which lets a removal
// be repeated.
bool gone(const platform::FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

// Removes the listed files and NOTICE.txt, then the folder if it is empty
// (a failure there is left to the caller to notice).
std::expected<void, platform::FsError> remove_copy(App& app, const fs::path& folder, const preview::PreviewModel& model) {
    auto& files = app.platform.files;
    auto remove = [&](const std::string& name) -> std::expected<void, platform::FsError> {
        // A name the check turns down is skipped rather than reported, and no path is built from
        // it.
        if (!models::validate_model_id(name)) return {};
        if (auto removed = files.remove_file(folder / name); !removed && !gone(removed.error()))
            return std::unexpected(removed.error());
        return {};
    };
    for (const auto& f : model.files) ZELM_TRY_VOID(remove(f.name));
    // The notice goes after the model files it speaks for.
    ZELM_TRY_VOID(remove(std::string(NOTICE_FILE)));
    (void)files.remove_dir(folder);
    return {};
}

// What keeps a folder that should have gone: "…/" and the name of one entry.
std::optional<std::string> leftover(App& app, const fs::path& folder) {
    // Only a definite Missing counts as gone; a failed query is treated as still there. A folder
    // holding just notes.txt gives "…/notes.txt", while an empty or unlistable one gives its own
    // name.
    auto kind = app.platform.files.kind_of(folder);
    if (kind && *kind == platform::EntryKind::Missing) return std::nullopt;
    auto listed = app.platform.files.list_dir(folder);
    if (listed && !listed->empty()) return "…/" + listed->front().name;
    return "…/" + folder.filename().string();
}

// Resetting the pointer is what makes the state read as not downloading and turns a later cancel
// into a no-op. The thread holds its own reference, so its flag stays valid.
void clear_flag(App& app) {
    auto& state = app.get<PreviewDownload>();
    std::lock_guard lock(state.mu);
    state.cancel.reset();
}

}  // namespace

nlohmann::ordered_json to_json(const PreviewModelView& v) {
    nlohmann::ordered_json out;
    out["offered"] = v.offered;
    out["installed"] = v.installed;
    out["downloading"] = v.downloading;
    out["size_bytes"] = v.size_bytes;
    return out;
}

nlohmann::ordered_json to_json(const PreviewDownloadPayload& p) {
    nlohmann::ordered_json out;
    out["status"] = p.status;
    out["received"] = p.received;
    out["total"] = p.total;
    // The key is written even without a reason, as null.
    out["reason"] = p.reason ? nlohmann::ordered_json(*p.reason) : nlohmann::ordered_json(nullptr);
    return out;
}

std::string_view reason_of(const models::DownloadError& e) {
    using K = models::DownloadErrorKind;
    // With 401, 403, 404 or 410 the server was reached and gave no file, so these are not put down
    // to the connection; a 503 is. Cancelled never gets here from run_download, which handles it
    // first.
    switch (e.kind) {
        case K::Unreachable:
        case K::OutOfTime: return "connection";
        case K::HttpStatus:
            return (e.status == 401 || e.status == 403 || e.status == 404 || e.status == 410) ? "other" : "connection";
        case K::BadContent: return "files";
        default: return "other";
    }
}

std::string notice_text(const preview::PreviewModel& model) { return model.attribution.credit + std::string(NOTICE_TAIL); }

// The id doubles as the folder name: run_download later writes the notice under models_dir /
// entry.id.
models::ModelCatalogEntry installer_entry(const preview::PreviewModel& model) {
    models::ModelCatalogEntry e;
    e.id = model.id;
    e.label = "Live preview";
    e.size_bytes = size_of(model);
    e.engine = models::ModelEngine::LivePreview;
    e.files = model.files;
    return e;
}

// A manifest that does not parse leaves offered and installed false and the size 0, but
// downloading is still filled in. Without a models folder only installed stays false.
PreviewModelView get_preview_model_state(App& app) {
    PreviewModelView view;
    auto model = preview::builtin_model(app);
    if (model) {
        view.size_bytes = size_of(*model);
        view.offered = model->status == preview::ModelStatus::Available;
        if (auto folder = settings::models_dir(app)) view.installed = preview::model_installed(*folder / model->id, *model);
    }
    auto& state = app.get<PreviewDownload>();
    std::lock_guard lock(state.mu);
    view.downloading = state.cancel != nullptr;
    return view;
}

std::expected<void, DownloadRefusal> download_preview_model(App& app) {
    // The detailed cause goes to the log alone; the caller gets a plain Unavailable.
    auto refuse = [](std::string_view why) {
        ZLOG_WARN(LOG, "preview download refused before it started: {}", why);
        return std::unexpected(DownloadRefusal{DownloadRefusal::Kind::Unavailable});
    };
    auto model = preview::builtin_model(app);
    if (!model) return refuse("the entry does not parse");
    if (model->status != preview::ModelStatus::Available) return refuse("the model is not published");
    auto entry = installer_entry(*model);
    if (!models::validate_entry(entry)) return refuse("preflight");
    auto models_dir = settings::models_dir(app);
    if (!models_dir) return refuse("no models folder");
    const fs::path folder = *models_dir / model->id;
    // Must come before the clearing below, or a complete model would be deleted and fetched again.
    if (preview::model_installed(folder, *model)) return std::unexpected(DownloadRefusal{DownloadRefusal::Kind::AlreadyInstalled});
    // Claimed before anything on disk is changed. Each early return from here on drops the guard
    // and with it the slot.
    auto claim = models::claim_download_slot(model->id);
    if (!claim) return std::unexpected(models::refusal_of_claim(claim.error()));
    const uint64_t needed = models::needed_bytes(entry.size_bytes);
    // Free space that cannot be read does not refuse the download. Checking before the old copy is
    // removed means a refusal leaves that copy as it was.
    if (auto free = models::free_disk_space(app, *models_dir); free && *free < needed) {
        ZLOG_INFO(LOG, "preview download refused before it started: not enough free space");
        return std::unexpected(DownloadRefusal{DownloadRefusal::Kind::NotEnoughSpace, needed, *free});
    }
    if (auto kind = app.platform.files.kind_of(folder); !kind || *kind != platform::EntryKind::Missing) {
        if (!remove_copy(app, folder, *model)) return refuse("an old copy could not be removed");
        // Anything the model does not list keeps the folder, and the
        // installer would then refuse every attempt as already installed.
        if (auto left = leftover(app, folder))
            return refuse(fmt::format("an old copy could not be removed ({} is in the way)", *left));
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        // The flag is stored before the thread starts. Stored afterwards, it could land after a
        // quick run had already cleared it, and the state would show a download that is over.
        auto& state = app.get<PreviewDownload>();
        std::lock_guard lock(state.mu);
        state.cancel = flag;
    }
    // The thread's closure shares the claim, so the slot stays taken until the closure is
    // destroyed, beyond the end of run_download's own work.
    auto held = std::make_shared<models::DownloadSlotGuard>(std::move(*claim));
    auto shared_entry = std::make_shared<models::ModelCatalogEntry>(std::move(entry));
    const fs::path dir = *models_dir;
    // The thread is detached below, so app must outlive it; everything else is captured by value
    // because this function's locals are soon gone.
    auto spawned = app.platform.threads.spawn(THREAD, 0, [&app, held, shared_entry, dir, flag] {
        run_download(app, *shared_entry, dir, flag);
    });
    if (!spawned) {
        clear_flag(app);
        return refuse("could not start the download thread");
    }
    (*spawned)->detach();
    return {};
}

void run_download(App& app, const models::ModelCatalogEntry& entry, const fs::path& models_dir,
                  std::shared_ptr<std::atomic<bool>> cancel) {
    models::ProgressSink sink = [&app](const models::ProgressPayload& p) { progress_callback(app, p); };
    // The user's cancel, or the program's end.
    models::CancelCheck check = [&app, cancel] { return cancel->load() || end_begun(app); };
    auto installed = models::install_entry(app, sink, check, entry, models_dir);
    // Cleared before the closing event, so a page that asks for the state on hearing it no longer
    // sees a download.
    clear_flag(app);
    const uint64_t total = entry.size_bytes;
    if (installed) {
        // Parsed again because the installer's entry carries no attribution.
        auto model = preview::builtin_model(app);
        const std::string notice = model ? notice_text(*model) : std::string();
        if (auto written = app.platform.files.write_file(models_dir / entry.id / NOTICE_FILE, notice, false); !written)
            ZLOG_WARN(LOG, "preview download: the model is installed but its NOTICE could not be written ({})",
                      written.error().what);
        // Switched on before "done" is sent, so the page hears of the finished download with the
        // setting already changed.
        commands::set_show_live_preview_inner(app, true);
        emit(app, PreviewDownloadPayload{"done", total, total, std::nullopt});
    } else if (installed.error().kind == models::DownloadErrorKind::Cancelled) {
        ZLOG_INFO(LOG, "preview download: cancelled; nothing was kept");
        emit(app, PreviewDownloadPayload{"cancelled", 0, total, std::nullopt});
    } else {
        ZLOG_ERROR(LOG, "preview download failed on attempt {}: {}", installed.error().attempt,
                   models::describe_for_log(installed.error()));
        emit(app, PreviewDownloadPayload{"failed", 0, total, std::string(reason_of(installed.error()))});
    }
    models::clear_download_marker(entry.id);
}

// Verifying with 40 of 100 bytes received is still shown as "downloading"; at 100 of 100 it
// becomes "checking". Other statuses are dropped, since run_download sends the closing ones
// itself.
void progress_callback(App& app, const models::ProgressPayload& p) {
    if (p.status == "downloading") return emit(app, PreviewDownloadPayload{"downloading", p.received, p.total, std::nullopt});
    if (p.status == "verifying")
        return emit(app, PreviewDownloadPayload{p.received < p.total ? "downloading" : "checking", p.received, p.total,
                                                std::nullopt});
}

// Only asks: the thread sees the flag at its next check and reports the outcome by event. The lock
// keeps clear_flag from resetting the pointer between the test and the store.
void cancel_preview_model_download(App& app) {
    auto& state = app.get<PreviewDownload>();
    std::lock_guard lock(state.mu);
    if (state.cancel) state.cancel->store(true);
}

Status remove_preview_model(App& app) {
    auto model = preview::builtin_model(app);
    if (!model) return fail("invalid", "the preview model entry does not parse");
    auto models_dir = settings::models_dir(app);
    if (!models_dir) return fail("no_data_dir", "no models folder");
    auto claim = models::claim_download_slot(model->id);
    if (!claim) {
        ZLOG_INFO(LOG, "preview: remove refused while a download is running");
        return fail("busy", "A download is running. Try again when it has finished.");
    }
    // Emptied before the files go, so a later session does not pick up a cached recognizer for a
    // model that has been removed.
    preview::empty_recognizer_cache(app);
    if (auto removed = remove_copy(app, *models_dir / model->id, *model); !removed) {
        ZLOG_WARN(LOG, "preview: the preview model could not be removed ({})", removed.error().what);
        return fail("io", "The preview model could not be removed. Close ZelmApp and try again.");
    }
    { auto release = std::move(*claim); }
    // The slot has been given back by now, so it is not held while the settings are saved.
    commands::set_show_live_preview_inner(app, false);
    ZLOG_INFO(LOG, "preview: the preview model was removed");
    return {};
}

}  // namespace zelmapp::preview_download

namespace zelmapp::commands {

// The switch changes in memory first and holds for this run even if saving fails, as that result
// is ignored. Turning it on loads nothing here; turning it off drops the cached recognizer.
void set_show_live_preview_inner(App& app, bool enabled) {
    app.get<ShowLivePreview>().enabled.store(enabled);
    if (!enabled) preview::empty_recognizer_cache(app);
    (void)settings::save_and_notify(app);
    ZLOG_INFO("zelmapp_lib::commands", "settings: show live preview = {}", enabled);
}

}  // namespace zelmapp::commands
