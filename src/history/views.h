// What pages see of History: the row view (no provenance, no heard words),
// the heard view for the one panel that shows it, and the disk warning.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::history {

// The rows as the page's list reads them, oldest first.
nlohmann::ordered_json snapshot_views(History& history);
// The same list as compact JSON text, byte for byte `snapshot_views(history).dump()`,
// with the text of every row already written for an earlier list taken from
// `history.view_texts`. Throws what the dump throws (a row that is not UTF-8).
std::string snapshot_views_text(History& history);
nlohmann::ordered_json entry_view(const HistoryEntry& row);

// {id, heard, fillers?, backtracks?} for each transcription row with heard text.
nlohmann::ordered_json heard_views(History& history);

// The held unreadable file, else what deleting the file left, else the
// last save failure while saving is on; none when all is well.
std::optional<std::string> disk_warning(App& app);

}  // namespace zelmapp::history
