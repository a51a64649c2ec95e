// Deleting many recordings or rows at once, and planning a clean-up of the
// recordings before anything is deleted. A recording always goes before the
// text that points at it; a row whose recording survives keeps its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "history/store.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class Files;
}

namespace zelmapp::history_bulk {

inline constexpr std::string_view NO_FOLDER =
    "ZelmApp couldn't work out where your recordings are kept, so it won't guess what this would delete. Nothing "
    "has been deleted.";
inline constexpr std::string_view NOT_ALL_LISTED =
    "ZelmApp couldn't list all your recordings, so it won't guess what this would delete. Nothing has been deleted.";
inline constexpr std::string_view STILL_BEING_SAVED = "this recording is still being saved — try again in a moment";
inline constexpr std::string_view TASK_FAILED =
    "ZelmApp could not finish that, so it cannot say what was deleted. Try again.";

// ---- clean-up planner ----

struct CleanupScope {
    enum class Kind { All, OlderThan, UnderSize };
    Kind kind = Kind::All;
    uint64_t age_ms = 0;        // OlderThan
    uint64_t target_bytes = 0;  // UnderSize
};

// The scope as the page sends it ({kind, age | target}); the reader's error text otherwise.
Result<CleanupScope> decode_scope(const nlohmann::json& value);

struct CleanupItem {
    std::string entry_id;
    uint64_t timestamp_ms = 0;
    uint64_t bytes = 0;
    bool operator==(const CleanupItem&) const = default;
};

struct Counted {
    uint64_t count = 0;
    uint64_t bytes = 0;
    bool operator==(const Counted&) const = default;
};

struct CleanupReady {
    std::vector<CleanupItem> items;  // newest first
    uint64_t bytes = 0;
    std::optional<uint64_t> cutoff_ms;
    Counted others;
    std::optional<uint64_t> after_bytes;
    bool after_is_floor = false;
    Counted left_out;
    bool operator==(const CleanupReady&) const = default;
};

struct CleanupRefused {
    std::string reason;
    bool operator==(const CleanupRefused&) const = default;
};

using CleanupPreview = std::variant<CleanupReady, CleanupRefused>;

// What `scope` would delete: rows are {entry_id, clip id, timestamp_ms} of the
// rows with a recording, oldest first. Reads the disk, changes nothing.
CleanupPreview cleanup_preview_at(platform::Files& files, const std::optional<std::filesystem::path>& data_dir,
                                  const std::vector<history::ClipRef>& rows, const CleanupScope& scope,
                                  uint64_t now_ms);

// The command's work: the rows, the clock and the data folder, then the planner.
CleanupPreview preview_recordings_cleanup(App& app, const CleanupScope& scope);

nlohmann::ordered_json to_json(const CleanupPreview& preview);

// ---- bulk deletion ----

struct BulkFailure {
    std::string entry_id;
    std::string reason;
    bool operator==(const BulkFailure&) const = default;
};

struct BulkReport {
    uint64_t entries_deleted = 0;
    uint64_t recordings_deleted = 0;
    uint64_t bytes_deleted = 0;
    uint64_t unknown_size = 0;
    std::vector<BulkFailure> failed;
    std::optional<std::string> history_file;
    bool operator==(const BulkReport&) const = default;
};

nlohmann::ordered_json to_json(const BulkReport& report);

// Delete: each row's recording, then the text of the rows whose recording is gone.
BulkReport delete_history_entries(App& app, const std::vector<std::string>& ids);
// Delete recordings only: the rows stay.
BulkReport delete_selected_recordings(App& app, const std::vector<std::string>& ids);

}  // namespace zelmapp::history_bulk

namespace zelmapp::recordings {

// Deletes the recordings of `rows` in order from `store` (none: the data
// folder could not be named); fills the recording half of the report.
history_bulk::BulkReport delete_for_rows(App& app, const std::optional<std::filesystem::path>& store,
                                         const std::vector<history::ClipRef>& rows);

}  // namespace zelmapp::recordings
