// Shared state objects of the history, the recordings and the statistics.
//
// Lock order: the history save lock before `History`; `History` is held only
// to copy or change rows, never during file work. In `Recordings` the writer
// lock may be held while the clips lock is taken, never the reverse, and no
// recordings lock is held while `History` is locked or the disk is touched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/entry.h"
#include "settings/values.h"

namespace zelmapp::platform {
class ThreadHandle;
}

namespace zelmapp {

// One stored row. Rows are never changed in place: a change replaces the
// pointer, so a copy of the list taken under the lock is a consistent
// snapshot that costs one pointer per row.
using RowPtr = std::shared_ptr<const HistoryEntry>;

// The dictation history: rows oldest first, the row limit and the no-limit switch.
struct History {
    std::mutex mu;
    std::deque<RowPtr> rows;
    uint32_t limit = HISTORY_DEFAULT_LIMIT;
    bool unlimited = false;
    // Recordings whose file could not be written, for a row filed after the
    // write already failed: such a row is pushed without its pointer.
    std::set<std::string> unwritten_clips;

    // Each row's text in the pages' list, written once: a row is never changed
    // in place, so its text stands while it does. Only the rows of the last
    // list asked for are kept, each with its pointer, so no address is reused
    // while it names a text. Its own lock, taken after `mu` is let go.
    std::mutex view_texts_mu;
    std::unordered_map<const HistoryEntry*, std::pair<RowPtr, std::string>> view_texts;

    // Removes the row with this id; whether one left.
    bool remove(const std::string& id) {
        std::lock_guard lock(mu);
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            if ((*it)->id == id) {
                rows.erase(it);
                return true;
            }
        }
        return false;
    }
};

// Keep the history on disk after quit. Off until the start-up loader reads
// the setting, so nothing is written before the user's choice is known.
struct PersistHistory {
    std::atomic<bool> enabled{false};
};

// Says that transcripts are still on disk although persistence is off, and
// why the last ordinary save failed (a sentence without a path; none after a
// good save), so the pages never claim the transcripts are saved when not.
struct HistoryOnDisk {
    std::mutex mu;
    std::optional<std::string> warning;
    std::optional<std::string> last_save_failure;
};

// The save-request channel of a saver thread: one request waits at most,
// since the save it runs takes its copy only when it starts.
struct SaveRequests {
    std::mutex mu;
    std::condition_variable cv;
    bool pending = false;
    bool closed = false;  // the saver has gone: save where the request is made
};

// A saver thread and the sending side of its channel; no sender when the
// thread could not be started.
struct SaverThread {
    std::shared_ptr<SaveRequests> sender;
    std::shared_ptr<platform::ThreadHandle> thread;
};

// "history-saver". Registered by the start-up step that starts it.
struct HistorySaver : SaverThread {};

// The saved history file could not be read at start; saves are refused while
// set, so an unreadable file is never overwritten with a partial history.
struct HistoryUnreadable {
    std::atomic<bool> unreadable{false};
};

namespace recordings {
class ClipQueue;
}

// The recordings writer's queue and the clips in hand, each behind its own
// lock, and the saving switch (settings key save_recordings).
struct Recordings {
    std::mutex writer_mu;
    std::shared_ptr<recordings::ClipQueue> writer;  // the sending side; none: no clip can be written in this run
    std::shared_ptr<platform::ThreadHandle> writer_thread;
    std::atomic<bool> writer_dead{false};  // a hand-over found no writer; stays raised for the run

    std::mutex clips_mu;
    std::set<std::string> in_flight;  // ids of clips queued or being written
    std::condition_variable_any in_flight_changed;  // notified, under clips_mu, when an id leaves in_flight
    uint64_t dropped = 0;             // clips not handed over this run

    std::atomic<bool> saving{true};
};

// How stats.json reaches the disk. Saves run one at a time and carry the
// generation of their snapshot, so an older snapshot never lands after a
// newer one, and one taken before a reset never brings the old counters back.
struct StatsDisk {
    enum class Found { Nothing, Loaded, Unreadable, Damaged };

    std::mutex save_mu;             // held around every write or deletion of stats.json
    std::atomic<uint64_t> generation{0};  // raised under StatsState::mu with every change
    uint64_t written = 0;           // under save_mu: the newest generation on disk (or deleted)
    // What start-up found. Unreadable: the file is never written over this
    // run. Damaged: its bytes are copied aside before the first save.
    Found found = Found::Nothing;   // under save_mu after start-up
    std::string damaged_bytes;      // under save_mu: Damaged until copied aside
    // "stats-saver": a change is counted in memory at once and written here,
    // off the thread that counted it (a dictation's words never wait for it).
    SaverThread saver;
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
    // Dictations whose every word reached the target; the keycaps' switch-off
    // counts these, since a counted dictation may still have ended not typed.
    uint64_t delivered_sessions = 0;
    bool operator==(const StatsData&) const = default;
};

// The statistics record of stats.json with its two settings.
struct StatsState {
    std::mutex mu;
    StatsData data;
    bool enabled = true;
    uint32_t typing_baseline_wpm = 40;
    std::atomic<uint64_t> last_counted_session{0};  // only ever raised
    StatsDisk disk;
};

}  // namespace zelmapp
