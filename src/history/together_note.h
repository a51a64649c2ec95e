// History rows saved together as one text: which rows count, how the rows
// of one dictation are joined, and how several dictations share one note.
// Used by rendering a prompt around chosen rows and by saving rows as notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/state.h"

namespace zelmapp::history {

// One stored row, reduced to what assembling needs.
struct NoteRow {
    std::string id;
    std::string text;
    std::optional<std::string> name;
    std::optional<std::string> session;
    int64_t timestamp_ms = 0;
    bool eligible = false;  // a transcription row
    bool unheard = false;   // its words were not typed because no speech was heard
};

// The rows of History, oldest first; take them under the History lock.
std::vector<NoteRow> note_rows(const std::vector<HistoryEntry>& entries);

// The rows that go into one part of a note.
struct HistoryRun {
    std::string body;
    std::vector<std::string> ids;
    std::optional<std::string> name;  // only when the run holds its whole dictation
    int64_t first_time = 0;
};

// One note to write: its runs, the body they make, and every row id in it.
struct NewNote {
    std::vector<HistoryRun> runs;
    std::string body;
    std::vector<std::string> rows;
};

struct AssembledNotes {
    std::vector<NewNote> notes;
    std::size_t left_out = 0;  // asked-for ids that name no transcription row
};

// The eligible rows named by `ids`, in History order, as one note
// (`together`) or a note per row.
AssembledNotes assemble_notes(const std::vector<NoteRow>& rows, const std::vector<std::string>& ids, bool together);

}  // namespace zelmapp::history
