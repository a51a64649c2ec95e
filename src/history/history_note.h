// History rows saved as notes of the notes pad: the title and the date line
// of each new note, and the save of them all through the notes pad's own save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/together_note.h"
#include <nlohmann/json.hpp>

#include "notes/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::history {

// A note ready to write: its title (never empty), its body and its rows.
struct RenderedNote {
    std::string title;
    std::string body;
    std::vector<std::string> rows;
};

struct RenderedNotes {
    std::vector<RenderedNote> notes;
    std::size_t left_out = 0;
};

// "5 Mar 2026, 14.07" in local time (English months), or "at an unknown time".
std::string note_date_line(int64_t timestamp_ms);

// The title a new note of these runs takes: the first run's name, else words
// from its body, else "Dictation " and the date line; each passed through
// the notes pad's title-to-file-name rule and used when that leaves text.
std::string note_title(const NewNote& note);

// The notes the asked-for rows make, in History order.
RenderedNotes render_notes(const std::vector<NoteRow>& rows, const std::vector<std::string>& ids, bool together);

// The notes pad's note for one rendered note: a fresh id, created and
// updated now, not pinned.
Note new_note(App& app, const RenderedNote& rendered);

struct SavedNote {
    std::string id;
    std::string title;
    std::vector<std::string> rows;
};

struct NoteSaveReply {
    std::vector<SavedNote> saved;
    std::vector<std::string> failed_rows;
    std::size_t failed = 0;
    std::size_t left_out = 0;
};

// Any thread but the main one (it writes files). Copies History, renders
// the notes and saves each; a refused note is counted, the others still
// saved. Sends `zelmapp://vault-loaded` when at least one was saved.
NoteSaveReply save_history_as_notes(App& app, const std::vector<std::string>& ids, bool together);

nlohmann::ordered_json to_json(const NoteSaveReply& reply);

}  // namespace zelmapp::history
