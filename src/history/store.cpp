/*
 * Holds the rows as a queue of shared entries, oldest at the front, with every public operation
 * except drop_oldest taking the History lock itself. A stored entry is never edited in place: a
 * change copies it, edits the copy and swaps the pointer, so a snapshot taken earlier stays
 * readable after the lock is released. Adding, loading and both limit setters end in the same
 * eviction, which drops from the front. forget_clip and push also share the set of unwritten
 * clips, so either may come first.
 */
#include "history/store.h"

#include <algorithm>

namespace zelmapp::history {
namespace {

// The caller must hold the lock. Going through drop_oldest keeps the name handover for every
// evicted row: 7 rows with a limit of 5 make two drops.
void evict_beyond_limit(History& history) {
    if (history.unlimited) return;
    while (history.rows.size() > history.limit) drop_oldest(history);
}

ClipRef clip_ref(const HistoryEntry& row) { return ClipRef{row.id, row.audio, row.timestamp_ms}; }

}  // namespace

void drop_oldest(History& history) {
    if (history.rows.empty()) return;
    RowPtr gone = std::move(history.rows.front());
    history.rows.pop_front();
    // Without both a name and a session there is nothing to hand on.
    if (!gone->name || !gone->session) return;
    for (auto& row : history.rows) {
        if (row->session == gone->session) {
            // Only the first remaining row of the session is considered; if it already has a name,
            // that one stays and the search ends.
            if (!row->name) {
                auto named = std::make_shared<HistoryEntry>(*row);
                named->name = gone->name;
                row = std::move(named);
            }
            return;
        }
    }
}

void push(History& history, HistoryEntry row) {
    std::lock_guard lock(history.mu);
    // Covers a forget_clip that ran before this row arrived. The erase uses the mark up and tells
    // in the same step whether there was one.
    if (row.audio && history.unwritten_clips.erase(*row.audio) > 0) row.audio.reset();
    auto shared = std::make_shared<const HistoryEntry>(std::move(row));
    history.rows.push_back(std::move(shared));
    evict_beyond_limit(history);
}

bool forget_clip(History& history, const std::string& clip) {
    std::lock_guard lock(history.mu);
    bool changed = false;
    for (auto& row : history.rows) {
        if (row->audio != clip) continue;
        auto without = std::make_shared<HistoryEntry>(*row);
        without->audio.reset();
        row = std::move(without);
        changed = true;
    }
    // No row names the clip yet, so it is remembered for the push still to come.
    if (!changed) history.unwritten_clips.insert(clip);
    return changed;
}

std::vector<RowPtr> snapshot_rows(History& history) {
    std::lock_guard lock(history.mu);
    return {history.rows.begin(), history.rows.end()};
}

std::vector<HistoryEntry> snapshot_entries(History& history) {
    std::vector<HistoryEntry> out;
    // The lock is already released here; the copied pointers keep the entries alive while their
    // text is copied.
    for (const auto& row : snapshot_rows(history)) out.push_back(*row);
    return out;
}

std::vector<ClipRef> entries_with_audio(History& history) {
    std::lock_guard lock(history.mu);
    std::vector<ClipRef> out;
    for (const auto& row : history.rows)
        if (row->audio) out.push_back(clip_ref(*row));
    return out;
}

std::vector<ClipRef> select_rows(History& history, const std::set<std::string>& ids) {
    std::lock_guard lock(history.mu);
    std::vector<ClipRef> out;
    for (const auto& row : history.rows)
        if (ids.contains(row->id)) out.push_back(clip_ref(*row));
    return out;
}

RenameOutcome rename_row(History& history, const std::string& id, std::string_view name) {
    std::lock_guard lock(history.mu);
    auto it = std::find_if(history.rows.begin(), history.rows.end(), [&](const auto& r) { return r->id == id; });
    if (it == history.rows.end()) return {RenameOutcome::Kind::NotFound, std::nullopt};
    if ((*it)->type == EntryKind::Error) return {RenameOutcome::Kind::NotATranscript, std::nullopt};
    auto renamed = std::make_shared<HistoryEntry>(**it);
    // A name with nothing left after normalizing becomes none, so renaming to blanks removes the
    // name.
    renamed->name = normalize_name(name);
    *it = renamed;
    return {RenameOutcome::Kind::Renamed, renamed->name};
}

std::vector<std::string> remove_selected_rows(History& history, const std::set<std::string>& ids) {
    std::lock_guard lock(history.mu);
    std::vector<std::string> removed;
    std::deque<RowPtr> kept;
    for (auto& row : history.rows) {
        if (ids.contains(row->id)) removed.push_back(row->id);
        else kept.push_back(std::move(row));
    }
    // The old queue now holds moved-from pointers, so it must be replaced before the lock is
    // released.
    history.rows = std::move(kept);
    return removed;
}

void clear(History& history) {
    std::lock_guard lock(history.mu);
    history.rows.clear();
}

void replace_rows(History& history, std::vector<HistoryEntry> rows) {
    std::deque<RowPtr> shared;
    // Built before locking, so other threads don't wait for the allocations.
    for (auto& row : rows) shared.push_back(std::make_shared<const HistoryEntry>(std::move(row)));
    std::lock_guard lock(history.mu);
    history.rows = std::move(shared);
    evict_beyond_limit(history);
}

uint32_t set_limit(History& history, uint64_t count) {
    std::lock_guard lock(history.mu);
    // Clamped while still 64 bits wide: 3 becomes 5, and 4294967296 becomes 4294967295, where a
    // bare cast would give 0.
    history.limit = static_cast<uint32_t>(std::clamp<uint64_t>(count, MIN_CAPACITY, UINT32_MAX));
    evict_beyond_limit(history);
    return history.limit;
}

void set_unlimited(History& history, bool unlimited) {
    std::lock_guard lock(history.mu);
    history.unlimited = unlimited;
    evict_beyond_limit(history);
}

}  // namespace zelmapp::history
