// The History store's operations. Each takes the History lock for its whole
// run and does no file work under it (push_history aside, which runs after).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/state.h"
#include "history/text_rules.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::history {

// The smallest "Items to keep"; every path that sets the limit raises a smaller value to it.
inline constexpr uint32_t MIN_CAPACITY = 5;

// A row's recording, by row.
struct ClipRef {
    std::string id;
    std::optional<std::string> audio;
    uint64_t timestamp_ms = 0;
    bool operator==(const ClipRef&) const = default;
};

struct RenameOutcome {
    enum class Kind { NotFound, NotATranscript, Renamed };
    Kind kind = Kind::NotFound;
    std::optional<std::string> name;  // Renamed: as stored (none: the name was removed)
};

// Appends at the back, then evicts from the front beyond the limit unless unlimited.
void push(History& history, HistoryEntry row);

// The recording `clip` was never written: every row naming it loses the
// pointer, and so does a row naming it that is pushed later. True when a
// row here changed (the caller saves and tells the pages).
bool forget_clip(History& history, const std::string& clip);

// Removes the front row, handing its name to the next row of its session
// when that row has none. The caller holds the History lock.
void drop_oldest(History& history);

// The rows as they are now; only the pointers are copied under the lock.
std::vector<RowPtr> snapshot_rows(History& history);
std::vector<HistoryEntry> snapshot_entries(History& history);
std::vector<ClipRef> entries_with_audio(History& history);
// The rows whose id is in `ids`, in History order.
std::vector<ClipRef> select_rows(History& history, const std::set<std::string>& ids);

RenameOutcome rename_row(History& history, const std::string& id, std::string_view name);

// Keeps every row whose id is not in `ids`; answers the ids removed, in History order.
std::vector<std::string> remove_selected_rows(History& history, const std::set<std::string>& ids);

void clear(History& history);
// Replaces every row with `rows` (start-up load), evicting down to the limit.
void replace_rows(History& history, std::vector<HistoryEntry> rows);

// Stores max(count, MIN_CAPACITY) and evicts beyond it unless unlimited; answers the stored limit.
uint32_t set_limit(History& history, uint64_t count);
// Stores the switch; turning it off evicts down to the limit at once.
void set_unlimited(History& history, bool unlimited);

}  // namespace zelmapp::history
