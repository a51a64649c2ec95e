// The guarded save of settings.json. Every change of a persisted setting ends
// in save_and_notify, which writes a fresh snapshot of all settings, refuses
// to overwrite a file this run never read, backs the file up before a rewrite
// could lose something, gives up when the file changes while the save is in
// flight, and tells the windows. A failed save leaves the change in memory;
// the main window's banner says it is not on disk until a save succeeds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class Clock;
}

namespace zelmapp::settings {

struct PersistedSettings;

struct SaveFailure {
    enum class Kind : uint8_t { NoDataDir, Refused, Unreadable, ChangedUnderneath, PreserveFailed, Io, Serialize };
    Kind kind = Kind::Io;
    std::string text;  // PreserveFailed, Io, Serialize: for the diagnostic log only

    // The banner's and the event's sentence.
    std::string_view sentence() const;
    // "Refused", "Io(write settings.json failed: ...)" ...
    std::string describe() const;
};

using SaveResult = std::expected<void, SaveFailure>;

inline constexpr std::string_view SAVE_FAILED_EVENT = "zelmapp://settings-save-failed";
inline constexpr std::string_view SAVE_OK_EVENT = "zelmapp://settings-save-ok";

// The one entry for saving settings: resolves settings.json and saves there.
// Callers change their state object first, release its lock, then call this.
SaveResult save_and_notify(App& app);

// The guarded write of `settings_file`, banner update and announcement
// included, all under the settings save lock.
SaveResult save(App& app, const std::filesystem::path& settings_file);

// The record a save would write now, from the reader handed over with the
// save state (SettingsSaveState::read_record). Changes nothing.
PersistedSettings current_settings(const App& app);

// Emits the failure event (with the sentence) or the success event; answers
// whether the emission went out.
bool announce_save_result(App& app, const SaveFailure* failure);

// The sentence of the last failed save still showing, or none.
std::optional<std::string> get_save_banner(App& app);

// ---- the pieces of the save ----

// Writes `bytes` as a backup beside `settings_file`, named
// "<stem>.<UTC stamp>[-<n>].bak.json", keeps the five newest backups and
// answers the new backup's path.
Result<std::filesystem::path> back_up_file(App& app, const std::filesystem::path& settings_file,
                                           std::string_view bytes);
// The same backup copied from the file itself a piece at a time, for a file
// too large to hold in memory.
Result<std::filesystem::path> back_up_file_streamed(App& app, const std::filesystem::path& settings_file);

// For a backup name of `stem`, the key that sorts backups oldest first; none
// for any other name.
std::optional<std::string> parse_backup_name(std::string_view name, std::string_view stem);

// What a save saw of the file before it built the new content.
struct ObservedFile {
    bool absent = false;
    // Over MAX_SETTINGS_BYTES: `bytes` is empty, and the file is the one seen
    // while its identity, size and modification time all hold.
    bool too_large = false;
    std::string bytes;
    std::optional<platform::FileIdentity> identity;  // none: the query failed
};

// Whether the file is still what the save saw: the same bytes (another
// program writing the very same bytes is no change), or still absent.
bool target_unchanged(platform::Files& files, const std::filesystem::path& target, const ObservedFile& observed);

struct RenameOutcome {
    enum class Kind : uint8_t { Replaced, Abandoned, Failed };
    Kind kind = Kind::Failed;
    platform::FsError error;  // Failed
};

// Renames `staged` over `target`, retrying on 5, 32 and 33 after 2, 4 ... 256
// ms (nine attempts), and abandoning as soon as the target changed (checked
// before every attempt). The staged file is gone afterwards unless it was
// renamed into place.
RenameOutcome rename_with_retry(platform::Files& files, platform::Clock& clock, const std::filesystem::path& staged,
                                const std::filesystem::path& target, const ObservedFile& observed);

}  // namespace zelmapp::settings
