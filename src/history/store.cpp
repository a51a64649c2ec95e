#include "history/store.h"

#include <algorithm>

namespace zelmapp::history {
namespace {

void evict_beyond_limit(History& history) {
    if (history.unlimited) return;
    while (history.rows.size() > history.limit) drop_oldest(history);
}

ClipRef clip_ref(const HistoryEntry& row) { return ClipRef{row.id, row.audio, row.timestamp_ms}; }

}  // namespace

void drop_oldest(History& history) {
    if (history.rows.empty()) return;
    HistoryEntry gone = std::move(history.rows.front());
    history.rows.pop_front();
    if (!gone.name || !gone.session) return;
    for (auto& row : history.rows) {
        if (row.session == gone.session) {
            if (!row.name) row.name = std::move(gone.name);
            return;
        }
    }
}

void push(History& history, HistoryEntry row) {
    std::lock_guard lock(history.mu);
    history.rows.push_back(std::move(row));
    evict_beyond_limit(history);
}

std::vector<HistoryEntry> snapshot_entries(History& history) {
    std::lock_guard lock(history.mu);
    return {history.rows.begin(), history.rows.end()};
}

std::vector<ClipRef> entries_with_audio(History& history) {
    std::lock_guard lock(history.mu);
    std::vector<ClipRef> out;
    for (const auto& row : history.rows)
        if (row.audio) out.push_back(clip_ref(row));
    return out;
}

std::vector<ClipRef> select_rows(History& history, const std::set<std::string>& ids) {
    std::lock_guard lock(history.mu);
    std::vector<ClipRef> out;
    for (const auto& row : history.rows)
        if (ids.contains(row.id)) out.push_back(clip_ref(row));
    return out;
}

RenameOutcome rename_row(History& history, const std::string& id, std::string_view name) {
    std::lock_guard lock(history.mu);
    auto it = std::find_if(history.rows.begin(), history.rows.end(), [&](const auto& r) { return r.id == id; });
    if (it == history.rows.end()) return {RenameOutcome::Kind::NotFound, std::nullopt};
    if (it->type == EntryKind::Error) return {RenameOutcome::Kind::NotATranscript, std::nullopt};
    it->name = normalize_name(name);
    return {RenameOutcome::Kind::Renamed, it->name};
}

std::vector<std::string> remove_selected_rows(History& history, const std::set<std::string>& ids) {
    std::lock_guard lock(history.mu);
    std::vector<std::string> removed;
    std::deque<HistoryEntry> kept;
    for (auto& row : history.rows) {
        if (ids.contains(row.id)) removed.push_back(row.id);
        else kept.push_back(std::move(row));
    }
    history.rows = std::move(kept);
    return removed;
}

void clear(History& history) {
    std::lock_guard lock(history.mu);
    history.rows.clear();
}

void replace_rows(History& history, std::vector<HistoryEntry> rows) {
    std::lock_guard lock(history.mu);
    history.rows.clear();
    for (auto& row : rows) history.rows.push_back(std::move(row));
    evict_beyond_limit(history);
}

uint32_t set_limit(History& history, uint64_t count) {
    std::lock_guard lock(history.mu);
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
