/*
 * Brings history.json, its staged leftovers and the saved recordings in line after rows have left
 * memory. Both commands change the in-memory History first, then write the file under SAVE_LOCK
 * and sweep the leftovers, then tell the pages and the tray. Problems are gathered as text lines
 * in a PublishReport and joined into the returned sentence, while the log gets just their number.
 * clear_history also deletes the file when writing is not allowed, and empties the recordings
 * store.
 */
#include "history/removal.h"

#include <fmt/format.h>

#include "history/persist.h"
#include "history/recordings.h"
#include "history/store.h"
#include "notes/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/surfaces.h"
#include "shell/sweep.h"

namespace zelmapp::history {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::history";
namespace fs = std::filesystem;

// A folder name made only of spaces, tabs or line breaks counts as not set.
bool notes_folder_set(App& app) {
    return with_state<NotesDir>(
        app, [](auto& notes) { return notes.dir && notes.dir->find_first_not_of(" \t\r\n") != std::string::npos; });
}

std::string file_line(std::string_view text) { return std::string(FILE_NAME) + ": " + std::string(text); }

// The staging-folder and data-folder sweeps of history.json's leftovers.
void sweep_leftovers(App& app, const fs::path& folder, bool notes_here, PublishReport& report) {
    auto staging = lib::sweep_staging_dir(app.platform.files, folder, FILE_NAME);
    auto data = lib::sweep_data_dir(app.platform.files, folder, notes_here, FILE_NAME);
    for (auto* s : {&staging, &data}) {
        report.failures.insert(report.failures.end(), s->failures.begin(), s->failures.end());
        report.swept += s->removed;
    }
}

// The pages and the tray's recent transcriptions follow the removed rows.
void emit_changed(App& app) {
    (void)app.platform.framework.emit(std::string(HISTORY_CHANGED_EVENT), nullptr);
    app.get<Surfaces>().refresh_tray_menu(app);
}

}  // namespace

std::string count_phrase(std::size_t lines) { return fmt::format("disk_removal_failed ({} path(s) left)", lines); }

PublishReport publish_after_removal(App& app) {
    PublishReport report;
    // Read before SAVE_LOCK is taken, so this function does not ask for the notes state while
    // holding that lock.
    bool notes_here = notes_folder_set(app);
    auto path = file_path(app);
    if (!path) {
        report.failures.push_back(file_line(UNKNOWN_FOLDER));
        return report;
    }
    std::lock_guard lock(SAVE_LOCK);
    auto written = write_if_allowed(app, *path, app.get<History>(), app.get<PersistHistory>(),
                                    app.get<HistoryUnreadable>(), WriteMode::Plain);
    // Three outcomes: an error means the file could not be written, true means it now matches
    // memory, and false means no write took place. In the last case a file still on disk may hold
    // the removed rows, so its presence is itself a failure.
    if (!written) {
        report.failures.push_back(file_line(written.error().what));
    } else if (!*written) {
        auto kind = app.platform.files.kind_of(*path);
        if (!kind) report.failures.push_back(file_line(kind.error().what));
        else if (*kind != platform::EntryKind::Missing) report.failures.push_back(file_line(LEFTOVER_WHILE_OFF));
    }
    sweep_leftovers(app, path->parent_path(), notes_here, report);
    return report;
}

std::optional<std::string> delete_history_entry(App& app, const std::string& id) {
    bool removed = app.get<History>().remove(id);
    ZLOG_INFO(LOG, "delete_history_entry: removed={}", removed ? "true" : "false");
    // Runs even when no row matched the id, so deleting again after a disk failure gives the file
    // another chance to catch up.
    auto report = publish_after_removal(app);
    emit_changed(app);
    if (report.failures.empty()) return std::nullopt;
    ZLOG_WARN(LOG, "delete_history_entry: transcript still on disk — {}", count_phrase(report.failures.size()));
    return lib::join_messages(report.failures);
}

std::optional<std::string> clear_history(App& app) {
    ZLOG_INFO(LOG, "clear_history requested");
    clear(app.get<History>());

    PublishReport transcripts;
    bool notes_here = notes_folder_set(app);
    auto path = file_path(app);
    if (!path) {
        transcripts.failures.push_back(file_line(UNKNOWN_FOLDER));
    } else {
        std::lock_guard lock(SAVE_LOCK);
        auto& unreadable = app.get<HistoryUnreadable>().unreadable;
        // The flag is lowered before write_if_allowed receives the same HistoryUnreadable, so the
        // write runs with it down. The old value is kept because the flag goes back up if the file
        // was neither rewritten nor removed.
        bool was_held = unreadable.exchange(false);
        bool cleared = false;
        auto written = write_if_allowed(app, *path, app.get<History>(), app.get<PersistHistory>(),
                                        app.get<HistoryUnreadable>(), WriteMode::Synced);
        if (!written) {
            transcripts.failures.push_back(file_line(written.error().what));
        } else if (*written) {
            cleared = true;
        } else if (auto gone = app.platform.files.remove_file(*path); gone) {
            ZLOG_INFO(LOG, "history: cleared by deleting {}", FILE_NAME);
            // No file on disk is as good as a deleted one.
            cleared = true;
        } else if (gone.error().code == platform::fs_code::NOT_FOUND ||
                   gone.error().code == platform::fs_code::PATH_NOT_FOUND) {
            cleared = true;
        } else {
            transcripts.failures.push_back(file_line(gone.error().what));
        }
        sweep_leftovers(app, path->parent_path(), notes_here, transcripts);
        if (!cleared && was_held) unreadable.store(true);
    }

    // Runs after SAVE_LOCK is released, since it may wait up to two seconds for the writer, and
    // runs even when the transcripts could not be cleared.
    auto clips = recordings::clear_history_recordings(app);
    emit_changed(app);

    // Recordings that stayed behind do not matter here: the warnings are about the transcripts
    // alone.
    if (transcripts.failures.empty()) {
        auto& d = app.get<HistoryOnDisk>();
        std::lock_guard lock(d.mu);
        d.warning.reset();
        d.last_save_failure.reset();  // the file now holds what memory holds
    } else {
        ZLOG_WARN(LOG, "clear_history: transcripts still on disk — {}", count_phrase(transcripts.failures.size()));
    }
    if (!clips.empty())
        ZLOG_WARN(LOG, "clear_history: recordings still on disk — {}", count_phrase(clips.size()));

    std::string a = lib::join_messages(transcripts.failures), b = lib::join_messages(clips);
    if (a.empty() && b.empty()) return std::nullopt;
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "; " + b;
}

}  // namespace zelmapp::history
