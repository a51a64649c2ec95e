/*
 * Turns History rows into the JSON that pages show. A snapshot of shared rows is taken first and
 * entry_view builds one object per row, with fixes_json filling in the record of corrections.
 * snapshot_views_text joins the same objects as text and keeps the texts in history.view_texts
 * under view_texts_mu, so that a later list dumps just the rows it has not met. heard_views and
 * disk_warning stand apart from that cache.
 */
#include "history/views.h"

#include "history/file_format.h"
#include "history/persist.h"
#include "history/store.h"
#include "shell/app.h"

namespace zelmapp::history {
namespace {

using ojson = nlohmann::ordered_json;

// A key is written only when there is something to tell, so a missing key means zero, false or an
// empty list.
ojson fixes_json(const FixSummary& f) {
    ojson out = ojson::object();
    if (!f.corrections.empty()) {
        ojson list = ojson::array();
        for (const auto& c : f.corrections) list.push_back({{"from", c.from}, {"to", c.to}, {"count", c.count}});
        out["corrections"] = std::move(list);
    }
    if (f.snippets) out["snippets"] = f.snippets;
    if (!f.snippets_fired.empty()) {
        ojson list = ojson::array();
        for (const auto& s : f.snippets_fired) list.push_back({{"trigger", s.trigger}, {"count", s.count}});
        out["snippets_fired"] = std::move(list);
    }
    if (f.tidied) out["tidied"] = f.tidied;
    if (!f.marks.empty()) out["marks"] = marks_to_json(f.marks);
    if (!f.snippet_marks.empty()) out["snippet_marks"] = marks_to_json(f.snippet_marks);
    return out;
}

// JSON numbers stop at 64 bits; a larger elapsed time is shown as the largest.
uint64_t clamp_u64(unsigned __int128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v); }

}  // namespace

ojson entry_view(const HistoryEntry& row) {
    const bool error = row.type == EntryKind::Error;
    ojson v = ojson::object();
    v["type"] = entry_kind_name(row.type);
    v["id"] = row.id;
    v["text"] = row.text;
    v["timestamp_ms"] = row.timestamp_ms;
    if (row.elapsed_ms) v["elapsed_ms"] = clamp_u64(*row.elapsed_ms);
    if (row.audio) v["audio"] = *row.audio;
    // Severity is written for Error rows alone; a value other than Notice reads as "problem".
    if (error) v["severity"] = row.severity == RowSeverity::Notice ? "notice" : "problem";
    if (!row.fixes.empty()) v["fixes"] = fixes_json(row.fixes);
    if (row.session) v["session"] = *row.session;
    if (row.unheard) v["unheard"] = true;
    if (row.name) v["name"] = *row.name;
    if (row.outcome) v["outcome"] = {{"tag", row_tag_name(row.outcome->tag)}, {"reason", row.outcome->reason}};
    return v;
}

ojson snapshot_views(History& history) {
    ojson out = ojson::array();
    for (const auto& row : snapshot_rows(history)) out.push_back(entry_view(*row));
    return out;
}

std::string snapshot_views_text(History& history) {
    const std::vector<RowPtr> rows = snapshot_rows(history);
    std::lock_guard lock(history.view_texts_mu);
    // Lookup is by row address, so a changed row shows its new text only when it comes as a new
    // object. The RowPtr kept beside the text stops that address from being reused.
    auto& held = history.view_texts;
    // A text stays out of the cache until the whole list is written, so a row
    // whose dump throws leaves the cache as it was.
    std::unordered_map<const HistoryEntry*, std::pair<RowPtr, std::string>> now;
    now.reserve(rows.size());
    // Two brackets, then a comma counted with each text: texts of 10 and 20 bytes reserve 2 + 11 +
    // 21 = 34 and fill 33.
    std::size_t bytes = 2;
    // These pointers stay valid while the map grows, because unordered_map does not move its
    // elements.
    std::vector<const std::string*> texts;
    texts.reserve(rows.size());
    for (const auto& row : rows) {
        auto [at, fresh] = now.try_emplace(row.get());
        if (fresh) {
            if (auto old = held.find(row.get()); old != held.end()) at->second = std::move(old->second);
            else at->second = {row, entry_view(*row).dump()};
        }
        texts.push_back(&at->second.second);
        bytes += at->second.second.size() + 1;
    }
    std::string out;
    out.reserve(bytes);
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += *texts[i];
    }
    out += ']';
    // Replacing the cache drops the rows that are no longer in the list.
    held = std::move(now);
    return out;
}

ojson heard_views(History& history) {
    ojson out = ojson::array();
    for (const auto& shared : snapshot_rows(history)) {
        const HistoryEntry& row = *shared;
        // A heard text that is present but empty still gets an entry.
        if (row.type != EntryKind::Transcription || !row.heard_text) continue;
        ojson v = {{"id", row.id}, {"heard", *row.heard_text}};
        if (!row.heard_fillers.empty()) v["fillers"] = row.heard_fillers;
        if (!row.heard_backtracks.empty()) v["backtracks"] = row.heard_backtracks;
        out.push_back(std::move(v));
    }
    return out;
}

std::optional<std::string> disk_warning(App& app) {
    if (app.get<HistoryUnreadable>().unreadable.load()) return std::string(UNREADABLE_HELD);
    bool persist = app.get<PersistHistory>().enabled.load();
    auto& d = app.get<HistoryOnDisk>();
    // Both fields are read under d.mu, and the answer is copied out before the lock is released.
    std::lock_guard lock(d.mu);
    if (d.warning) return d.warning;
    if (persist && d.last_save_failure) return d.last_save_failure;
    return std::nullopt;
}

}  // namespace zelmapp::history
