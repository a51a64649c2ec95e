// The notes pad: one Markdown file per note in the notes folder (the vault).
// The file's name comes from the note's title, its content is the body, and
// nothing else is stored. Log lines and sentences name a file only by its
// tag and a note id only by its log tag, never by title, name or path.
//
// Every function may be called from any thread; each takes the locks it
// needs itself unless it says the caller holds one (state.h has the order).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "notes/state.h"
#include "platform/files.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::zelmpad {

inline constexpr const char* LOG = "zelmapp_lib::zelmpad";
inline constexpr std::string_view RENAMED_NOTE_LABEL = "renamed note (notes vault)";
inline constexpr std::string_view LEGACY_NOTES_LABEL = "legacy notes (app data)";
inline constexpr std::string_view LEGACY_FILE = "zelmpad.json";
inline constexpr std::string_view LEGACY_ARCHIVE = "zelmpad.json.migrated";
inline constexpr std::string_view NO_NOTES_FOLDER = "could not resolve the notes folder";
// The largest note file the vault reads: far past what anyone types, and a
// larger file is listed as one that could not be read rather than read whole.
inline constexpr std::size_t MAX_NOTE_BYTES = std::size_t{16} << 20;  // 16 MiB

// ---- the folder and the names (folder.cpp) ----

// The vault folder, created if missing (a failure is one warning; the folder
// is still answered), or none when there is no folder at all.
std::optional<std::filesystem::path> resolve_notes_dir(App& app);
// Appends "label: detail" to the leftovers report and raises its generation.
void record_leftover(App& app, std::string_view label, std::string_view detail);
// The path's file name as text (invalid bytes as U+FFFD), or none.
std::optional<std::string> file_name_text(const std::filesystem::path& path);
// The log tag of file_name_text (of the empty text when there is none).
std::string file_name_tag(const std::filesystem::path& path);
// The file name when it is valid, non-empty text; otherwise none.
std::optional<std::string> exact_file_name(const std::filesystem::path& path);

// ---- the records on the wire (note_json.cpp) ----

nlohmann::ordered_json to_json(const Note& note);
// The listing as get_notes answers it, members in the order of to_json(Note).
std::string listing_text(const VaultListing& listing);
nlohmann::ordered_json to_json(const SaveOutcome& outcome);
nlohmann::ordered_json to_json(const std::optional<NoteRequest>& request);
std::string_view status_text(VaultStatus status);
// A page's (or the older notes file's) note: the five members required,
// delete_failed and pinned optional, others ignored. The error is the reader's text.
Result<Note> note_from_json(const nlohmann::json& value);
Result<NoteRequest> note_request_from_json(const nlohmann::json& value);

// ---- note files (note_files.cpp) ----

// The stem a title gives: invisible format characters (the bidirectional
// controls among them) dropped, forbidden and control characters made spaces,
// white space collapsed, dots cut from the end, at most 80 characters cut
// where no character cluster is split.
std::string filename_stem_from_title(std::string_view title);
// None when `id` is a plain file name this system takes, else the refusal.
std::optional<std::string> check_note_id(platform::Files& files, std::string_view id);

enum class NoteFileTest { IsNoteFile, NotNoteFile, CannotTell };
// Whether the file name's extension is "md" (any case); a leading dot alone is no extension.
bool has_md_extension(const std::filesystem::path& path);
NoteFileTest is_note_file(platform::Files& files, const std::filesystem::path& path);

enum class EntryKind { NoteInVault, Missing, NotANote, CannotTell };
EntryKind examine_entry(platform::Files& files, const std::filesystem::path& vault, const std::filesystem::path& path);

struct NoteResolution {
    enum class Kind { Found, Absent, Refused };
    Kind kind = Kind::Absent;
    std::filesystem::path path;            // Found
    std::optional<NoteIdentity> identity;  // Found through the index: the recorded identity
    std::string sentence;                  // Refused
};
// The caller holds the NotesIndex lock.
NoteResolution resolve_note_file(platform::Files& files, const std::filesystem::path& vault, const NotesIndex& index,
                                 std::string_view id);

enum class LinkCount { OneName, SeveralNames, CannotTell };
LinkCount link_count(platform::Files& files, const std::filesystem::path& path);

// The identity of a file as its metadata tells it: (device, inode), with the
// birth time when there is one at or after the epoch.
std::optional<NoteIdentity> identity_of(const platform::FileMeta& meta);
// Milliseconds since the epoch of a time in nanoseconds; none before the epoch.
std::optional<uint64_t> epoch_ms(int64_t ns);

struct WrittenNote {
    std::filesystem::path path;
};
// The note's previous file, with the identity it was recorded with.
struct PreviousFile {
    std::filesystem::path path;
    std::optional<NoteIdentity> identity;
};
// Writes the note's file under the name its title gives (flushed before it
// is published; a new name is never published over a file that appeared
// meanwhile). A new title first moves the previous file to the new name
// (never onto a file there), then writes the content over it, so the note
// never has two files; a content write that fails moves it back.
Result<WrittenNote> write_note_file(App& app, const std::filesystem::path& vault, const Note& note,
                                    const std::optional<PreviousFile>& previous);
Result<SaveOutcome> save_note(App& app, const Note& note);

// ---- the vault (vault.cpp) ----

// Reads the vault (carrying the older notes file into it first, once).
VaultListing load_vault(App& app);
// The same for a folder already resolved (none: no folder).
VaultListing load_vault_in(App& app, const std::optional<std::filesystem::path>& vault);
// The start-up sweep's loader: reads `vault` and stores the outcome.
void load_vault_at_startup(App& app, const std::filesystem::path& vault);
// Stores a listing's outcome as the vault state.
void store_listing(App& app, VaultListing listing);

}  // namespace zelmapp::zelmpad
