// Shared state objects of the history, the recordings and the statistics.
//
// Lock order: the history save lock before `History`; `History` is held only
// to copy or change rows, never during file work. In `Recordings` the writer
// lock may be held while the clips lock is taken, never the reverse, and no
// recordings lock is held while `History` is locked or the disk is touched.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelmapp {

inline constexpr uint32_t HISTORY_DEFAULT_LIMIT = 200;

// One dictation as kept in history.json. Its fields arrive with the history store.
struct HistoryEntry {};

// The dictation history: rows oldest first, the row limit and the no-limit switch.
struct History {
    History() { rows.reserve(HISTORY_DEFAULT_LIMIT); }

    std::mutex mu;
    std::vector<HistoryEntry> rows;
    uint32_t limit = HISTORY_DEFAULT_LIMIT;
    bool unlimited = false;
};

// Keep the history on disk after quit. Off until the start-up loader reads
// the setting, so nothing is written before the user's choice is known.
struct PersistHistory {
    std::atomic<bool> enabled{false};
};

// Says that transcripts are still on disk although persistence is off.
struct HistoryOnDisk {
    std::mutex mu;
    std::optional<std::string> warning;
};

// The saved history file could not be read at start; saves are refused while
// set, so an unreadable file is never overwritten with a partial history.
struct HistoryUnreadable {
    std::atomic<bool> unreadable{false};
};

// The sending side of the recordings writer's queue, made by the setup step.
class RecordingsWriter;

// The recordings writer's queue and the clips in hand, each behind its own
// lock, and the saving switch (settings key save_recordings).
struct Recordings {
    std::mutex writer_mu;
    std::shared_ptr<RecordingsWriter> writer;  // none: no clip can be written in this run

    std::mutex clips_mu;
    std::set<std::string> in_flight;  // ids of clips queued or being written
    uint64_t dropped = 0;             // clips dropped this run because the queue was full

    std::atomic<bool> saving{true};
};

// The content of stats.json.
struct StatsData {
    uint64_t total_words = 0;
    uint64_t total_sessions = 0;
    uint64_t total_dictation_ms = 0;
    std::map<std::string, uint64_t> per_day;  // local date "YYYY-MM-DD" -> words
    std::optional<int64_t> first_recorded_ms;
    uint64_t acknowledged_word_milestone = 0;
    uint64_t total_fixes = 0;
};

}  // namespace zelmapp
