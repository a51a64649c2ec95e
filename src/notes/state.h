// Shared state objects of the notes pad.
//
// Lock order: `NotesIndex` before `PinnedNotes` is the only nesting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelmapp {

// Which note the notes window is to open: an existing one by id, or a new one.
struct NoteRequest {
    enum class Kind : uint8_t { Existing, New };
    Kind kind = Kind::New;
    std::string id;  // for Existing
};

// One Markdown note file.
struct Note {
    std::string id;
    std::string title;
    std::string body;
    int64_t created_ms = 0;
    int64_t updated_ms = 0;
    bool delete_failed = false;
    bool pinned = false;
};

enum class VaultStatus : uint8_t { NotYetLoaded, Ready, ReadFailed };

// Where a note lives on disk.
struct NoteFileEntry {
    std::filesystem::path path;
};

// The note the notes window is to open next.
struct PendingNote {
    std::mutex mu;
    std::optional<NoteRequest> request;
};

// The vault's status and its loaded notes.
struct Zelmpad {
    std::mutex mu;
    VaultStatus status = VaultStatus::NotYetLoaded;
    std::vector<Note> notes;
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
