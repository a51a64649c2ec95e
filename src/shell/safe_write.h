// Safe file writing. Every data file is replaced whole: the new content goes
// to a staged file in the folder `.zelmapp-tmp` beside the target (marked as
// ours by a `.zelmapp-owned` file whose content ties it to where it was made)
// and is then renamed over the target, retried for about half a second while
// another program holds the file. A reader sees the old file or the new one,
// never a mixture; a crash leaves at most a staged file for the sweeps.
//
// atomic_write is the one-call form. Writers that need a check of their own
// between the steps (the file on disk is still the one they read, a flush
// before the rename) compose the building blocks below instead, so staging
// folder, marker and staged names are the same for every data file.
// Nothing here takes a lock; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class Clock;
}

namespace zelmapp::lib {

inline constexpr std::string_view STAGING_DIR = ".zelmapp-tmp";
inline constexpr std::string_view OWNED_MARKER = ".zelmapp-owned";

// The code of the write's own refusals (bad target, a link where the staging
// folder should be), in the Windows numbering of platform::fs_code.
inline constexpr int INVALID_INPUT = 87;  // ERROR_INVALID_PARAMETER
// A guarded write found the target changed since it was read (not a Windows code).
inline constexpr int TARGET_CHANGED = 100001;

// Writes `bytes` to a staged file and renames it over `target`. Blocking; may
// sleep up to 510 ms on `clock` while the rename is refused with 5, 32 or 33.
// On failure the target is untouched and the staged file removed (or, when
// even that fails, reported in the log and left for the sweeps). No
// guard against a changed target, no ordering between writers; the staged
// file and then the folder are flushed to disk around the rename.
// Errors carry no path.
platform::FsStatus atomic_write(platform::Files& files, platform::Clock& clock, const std::filesystem::path& target,
                                std::string_view bytes);
platform::FsStatus atomic_write(App& app, const std::filesystem::path& target, std::string_view bytes);

// The same write with the content copied from the file at `from` a piece at
// a time (a large file is never held in memory); `from` must be a regular file.
platform::FsStatus atomic_copy(platform::Files& files, platform::Clock& clock, const std::filesystem::path& target,
                               const std::filesystem::path& from);

// The guarded form for writers that must not lose someone else's change:
// stages `bytes`, then replaces `target` only while it is still the file that
// `read_as` describes (none: there was no file when it was read). A changed
// target is left as it is and the write fails with TARGET_CHANGED. Answers
// the identity of the file just written (none when it cannot be read back),
// to compare against next time.
platform::FsResult<std::optional<platform::FileIdentity>> atomic_write_guarded(
    platform::Files& files, platform::Clock& clock, const std::filesystem::path& target, std::string_view bytes,
    const std::optional<platform::FileIdentity>& read_as);

// ---- building blocks ----

// What a folder's `.zelmapp-tmp` is. Marked, Unmarked and Unconfirmed carry the
// staging folder's path (resolved, except for an Unconfirmed that could not be
// resolved); Missing carries nothing.
struct StagingCheck {
    enum class State { Marked, Unmarked, Unconfirmed, Missing };
    State state = State::Missing;
    std::filesystem::path dir;
};

// Inspects `folder`/.zelmapp-tmp without following links. Errors: a link, a file
// or another non-folder (INVALID_INPUT, "refused: not the plain directory
// ZelmApp creates (a link or a file)"), or "cannot stat the staging directory: ..."
// with the cause's code.
platform::FsResult<StagingCheck> atomic_write_check_staging(platform::Files& files,
                                                            const std::filesystem::path& folder);

// The staging folder of `folder`, created and marked when missing. Marked,
// Unmarked and Unconfirmed folders are all written into: a missing or wrong
// marker only keeps a folder out of the sweeps.
platform::FsResult<std::filesystem::path> atomic_write_staging_dir(platform::Files& files,
                                                                   const std::filesystem::path& folder);

// Writes the marker into `staging_dir`; problems only reach the log.
void atomic_write_mark_owned(platform::Files& files, const std::filesystem::path& staging_dir);

// A staged file for `target` in its staging folder, opened for writing in
// pieces: the writer's content is published with atomic_write_publish (or
// atomic_write_discard'ed) like any staged file, and the sweeps leave it
// alone until then.
struct StagedWriter {
    std::filesystem::path staged;
    std::unique_ptr<platform::FileWriter> writer;
};
platform::FsResult<StagedWriter> atomic_write_open_writer(platform::Files& files, const std::filesystem::path& target);

// A missing staging folder is built with its marker under a name of its own,
// ".zelmapp-tmp.{pid}-{counter}.new", beside where it goes, and renamed into
// place whole; the sweeps remove such a build folder that a crash left.
std::string staging_build_name();
bool is_staging_build_name(std::string_view name);

// The marker's content for a resolved folder path: 64 lower-case hex digits of
// SHA-256 over the path as UTF-8 (unrepresentable characters as U+FFFD).
std::string owned_marker_text(const std::filesystem::path& resolved);

// The staged file name for `target`: "{name}.{pid}-{counter}.tmp"; takes the
// next counter value. None when the target has no file name.
std::optional<std::string> atomic_write_temp_name(const std::filesystem::path& target);

// Creates `staged` as a new file holding `bytes` (a stale file of that name is
// removed and the creation tried once more). From here until
// atomic_write_publish or atomic_write_discard, the sweeps leave it alone.
platform::FsStatus atomic_write_open_staged(platform::Files& files, const std::filesystem::path& staged,
                                            std::string_view bytes);

// What a publish does when the staged file cannot be flushed to disk: the
// data files go on less durably (a warning in the log), while a writer whose
// old file must survive a power cut (a note) fails and keeps the old file.
enum class FlushFailure { Warn, Fail };

// Flushes `staged` to disk, renames it over `target` with the bounded retry
// on 5, 32 and 33, and flushes the target's folder after the rename. A failed
// flush is a warning in the log, never a failed write. On failure discards
// the staged file and answers the last rename error.
platform::FsStatus atomic_write_publish(platform::Files& files, platform::Clock& clock,
                                        const std::filesystem::path& staged, const std::filesystem::path& target);

// The same publish for a writer that must not replace someone else's change:
// before every attempt (the first included) `still_ours` says whether the
// target is still the file the writer read. An error from it ends the
// publish with that error (TARGET_CHANGED for a changed target). On every
// failure the staged file is discarded.
platform::FsStatus atomic_write_publish_guarded(platform::Files& files, platform::Clock& clock,
                                                const std::filesystem::path& staged,
                                                const std::filesystem::path& target,
                                                const std::function<platform::FsStatus()>& still_ours,
                                                FlushFailure on_flush_failure = FlushFailure::Warn);

// Publishes `staged` under `target` only while nothing is there (one
// attempt): flushes it first (a failed flush fails the publish), and the
// target's folder after. ALREADY_EXISTS keeps the staged file, so the writer
// may try another name or discard it; any other failure discards it.
platform::FsStatus atomic_write_publish_new(platform::Files& files, const std::filesystem::path& staged,
                                            const std::filesystem::path& target);

// Removes a staged file after `cause` made its write fail; problems only
// reach the log.
void atomic_write_discard(platform::Files& files, const std::filesystem::path& staged,
                          const platform::FsError& cause);

// Whether `staged_name` is the staged file of a write of this process that is
// still in progress. The sweeps never remove such a file.
bool staging_in_progress(std::string_view staged_name);

// The base name of a staged-file name ("stats.json" for "stats.json.4242-17.tmp"
// and for "stats.json.7.tmp"), or none when the name lacks the pattern.
std::optional<std::string> staged_file_base_name(std::string_view name);

// The program's own data files, by exact name.
bool is_known_data_file(std::string_view name);

// A settings backup's name: "settings.{stamp}.bak.json" (see is_file_stamp).
bool is_settings_backup_name(std::string_view name);

// Every file name of the program's own that is not a note, a recording or an
// update file: the data files, the settings backups, the damaged statistics
// copy, the log salt and the diagnostic log.
bool is_own_fixed_name(std::string_view name);

// How a log line names a staged file: the full staged name for one of the
// program's own fixed names, otherwise "a staging copy of note #xxxxxxxx in
// .zelmapp-tmp".
std::string known_data_file(std::string_view full_name, std::string_view base_name);
// The same from the staged name alone (not valid text: the empty name).
std::string staged_shown_name(std::string_view staged_name);

// Where this process's staging counter starts: the last 8 bytes of a fresh
// version-4 UUID, big-endian.
uint64_t staging_counter_seed();

}  // namespace zelmapp::lib
