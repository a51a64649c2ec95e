// Keeping History in history.json: where the file is, the one save path,
// the saver thread, deleting the file when saving is turned off, and the
// start-up load. An unreadable file found at start is never written over.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "history/file_format.h"
#include "history/state.h"
#include "platform/files.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::history {

// Held around every read-modify-write of history.json and the change of
// PersistHistory. Taken before the History lock, never after it.
inline std::mutex SAVE_LOCK;

inline constexpr std::string_view FILE_NAME = "history.json";

inline constexpr std::string_view UNREADABLE_HELD =
    "ZelmApp could not read your existing saved history, so it has stopped writing to that file rather than replace "
    "it — use Clear History if you want to start fresh";
inline constexpr std::string_view LEFTOVER_WHILE_OFF =
    "a saved history file is still present even though Save transcripts is off, so that transcription is still in it "
    "— ZelmApp removes the file at the next launch, or use Clear History to remove it now";
inline constexpr std::string_view UNKNOWN_FOLDER =
    "ZelmApp could not work out where it stores your data, so it cannot confirm your transcripts have been removed";
// Kept after an ordinary save fails, until one succeeds.
inline constexpr std::string_view SAVE_FAILED =
    "ZelmApp could not save your latest transcripts to disk, so they are kept only until ZelmApp quits — it tries "
    "again with the next change";

enum class WriteMode {
    Plain,   // the safe file write, which flushes the staged file before the rename
    Synced,  // the same (kept for the callers that ask for the flush by name)
};

Result<std::filesystem::path> file_path(const App& app);

// Serialises a copy of every row and replaces `target`.
platform::FsStatus write_file(App& app, const std::filesystem::path& target, History& history, WriteMode mode);

// true: written; false: saving is off. The caller holds SAVE_LOCK.
platform::FsResult<bool> write_if_allowed(App& app, const std::filesystem::path& target, History& history,
                                          const PersistHistory& persist, const HistoryUnreadable& unreadable,
                                          WriteMode mode);

// The one ordinary save; false when it failed (logged, and kept for the disk warning).
bool save(App& app);

// Removes history.json and its leftovers while saving is off; the failure
// text (lines joined by "; ") or none. Also stored in HistoryOnDisk.
std::optional<std::string> delete_saved_file(App& app);

// Asks the saver for a save (or saves here when there is none), then tells
// every page. The tail of filing a row, after history::push.
void push_history(App& app);

// Files one row: push, then push_history.
void file_row(App& app, HistoryEntry row);

// Start-up, after the settings load: starts the recordings writer,
// "history-saver" and the statistics' saver, then loads the file (saving on)
// or deletes it (saving off).
void start(App& app);

// Closes the savers' channels and the recordings writer's queue and waits
// for their threads, so clips already handed over are written and every
// change asked to be saved is saved (tests and exit).
void stop_saver(App& app);

// Starts the thread `name`, which runs `save` once for each request; the
// requests made while it saves cost one more save. When the thread cannot
// start, `saver` keeps no sender and logs why under `what`.
void start_saver_thread(App& app, std::string name, std::string_view what, SaverThread& saver,
                        std::function<void()> save);
// Asks `saver` for a save; false when there is none to ask (never started,
// or stopped): the caller then saves where it is.
bool ask_saver(const SaverThread& saver);
// Closes the channel and waits for the thread, which first makes the save
// still asked for.
void stop_saver_thread(SaverThread& saver);

inline constexpr std::string_view HISTORY_CHANGED_EVENT = "zelmapp://history-changed";

}  // namespace zelmapp::history
