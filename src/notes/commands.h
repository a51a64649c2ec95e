// The bodies of the notes pad's commands that other rooms call too: saving a
// note (History's "Save as note"), moving the vault (the folder picker) and
// opening the notes window (the pill and the tray).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "notes/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

// The rejection codes of moving the vault; the page turns each into its own sentence.
inline constexpr std::string_view NOTES_DIR_UNUSABLE = "notes_dir_unusable";
inline constexpr std::string_view NOTES_DIR_IS_APP_DATA = "notes_dir_is_app_data";
inline constexpr std::string_view NOTES_DIR_UNCHECKABLE = "notes_dir_uncheckable";
inline constexpr std::string_view NOTES_DIR_PICKER_FAILED = "notes_dir_picker_failed";
inline constexpr std::string_view NOTES_DIR_PARTIAL_COPY = "notes_dir_partial_copy";

inline constexpr const char* NOTE_DELETED_EVENT = "zelmapp://note-deleted";
inline constexpr const char* OPEN_NOTE_EVENT = "zelmapp://open-note";
inline constexpr std::string_view NOTES_WINDOW = "notes";

// Any thread. Saves through the vault and keeps the cached list current.
Result<SaveOutcome> save_note_inner(App& app, const Note& note);

// Any thread. Moves the vault to `path` (none or blank: the default folder)
// and carries the notes; answers the folders record or a code.
Result<nlohmann::ordered_json> set_notes_dir_inner(App& app, std::optional<std::string> path);

// Main thread. Brings the notes window on screen and queues `request` for its page.
Status open_notes_window_inner(App& app, std::optional<NoteRequest> request);

}  // namespace zelmapp::commands
