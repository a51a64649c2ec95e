/*
 * Carries History between memory and history.json. A filed row goes through push_history to the
 * saver thread, or straight to save when there is no saver; save then writes a snapshot of the
 * rows under SAVE_LOCK. At start the file is loaded or deleted, as PersistHistory says. A file
 * that cannot be read sets HistoryUnreadable, which blocks the save path until delete_saved_file
 * finds the file gone. HistoryOnDisk keeps the last save failure and the last deletion warning.
 */
#include "history/persist.h"

#include <utility>

#include "context/identity.h"
#include "history/recordings.h"
#include "history/stats.h"
#include "history/store.h"
#include "notes/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"

namespace zelmapp::history {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::history";
namespace fs = std::filesystem;
using platform::FsError;
using platform::FsStatus;

// The code matters: save recognises a held unreadable file by INVALID_INPUT together with the
// flag, so another code here would be recorded as a failed save.
std::unexpected<FsError> refusal(std::string what) {
    return std::unexpected(FsError{lib::INVALID_INPUT, 0, std::move(what)});
}

// A save that starts or stops failing is news to the pages, which say where
// the text is kept: they hear it as a change of History and ask again.
void remember_save_failure(App& app, bool failed) {
    auto& on_disk = app.get<HistoryOnDisk>();
    bool moved = false;
    {
        std::lock_guard lock(on_disk.mu);
        // True only when the state flips: ten failures in a row send one event, and the first
        // success after them sends another.
        moved = on_disk.last_save_failure.has_value() != failed;
        if (failed) on_disk.last_save_failure = std::string(SAVE_FAILED);
        else on_disk.last_save_failure.reset();
    }
    // Sent after the lock is released, so whoever answers the event by reading HistoryOnDisk does
    // not wait on this function.
    if (moved) (void)app.platform.framework.emit(std::string(HISTORY_CHANGED_EVENT), nullptr);
}

// The body of a saver thread: sleeps until a request or the close, and runs `save` once per
// wake-up with a request.
void serve_saves(const std::shared_ptr<SaveRequests>& channel, const std::function<void()>& save) {
    for (;;) {
        {
            std::unique_lock lock(channel->mu);
            channel->cv.wait(lock, [&] { return channel->pending || channel->closed; });
            // A close with a request still pending does not return yet: that save is made first,
            // and the next round ends the thread.
            if (!channel->pending && channel->closed) return;
            // Cleared before the save, not after it. A request made during the save sets it again
            // and gets a save of its own; clearing afterwards would lose that change.
            channel->pending = false;
        }
        // Runs without the channel's lock, so ask_saver does not wait for the disk.
        save();
    }
}

// A setting made up of spaces, tabs and line breaks counts as not set.
bool notes_folder_set(App& app) {
    auto& notes = app.get<NotesDir>();
    std::lock_guard lock(notes.mu);
    if (!notes.dir) return false;
    for (char c : *notes.dir)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

}  // namespace

Result<fs::path> file_path(const App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return fail("no_data_dir", std::string(UNKNOWN_FOLDER));
    return *dir / FILE_NAME;
}

FsStatus write_file(App& app, const fs::path& target, History& history, WriteMode mode) {
    // Rows filed after this snapshot are not in the written file; the request that follows them
    // brings the next save.
    auto rows = snapshot_rows(history);
    std::string bytes = serialize_rows(rows);
    // Every safe write flushes the staged file before its rename now, so
    // the two modes write alike.
    (void)mode;
    FsStatus written = lib::atomic_write(app, target, bytes);
    if (written) ZLOG_DEBUG(LOG, "history: wrote {} entries to {}", rows.size(), target.filename().string());
    return written;
}

platform::FsResult<bool> write_if_allowed(App& app, const fs::path& target, History& history,
                                          const PersistHistory& persist, const HistoryUnreadable& unreadable,
                                          WriteMode mode) {
    // Read under the caller's SAVE_LOCK, which also guards the change of the setting, so saving
    // cannot be turned off between this check and the write. The checks come before create_dirs,
    // so a refused save does not create the folder.
    if (!persist.enabled.load()) return false;
    if (unreadable.unreadable.load()) return refusal("history.json: " + std::string(UNREADABLE_HELD));
    if (auto made = app.platform.files.create_dirs(target.parent_path()); !made) return std::unexpected(made.error());
    if (auto written = write_file(app, target, history, mode); !written) return std::unexpected(written.error());
    return true;
}

bool save(App& app) {
    auto& persist = app.get<PersistHistory>();
    // A quick look without the lock; write_if_allowed decides again under it. Saving being off is
    // not a failure, hence true.
    if (!persist.enabled.load()) return true;
    auto path = file_path(app);
    if (!path) {
        ZLOG_WARN(LOG, "history: save skipped — no app_local_data_dir");
        remember_save_failure(app, true);
        return false;
    }
    platform::FsResult<bool> written;
    {
        // Held for the write alone and released before remember_save_failure sends its event.
        std::lock_guard lock(SAVE_LOCK);
        written = write_if_allowed(app, *path, app.get<History>(), persist, app.get<HistoryUnreadable>(),
                                   WriteMode::Plain);
    }
    if (!written) {
        ZLOG_WARN(LOG, "history: write {} failed: {}", FILE_NAME, written.error().what);
        // The held unreadable file has its own sentence; it is not a failed save.
        if (written.error().code != lib::INVALID_INPUT || !app.get<HistoryUnreadable>().unreadable.load())
            remember_save_failure(app, true);
        return false;
    }
    // False here means saving was turned off after the first look. Nothing was written, so an
    // earlier failure is not cleared.
    if (*written) remember_save_failure(app, false);
    return true;
}

std::optional<std::string> delete_saved_file(App& app) {
    // Read before SAVE_LOCK is taken, so the notes lock is never held inside it here.
    bool notes_here = notes_folder_set(app);
    auto path = file_path(app);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(SAVE_LOCK);
        // If saving is on by now, the file is in use again: nothing is removed and the stored
        // warning stays as it was.
        if (app.get<PersistHistory>().enabled.load()) return std::nullopt;
        if (!path) {
            lines.push_back("history.json: " + std::string(UNKNOWN_FOLDER));
        } else {
            auto& files = app.platform.files;
            const fs::path folder = path->parent_path();
            // The leftovers are swept before the file itself. Their failures are collected rather
            // than returned, so the removal of history.json is still tried.
            auto staging = lib::sweep_staging_dir(files, folder, FILE_NAME);
            auto data = lib::sweep_data_dir(files, folder, notes_here, FILE_NAME);
            lines.insert(lines.end(), staging.failures.begin(), staging.failures.end());
            lines.insert(lines.end(), data.failures.begin(), data.failures.end());
            bool gone = false;
            auto removed = files.remove_file(*path);
            if (removed) {
                ZLOG_INFO(LOG, "history: deleted {}", FILE_NAME);
                gone = true;
            } else if (removed.error().code == platform::fs_code::NOT_FOUND ||
                       removed.error().code == platform::fs_code::PATH_NOT_FOUND) {
                ZLOG_DEBUG(LOG, "history: delete skipped — file not present");
                // A missing file is as good as a deleted one, so it also lifts the unreadable hold
                // below.
                gone = true;
            } else {
                lines.push_back(std::string(FILE_NAME) + ": " + removed.error().what);
            }
            // The exchange clears the flag and tells whether it was set, so the message appears
            // only when a hold really ended.
            if (gone && app.get<HistoryUnreadable>().unreadable.exchange(false))
                ZLOG_INFO(LOG, "history: the unreadable file is gone, so persistence is usable again");
        }
    }
    std::optional<std::string> text;
    if (!lines.empty()) text = lib::join_messages(lines);
    auto& on_disk = app.get<HistoryOnDisk>();
    std::lock_guard lock(on_disk.mu);
    // Also stores none, which clears the warning of an earlier attempt that failed.
    on_disk.warning = text;
    return text;
}

void start_saver_thread(App& app, std::string name, std::string_view what, SaverThread& saver,
                        std::function<void()> save) {
    // Shared by the thread and `saver`, so the channel lives as long as either still uses it.
    auto channel = std::make_shared<SaveRequests>();
    auto spawned = app.platform.threads.spawn(std::move(name), 0,
                                              [channel, save = std::move(save)] { serve_saves(channel, save); });
    if (spawned) {
        saver.sender = channel;
        saver.thread = std::shared_ptr<platform::ThreadHandle>(std::move(*spawned));
    } else {
        ZLOG_WARN(LOG, "{}: saver thread failed to spawn ({}); saves stay synchronous", what, spawned.error().code);
        // Without a sender ask_saver answers false, and callers save on their own thread.
        saver.sender.reset();
    }
}

bool ask_saver(const SaverThread& saver) {
    auto sender = saver.sender;
    if (!sender) return false;
    {
        std::lock_guard lock(sender->mu);
        // Checked under the same lock that sets `closed`, so a request accepted here came before
        // the close and is still served.
        if (sender->closed) return false;
        sender->pending = true;  // a request already waiting covers this one too
    }
    sender->cv.notify_one();
    return true;
}

// The lock is released before the join, since the thread needs it to wake and see the close. The
// sender is kept but closed, so later requests answer false, and a second stop finds no thread to
// join.
void stop_saver_thread(SaverThread& saver) {
    if (saver.sender) {
        {
            std::lock_guard lock(saver.sender->mu);
            saver.sender->closed = true;
        }
        saver.sender->cv.notify_all();
    }
    if (saver.thread) {
        saver.thread->join();
        saver.thread.reset();
    }
}

void push_history(App& app) {
    const bool queued = app.state.contains<HistorySaver>() && ask_saver(app.get<HistorySaver>());
    // With a queued save the event below does not wait for the file, so pages may hear of the
    // change before it is on disk.
    if (!queued) save(app);
    (void)app.platform.framework.emit(std::string(HISTORY_CHANGED_EVENT), nullptr);
}

void file_row(App& app, HistoryEntry row) {
    push(app.get<History>(), std::move(row));
    push_history(app);
}

void start(App& app) {
    recordings::start_writer(app);
    if (!app.state.contains<HistorySaver>()) app.state.emplace<HistorySaver>();
    // The thread keeps a reference to `app`, so stop_saver must have joined it before `app` is
    // destroyed.
    start_saver_thread(app, "history-saver", "history", app.get<HistorySaver>(), [&app] { (void)save(app); });
    stats::start_saver(app);

    if (app.get<PersistHistory>().enabled.load()) {
        auto path = file_path(app);
        if (!path) {
            ZLOG_WARN(LOG, "history: could not resolve app_local_data_dir");
            // With no path nothing could be loaded, so whatever is saved there is treated as
            // unread and later saves are held.
            app.get<HistoryUnreadable>().unreadable.store(true);
            return;
        }
        auto loaded = load_saved(app.platform.files, app.platform.system, *path);
        if (loaded.kind == LoadOutcome::Kind::Unreadable) {
            // History starts empty and the file stays as it is, because write_if_allowed refuses
            // from here on.
            app.get<HistoryUnreadable>().unreadable.store(true);
        } else if (loaded.kind == LoadOutcome::Kind::Loaded && !loaded.rows.empty()) {
            replace_rows(app.get<History>(), std::move(loaded.rows));
        }
    } else if (auto failure = delete_saved_file(app)) {
        ZLOG_WARN(LOG, "history: leftover history file could not be removed: {}", *failure);
    }
}

// Rows filed after this are saved on the caller's thread, because ask_saver finds the channel
// closed.
void stop_saver(App& app) {
    recordings::stop_writer(app);
    stats::stop_saver(app);
    if (app.state.contains<HistorySaver>()) stop_saver_thread(app.get<HistorySaver>());
}

}  // namespace zelmapp::history
