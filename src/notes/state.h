// Shared state objects and records of the notes pad.
//
// Lock order: `NotesIndex` before `PinnedNotes` is the only nesting (a pin is
// set while the index is held). Every other lock here is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelmapp {

// Which note the notes window is to open: an existing one by id, or a new one.
struct NoteRequest {
    enum class Kind : uint8_t { Existing, New };
    Kind kind = Kind::New;
    std::string id;  // for Existing
    bool operator==(const NoteRequest&) const = default;
};

// One Markdown note file. `title` is always the stem of the file's name in
// what the core answers; `delete_failed` and `pinned` are the core's own.
struct Note {
    std::string id;
    std::string title;
    std::string body;
    uint64_t created_ms = 0;
    uint64_t updated_ms = 0;
    bool delete_failed = false;
    bool pinned = false;
    bool operator==(const Note&) const = default;
};

enum class VaultStatus : uint8_t { NotYetLoaded, Ready, ReadFailed };

// Tells whether the file at a recorded path is still the one recorded: the
// file's (device, inode), and its birth time where the file system keeps one
// (a birth time alone can miss a file replaced within one clock tick).
struct NoteIdentity {
    bool has_birth = false;
    uint64_t birth_ms = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const NoteIdentity&) const = default;
};

// Two identities agree when either is unknown, or when they name the same
// file and, where both have a birth time, the same birth time.
inline bool identities_agree(const std::optional<NoteIdentity>& a, const std::optional<NoteIdentity>& b) {
    if (!a || !b) return true;
    if (a->device != b->device || a->inode != b->inode) return false;
    return !a->has_birth || !b->has_birth || a->birth_ms == b->birth_ms;
}

// Where a note lives on disk.
struct NoteFileEntry {
    std::filesystem::path path;
    std::optional<NoteIdentity> identity;
};

// One read of the vault. `entries` stands beside `notes`, position for
// position; `seen` holds every path of the folder when the read is
// authoritative. Neither is sent to a page.
struct VaultListing {
    std::vector<Note> notes;
    uint64_t skipped = 0;
    bool authoritative = false;
    std::vector<std::string> unresolved;
    bool containment_checked = true;
    VaultStatus status = VaultStatus::NotYetLoaded;

    std::vector<NoteFileEntry> entries;
    std::vector<std::filesystem::path> seen;
};

// The answer of a save: the note as written, and a sentence for the user when
// its text is safe on the disk but something was left wrong.
struct SaveOutcome {
    Note note;
    std::optional<std::string> warning;
};

// The vault as last known: before the first read, a list, or a failed read.
struct VaultState {
    VaultStatus status = VaultStatus::NotYetLoaded;
    std::vector<Note> notes;  // Ready only
};

// Whether the notes window holds text that is not on disk yet (a dirty note,
// a save queued or running), as its page last reported. Hiding the window
// keeps that text, so whatever would end the program must ask here first.
struct NotesUnsaved {
    std::atomic<bool> unsaved{false};
};

// The note the notes window is to open next.
struct PendingNote {
    std::mutex mu;
    std::optional<NoteRequest> request;
};

// The vault's status and its loaded notes. `sweep_pending` is set while the
// start-up sweep thread is on its way to the first read: only then does
// get_notes answer "not yet loaded" instead of reading the folder itself.
struct Zelmpad {
    std::mutex mu;
    VaultState state;
    bool sweep_pending = false;
    // What the last "loaded" line said (folder, notes, skipped): every page
    // that shows notes reads the folder, and a read that found the same says
    // so only at debug level.
    std::optional<std::tuple<std::filesystem::path, std::size_t, uint64_t>> logged_listing;
};

// The chosen notes folder (settings key notes_dir); none is the default
// folder "notes" in the data folder.
struct NotesDir {
    std::mutex mu;
    std::optional<std::string> dir;
};

// The notes by id, with their files; rebuilt by each read of the vault.
struct NotesIndex {
    std::mutex mu;
    std::map<std::string, NoteFileEntry> by_id;
};

// What a file's metadata said when its note was read. The same stamp at the
// next read means the same bytes: a write moves the change time, which no
// program can set back, and a replacement brings another (device, inode).
struct NoteFileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool has_birth = false;
    int64_t birth_ns = 0;
    bool operator==(const NoteFileStamp&) const = default;
};

// The notes as the last read of the vault took them from their files, by
// path, each with its file's stamp then: a read of the vault reads again only
// the files whose stamp moved. Holds only the files of the last read (a copy
// of their text, as the vault state holds another).
struct NoteReadCache {
    struct Entry {
        NoteFileStamp stamp;
        Note note;
        std::optional<NoteIdentity> identity;
    };
    std::mutex mu;
    std::unordered_map<std::string, Entry> by_path;
};

// Ids of the notes whose file deletion is still owed.
struct FailedNoteDeletions {
    std::mutex mu;
    std::set<std::string> ids;
};

// File names of the pinned notes.
struct PinnedNotes {
    std::mutex mu;
    std::set<std::string> files;
};

}  // namespace zelmapp
