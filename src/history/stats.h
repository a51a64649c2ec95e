// Usage statistics: counters only, never text. Loaded once at start, grown
// after every delivered dictation, kept in stats.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "history/state.h"

namespace zelmapp {
struct App;
struct StatsState;
}  // namespace zelmapp

namespace zelmapp::stats {

inline constexpr std::string_view FILE_NAME = "stats.json";
// Where the bytes of a stats.json that did not parse are kept before it is replaced.
inline constexpr std::string_view DAMAGED_COPY_NAME = "stats.damaged.json";
inline constexpr std::size_t MAX_DAYS = 366;
// The most stats.json may hold: a full year of days is a few tens of
// kilobytes, so a larger file is not statistics and is left alone unread.
inline constexpr std::size_t MAX_STATS_BYTES = std::size_t{1} << 20;  // 1 MiB

// Pieces between runs of white space that hold a letter or a digit.
uint64_t count_words(std::string_view text);

std::optional<std::filesystem::path> file_path(const App& app);

// The file's text: 2-space pretty JSON, keys in their fixed order.
std::string serialize(const StatsData& data);
// Strict: duplicate keys, wrong types and trailing text fail; unknown keys are skipped.
Result<StatsData> parse(std::string_view text);

// Start-up: fills StatsState from the file. Only a missing file is a first run.
void load(App& app);

// The thread that writes stats.json: a change is counted in memory where it
// is made and written by this thread, the changes made during one of its
// writes together in its next. Without it (not started, or stopped) a change
// is written where it is made.
inline constexpr std::string_view SAVER_THREAD = "stats-saver";
void start_saver(App& app);
// Waits for the saver after its last write: every change made before is on disk.
void stop_saver(App& app);
// Writes what is counted now unless it is on disk already (the end's last
// save when the saver may still be at work).
void flush(App& app);

// What a delivery hands over: counts only.
struct FixCounts {
    uint64_t fillers_removed = 0;
    uint64_t backtracks_applied = 0;
    uint64_t replacements = 0;
    uint64_t snippets = 0;
};

// After each delivered dictation: counts it (nothing when no word or off)
// and has it saved; the count is in memory when this returns.
void record_delivery(App& app, uint64_t session_id, uint64_t words, uint64_t dictation_ms, const FixCounts& fixes);

// A counted dictation whose session ended delivered: the delivered count
// after it, or none when the session was never counted (no word, or off).
std::optional<uint64_t> record_delivered_session(App& app, uint64_t session_id);

// Writes a snapshot of `generation` unless something newer is already on disk.
void save(App& app, const StatsData& snapshot, uint64_t generation);

// The get_stats reply.
nlohmann::ordered_json report(App& app);
std::optional<uint64_t> pending_milestone(uint64_t total_words, uint64_t acknowledged);
int64_t time_saved_ms(uint64_t total_words, uint32_t baseline_wpm, uint64_t dictation_ms);

void reset(App& app);
void acknowledge_milestone(App& app, uint64_t milestone);

}  // namespace zelmapp::stats
