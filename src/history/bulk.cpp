/*
 * Plans a cleanup of saved recordings without deleting anything, and deletes history entries or
 * just their recordings. A preview matches the history rows to the clips in the store, then
 * chooses items by age or by size and counts apart what it can't choose. The deletes are separate
 * from the preview: they take entry ids, select the rows and pass them to delete_for_rows, which
 * notes a failure against its row and goes on. Where the text goes too, it goes after the
 * recordings, and a row whose recording failed keeps its text.
 */
#include "history/bulk.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "context/identity.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "history/recordings.h"
#include "history/removal.h"
#include "history/links.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/surfaces.h"
#include "shell/sweep.h"

namespace zelmapp::history_bulk {
namespace {

namespace fs = std::filesystem;
using history::ClipRef;
using recordings::saturating_add;

constexpr std::string_view LOG = "zelmapp_lib::commands";

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void add(Counted& c, uint64_t bytes) {
    c.count = saturating_add(c.count, 1);
    c.bytes = saturating_add(c.bytes, bytes);
}

void newest_first(std::vector<CleanupItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.timestamp_ms > b.timestamp_ms; });
}

// Every recording, or those of dictations older than the cutoff.
void plan_by_age(CleanupReady& out, const std::vector<const ClipRef*>& rows,
                 const std::unordered_map<std::string, uint64_t>& sizes, std::optional<uint64_t> cutoff) {
    // Without a cutoff each row qualifies. With one, a row whose time is 0 is not treated as old.
    auto older = [&](const ClipRef& r) { return !cutoff || (r.timestamp_ms != 0 && r.timestamp_ms < *cutoff); };
    // Rows can share a clip, and a clip may go only if each row pointing to it is old enough. With
    // a cutoff of 1000, a clip used at 500 and at 1500 stays.
    std::unordered_map<std::string, bool> eligible;
    for (const ClipRef* r : rows) {
        auto [it, fresh] = eligible.try_emplace(*r->audio, true);
        if (!older(*r)) it->second = false;
    }
    std::unordered_set<std::string> counted, left;
    for (const ClipRef* r : rows) {
        const std::string& clip = *r->audio;
        uint64_t bytes = sizes.at(clip);
        if (eligible.at(clip)) {
            out.items.push_back(CleanupItem{r->id, r->timestamp_ms, bytes});
            // Each row becomes an item, but a shared clip is counted once: two rows on a 10-byte
            // clip give two items of 10 and a total of 10.
            if (counted.insert(clip).second) out.bytes = saturating_add(out.bytes, bytes);
        } else if (older(*r) && left.insert(clip).second) {
            add(out.left_out, bytes);
        }
    }
    newest_first(out.items);
    out.cutoff_ms = cutoff;
}

// The oldest recordings until the store and the transcripts use less than the target.
void plan_by_size(CleanupReady& out, const std::vector<const ClipRef*>& rows,
                  const std::unordered_map<std::string, uint64_t>& sizes, uint64_t target,
                  std::optional<uint64_t> transcripts) {
    // Usage covers every listed clip, also those no row points to, plus the transcripts.
    uint64_t usage = transcripts.value_or(0);
    // With the transcripts' size unknown they count as 0, so the figure after the cleanup is a
    // lower bound.
    out.after_is_floor = !transcripts;
    for (const auto& [clip, bytes] : sizes) usage = saturating_add(usage, bytes);

    std::unordered_map<std::string, uint64_t> pointers;
    for (const ClipRef* r : rows) ++pointers[*r->audio];
    std::vector<CleanupItem> candidates;
    std::unordered_set<std::string> seen;
    for (const ClipRef* r : rows) {
        const std::string& clip = *r->audio;
        // Each clip is handled once, at its first row. One that several rows share, or whose row
        // has no time, isn't a candidate and is counted as left out.
        if (!seen.insert(clip).second) continue;
        uint64_t bytes = sizes.at(clip);
        if (pointers[clip] > 1 || r->timestamp_ms == 0) add(out.left_out, bytes);
        else candidates.push_back(CleanupItem{r->id, r->timestamp_ms, bytes});
    }
    // Oldest first; the entry id settles equal times, so the same input gives the same plan.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CleanupItem& a, const CleanupItem& b) {
        return a.timestamp_ms != b.timestamp_ms ? a.timestamp_ms < b.timestamp_ms : a.entry_id < b.entry_id;
    });
    uint64_t start = saturating_sub(usage, out.left_out.bytes), selected = 0;
    for (auto& c : candidates) {
        // Tested before each pick, so the picking ends with the clip that brings the rest below
        // the target. A rest equal to the target still takes one more.
        if (saturating_sub(start, selected) < target) break;
        selected = saturating_add(selected, c.bytes);
        out.items.push_back(std::move(c));
    }
    newest_first(out.items);
    out.bytes = selected;
    out.after_bytes = saturating_sub(usage, selected);
}

std::string scope_error(std::string_view field, std::string_view value, std::string_view expected) {
    return fmt::format("unknown variant `{}` in `{}`, expected one of {}", value, field, expected);
}

}  // namespace

// Reads kind first, then just the field that kind needs; other fields are ignored. A missing
// field, a wrong type and an unknown value each give invalid_args with their own message.
Result<CleanupScope> decode_scope(const nlohmann::json& value) {
    if (!value.is_object()) return fail("invalid_args", "invalid type: expected an object with the field `kind`");
    auto text_of = [&](const char* key) -> Result<std::string> {
        auto it = value.find(key);
        if (it == value.end()) return fail("invalid_args", fmt::format("missing field `{}`", key));
        if (!it->is_string()) return fail("invalid_args", fmt::format("invalid type for `{}`: expected a string", key));
        return it->get<std::string>();
    };
    auto kind = text_of("kind");
    if (!kind) return std::unexpected(kind.error());
    CleanupScope scope;
    // Relies on a default CleanupScope meaning all recordings.
    if (*kind == "all") return scope;
    if (*kind == "older_than") {
        auto age = text_of("age");
        if (!age) return std::unexpected(age.error());
        static constexpr std::pair<std::string_view, uint64_t> AGES[] = {
            {"1w", 7}, {"1m", 30}, {"3m", 91}, {"6m", 182}, {"1y", 365}};
        for (auto [name, days] : AGES)
            if (*age == name) {
                scope.kind = CleanupScope::Kind::OlderThan;
                // Fixed lengths, not calendar months: 1w is 7 × 86,400,000 = 604,800,000 ms.
                scope.age_ms = days * 86'400'000ULL;
                return scope;
            }
        return fail("invalid_args", scope_error("age", *age, "`1w`, `1m`, `3m`, `6m`, `1y`"));
    }
    if (*kind == "under_size") {
        auto target = text_of("target");
        if (!target) return std::unexpected(target.error());
        // Binary units: 250mb is 250 × 1,048,576 = 262,144,000 bytes.
        static constexpr std::pair<std::string_view, uint64_t> SIZES[] = {
            {"250mb", 250ULL << 20}, {"500mb", 500ULL << 20}, {"1gb", 1ULL << 30}};
        for (auto [name, bytes] : SIZES)
            if (*target == name) {
                scope.kind = CleanupScope::Kind::UnderSize;
                scope.target_bytes = bytes;
                return scope;
            }
        return fail("invalid_args", scope_error("target", *target, "`250mb`, `500mb`, `1gb`"));
    }
    return fail("invalid_args", scope_error("kind", *kind, "`all`, `older_than`, `under_size`"));
}

// Takes the folder, rows and time from the caller and only reads the disk. If the folder is
// unknown or a listing fails, it refuses, since totals from a partial listing would mislead.
CleanupPreview cleanup_preview_at(platform::Files& files, const std::optional<fs::path>& data_dir,
                                  const std::vector<ClipRef>& rows, const CleanupScope& scope, uint64_t now_ms) {
    if (!data_dir) return CleanupRefused{std::string(NO_FOLDER)};
    auto listed = recordings::list_store(files, *data_dir / "recordings" / "history");
    if (std::holds_alternative<recordings::StoreUnreadable>(listed)) return CleanupRefused{std::string(NOT_ALL_LISTED)};
    auto notes = recordings::store_usage(files, *data_dir);
    if (!notes) return CleanupRefused{std::string(NOT_ALL_LISTED)};

    CleanupReady out;
    out.others = Counted{notes->count, notes->bytes};
    std::unordered_map<std::string, uint64_t> sizes;
    if (auto* clips = std::get_if<std::vector<recordings::ClipInfo>>(&listed))
        for (const auto& clip : *clips) sizes.emplace(clip.id, clip.bytes);

    std::unordered_set<std::string> pointed;
    std::vector<const ClipRef*> present;  // rows whose clip is listed, oldest first
    for (const auto& r : rows) {
        if (!r.audio) continue;
        pointed.insert(*r.audio);
        // Keeps only clips with a known size, which the planners rely on: their sizes.at would
        // throw for others. The pointers reach into rows, so rows must outlive present.
        if (sizes.contains(*r.audio)) present.push_back(&r);
    }

    switch (scope.kind) {
        case CleanupScope::Kind::All: plan_by_age(out, present, sizes, std::nullopt); break;
        case CleanupScope::Kind::OlderThan:
            // A clock reading smaller than the age gives a cutoff of 0, before which no row lies,
            // so nothing is chosen.
            plan_by_age(out, present, sizes, saturating_sub(now_ms, scope.age_ms));
            break;
        case CleanupScope::Kind::UnderSize:
            plan_by_size(out, present, sizes, scope.target_bytes,
                         recordings::plain_file_len(files, *data_dir / std::string(history::FILE_NAME)));
            break;
    }
    // A clip without a row has no entry id to offer for deletion, so it is counted but never
    // listed as an item.
    if (auto* clips = std::get_if<std::vector<recordings::ClipInfo>>(&listed))
        for (const auto& clip : *clips)
            if (!pointed.contains(clip.id)) add(out.others, clip.bytes);
    return out;
}

CleanupPreview preview_recordings_cleanup(App& app, const CleanupScope& scope) {
    auto rows = history::entries_with_audio(app.get<History>());
    auto since = app.platform.clock.wall_now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return cleanup_preview_at(app.platform.files, lib::data_dir(app.platform.system), rows, scope,
                              ms < 0 ? 0 : static_cast<uint64_t>(ms));
}

nlohmann::ordered_json to_json(const CleanupPreview& preview) {
    using J = nlohmann::ordered_json;
    if (auto* refused = std::get_if<CleanupRefused>(&preview)) return J{{"state", "refused"}, {"reason", refused->reason}};
    const auto& r = std::get<CleanupReady>(preview);
    auto counted = [](const Counted& c) { return J{{"count", c.count}, {"bytes", c.bytes}}; };
    J items = J::array();
    for (const auto& item : r.items)
        items.push_back(J{{"entry_id", item.entry_id}, {"timestamp_ms", item.timestamp_ms}, {"bytes", item.bytes}});
    J out = {{"state", "ready"}, {"items", std::move(items)}, {"bytes", r.bytes}};
    // Absent values are written as null, so a ready preview has the same keys for each kind of
    // scope.
    out["cutoff_ms"] = r.cutoff_ms ? J(*r.cutoff_ms) : J(nullptr);
    out["others"] = counted(r.others);
    out["after_bytes"] = r.after_bytes ? J(*r.after_bytes) : J(nullptr);
    out["after_is_floor"] = r.after_is_floor;
    out["left_out"] = counted(r.left_out);
    return out;
}

nlohmann::ordered_json to_json(const BulkReport& report) {
    using J = nlohmann::ordered_json;
    J failed = J::array();
    for (const auto& f : report.failed) failed.push_back(J{{"entry_id", f.entry_id}, {"reason", f.reason}});
    J out = {{"entries_deleted", report.entries_deleted},
             {"recordings_deleted", report.recordings_deleted},
             {"bytes_deleted", report.bytes_deleted},
             {"unknown_size", report.unknown_size},
             {"failed", std::move(failed)}};
    out["history_file"] = report.history_file ? J(*report.history_file) : J(nullptr);
    return out;
}

// Recordings go first, and only rows without a failure lose their text. An entry whose file
// couldn't be deleted therefore stays in the history, where the delete can be tried again.
BulkReport delete_history_entries(App& app, const std::vector<std::string>& ids) {
    std::set<std::string> asked(ids.begin(), ids.end());
    auto rows = history::select_rows(app.get<History>(), asked);
    BulkReport report = recordings::delete_for_rows(app, recordings::store_dir(app), rows);

    std::set<std::string> failed, removable;
    for (const auto& f : report.failed) failed.insert(f.entry_id);
    for (const auto& r : rows)
        if (!failed.contains(r.id)) removable.insert(r.id);
    auto removed = removable.empty() ? std::vector<std::string>{}
                                     : history::remove_selected_rows(app.get<History>(), removable);
    report.entries_deleted = removed.size();
    ZLOG_INFO(LOG, "delete_history_entries: asked={} text_removed={} recordings_removed={} recordings_left={}",
              ids.size(), report.entries_deleted, report.recordings_deleted, report.failed.size());

    if (!removed.empty()) {
        app.get<HistoryLinks>().rows_removed(app, removed);
        auto published = history::publish_after_removal(app);
        if (!published.failures.empty()) {
            ZLOG_WARN(LOG, "delete_history_entries: transcripts still on disk — {}",
                      history::count_phrase(published.failures.size()));
            report.history_file = lib::join_messages(published.failures);
        }
    }
    (void)app.platform.framework.emit(std::string(history::HISTORY_CHANGED_EVENT), nullptr);
    app.get<Surfaces>().refresh_tray_menu(app);
    return report;
}

// The rows and their text stay and just the sound files go, so the transcripts aren't published
// again.
BulkReport delete_selected_recordings(App& app, const std::vector<std::string>& ids) {
    std::set<std::string> asked(ids.begin(), ids.end());
    auto rows = history::select_rows(app.get<History>(), asked);
    BulkReport report = recordings::delete_for_rows(app, recordings::store_dir(app), rows);
    ZLOG_INFO(LOG, "delete_selected_recordings: asked={} removed={} left={}", ids.size(), report.recordings_deleted,
              report.failed.size());
    (void)app.platform.framework.emit(std::string(history::HISTORY_CHANGED_EVENT), nullptr);
    return report;
}

}  // namespace zelmapp::history_bulk

namespace zelmapp::recordings {

// Works row by row, and one failure doesn't stop the rest. Rows without a recording are passed
// over with no failure, which lets delete_history_entries remove their text.
history_bulk::BulkReport delete_for_rows(App& app, const std::optional<std::filesystem::path>& store,
                                         const std::vector<history::ClipRef>& rows) {
    using history_bulk::BulkFailure;
    history_bulk::BulkReport report;
    auto& files = app.platform.files;
    for (const auto& row : rows) {
        if (!row.audio) continue;
        const std::string& clip = *row.audio;
        auto failed = [&](std::string reason) { report.failed.push_back(BulkFailure{row.id, std::move(reason)}); };
        if (!store) {
            failed(std::string(UNKNOWN_FOLDER));
            continue;
        }
        // Has to come before the id is made part of a path; an id that fails touches no file.
        if (auto checked = check_clip_id(clip); !checked) {
            failed(checked.error().message);
            continue;
        }
        // A clip still being written is reported as a failure, so its entry stays too.
        if (in_flight(app, clip)) {
            failed(std::string(history_bulk::STILL_BEING_SAVED));
            continue;
        }
        std::filesystem::path path = *store / (clip + ".wav");
        // A folder or a link named like a clip is not a recording: never touched.
        if (auto kind = files.kind_of(path);
            kind && (*kind == platform::EntryKind::Directory || *kind == platform::EntryKind::Link))
            continue;
        // The size has to be read before the removal. A file that isn't there differs from one
        // whose size can't be read: the first may mean nothing to do, the second still counts if
        // deleted.
        enum class Size { Known, Missing, Unknown } size_state = Size::Unknown;
        uint64_t size = 0;
        if (auto id = files.identity(path)) {
            size_state = Size::Known;
            size = id->size;
        } else if (id.error().code == platform::fs_code::NOT_FOUND ||
                   id.error().code == platform::fs_code::PATH_NOT_FOUND) {
            size_state = Size::Missing;
        }
        auto removal = remove_clip(files, *store, clip);
        // Any failure marks the row failed, and nothing is counted even if part of the clip was
        // removed.
        if (!removal.failures.empty()) {
            failed(lib::join_messages(removal.failures));
            continue;
        }
        // Also the case of two rows sharing a clip: the second finds it gone, adds nothing to the
        // counts and doesn't fail.
        if (size_state == Size::Missing && removal.removed == 0) continue;  // already gone
        report.recordings_deleted = saturating_add(report.recordings_deleted, 1);
        // A deletion of unknown size is counted apart, so bytes_deleted can be less than what was
        // freed.
        if (size_state == Size::Known) report.bytes_deleted = saturating_add(report.bytes_deleted, size);
        else report.unknown_size = saturating_add(report.unknown_size, 1);
    }
    return report;
}

}  // namespace zelmapp::recordings
